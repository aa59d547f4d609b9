// The device list on the simulated world: the entries a scan makes (ids,
// flags, ESN, versions, communication errors), the descriptions it drops,
// how scans merge into the list, the plug notices, the boot-code path of a
// guitar-interface unit, the DSP answer and the entry's dump.
#include "KwDeviceWorld.h"

#include "DeviceNameTable.h"
#include "IQvMIDISys.h"
#include "PzMIDI.h"
#include "QvCaptureSink.h"
#include "QvDeviceCodes.h"
#include "QvDeviceDescription.h"
#include "QvDriverMessageService.h"
#include "QvMIDICodes.h"
#include "QvSystemUtils.h"
#include "QvTndrDevice.h"
#include "QvTndrHWMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Values copied out of an entry so that they can be compared once its lock is released. The object
// pointer serves for identity alone: a later scan may drop the entry, so it is compared and not
// followed.
struct Snapshot {
    QvTndrDevice* object;
    u32 index;
    u32 attributes;
    u32 esn;
    u32 version;
    u32 version2;
    QvResult commError;
};

class KwDeviceList : public KwDeviceWorld {
protected:
    std::vector<Snapshot> Entries()
    {
        std::vector<Snapshot> all;
        QvTndrHWMgr& manager = core->GetHWMgr();
        for (u32 i = 0;; ++i) {
            // A null answer marks the end of the list and gets no UnlockDevice; each entry that is
            // returned needs exactly one.
            QvTndrDevice* entry = manager.LockDevice(i);
            if (entry == nullptr)
                break;
            // The copy is made before the unlock, since the entry may be changed or removed by a
            // scan afterwards.
            all.push_back({entry, entry->fInfo.index, entry->fAttributes, entry->fInfo.esn,
                           entry->fInfo.fwVersion.GetVersion(), entry->fInfo.fwVersion2.GetVersion(),
                           entry->fCommError});
            manager.UnlockDevice();
        }
        return all;
    }
    // Suits lists in which each model occurs once: emplace keeps the first of two entries with the
    // same id, so twins would collapse into one. Tests with twins use Entries and Ids.
    std::map<u32, Snapshot> EntriesById()
    {
        std::map<u32, Snapshot> byId;
        QvTndrHWMgr& manager = core->GetHWMgr();
        for (const Snapshot& s : Entries()) {
            QvTC_DEVICEINFO info{};
            // Entries has released its locks by now, so this lookup by index relies on no scan
            // running in between.
            EXPECT_TRUE(manager.GetDeviceInfo(s.index, info));
            byId.emplace(info.deviceId, s);
        }
        return byId;
    }
    // The connected descriptions of that name.
    static u32 Connected(const char* name)
    {
        u32 count = 0;
        QvDeviceMgrBase* manager = QvDeviceMgrBase::GetInstance();
        for (u32 i = 0; QvDeviceDescription* description = manager->GetDeviceDesc(i); ++i) {
            // The name alone isn't enough: a description can be in the manager's list without
            // being connected, and such a one must not count.
            if (std::string(name) == static_cast<const char*>(description->GetName()) && description->IsConnected())
                ++count;
        }
        return count;
    }
    // Ids in list order with duplicates kept, so that a comparison checks order and count at once.
    std::vector<u32> Ids()
    {
        std::vector<u32> ids;
        for (u32 i = 0; i < core->GetHWMgr().GetNumDevices(); ++i) {
            QvTC_DEVICEINFO info{};
            if (core->GetHWMgr().GetDeviceInfo(i, info))
                ids.push_back(info.deviceId);
        }
        return ids;
    }
};

TEST_F(KwDeviceList, EveryKindOfDeviceGetsItsEntry)
{
    // Each row is one unit of one scenario. The blank-ESN and firmware-0 rows show that a
    // communication error doesn't keep a unit off the list: it is entered with whatever could be
    // read, and the error is kept in the entry.
    const struct {
        const char* scenario;
        const char* what;
        u32 id;
        u32 attributes;
        u32 esn;
        u32 version;
        u32 version2;
        QvResult commError;
    } cases[] = {
        {"devices_entries.xml", "driver-served unit with a DSP", 0x80009,
         kQvAttrUSB | kQvAttrACPower | kQvAttrServerUSBFirmware | kQvAttrAutoReboot | kQvAttrHasESN |
             kQvAttrFlashOverUSB,
         0x1111, Word(0x1200), 0x01020300, kQvOK},
        {"devices_entries.xml", "unit with an I/O processor", 0x80004,
         kQvAttrUSB | kQvAttrServerUSBFirmware | kQvAttrHasESN | kQvAttrFlashOverUSB, 0x2222, Word(0x1300), Iop(0x0042),
         kQvOK},
        {"devices_entries.xml", "blank ESN", 0x8000A, kQvAttrUSB | kQvAttrServerUSBFirmware | kQvAttrHasESN, 0xFFFFFFFF,
         Word(0x1000), 0, kQvTndrErrBlankESN},
        {"devices_entries.xml", "firmware 0", 0x8000B, kQvAttrUSB | kQvAttrServerUSBFirmware | kQvAttrHasESN, 0x5555, 0,
         0, kQvDevErrReadRefused},
        {"devices_entries.xml", "floor unit on its MIDI ports", 0x140001,
         kQvAttrUSB | kQvAttrACPower | kQvAttrAutoReboot, 0, Word(0x1050), 0, kQvOK},
        {"devices_plain.xml", "plain secure-element unit", 0x30005,
         kQvAttrUSB | kQvAttrACPower | kQvAttrServerUSBFirmware | kQvAttrHasESN | kQvAttrPatchBundles, 0x3333,
         Word(0x2010), 0, kQvOK},
    };
    for (const char* scenario : {"devices_entries.xml", "devices_plain.xml"}) {
        SCOPED_TRACE(scenario);
        Start(scenario);
        Scan();
        const std::map<u32, Snapshot> entries = EntriesById();
        // Counts the rows that belong to this scenario on top of the computer, so the size check
        // below also catches entries nobody expected.
        size_t listed = 1;  // the computer's
        for (const auto& c : cases) {
            if (std::string(c.scenario) != scenario)
                continue;
            SCOPED_TRACE(c.what);
            ++listed;
            const auto found = entries.find(c.id);
            // Must stop the test here, because the iterator is dereferenced next.
            ASSERT_NE(found, entries.end());
            const Snapshot& entry = found->second;
            EXPECT_EQ(entry.attributes, c.attributes) << std::hex << entry.attributes;
            EXPECT_EQ(entry.esn, c.esn);
            EXPECT_EQ(entry.version, c.version) << std::hex << entry.version;
            EXPECT_EQ(entry.version2, c.version2) << std::hex << entry.version2;
            EXPECT_EQ(entry.commError, c.commError) << std::hex << entry.commError;
        }
        // Nothing else: not the unlisted models, not the guitar interface.
        EXPECT_EQ(Ids().size(), listed);
        EXPECT_EQ(Ids().front(), kQvTC_ComputerDeviceId);
        // Called by hand so that the next scenario starts from a fresh world. The framework calls
        // it once more after the test, so it has to bear being run twice in a row.
        TearDown();
    }
}

TEST_F(KwDeviceList, TheFloorUnitIsReachedOnThePortsNamedAfterItsProduct)
{
    Start("devices_entries.xml");
    Scan();
    QvTndrHWMgr& manager = core->GetHWMgr();
    // The list position is looked up by id, because LockDevice takes an index and not a model.
    const u32 floor = EntriesById().at(0x140001).index;
    QvTndrDevice* entry = manager.LockDevice(floor);
    ASSERT_NE(entry, nullptr);
    ASSERT_NE(entry->GetMIDIInPort(), nullptr);
    ASSERT_NE(entry->GetMIDIOutPort(), nullptr);
    EXPECT_STREQ(entry->GetMIDIInPort()->GetName(), FloorPortName());
    EXPECT_STREQ(entry->GetMIDIOutPort()->GetName(), FloorPortName());
    manager.UnlockDevice();
}

TEST_F(KwDeviceList, TheDemonstrationWorldListsItsThreeUnits)
{
    Start(std::string(QV_SIM_SCENARIOS) + "/keyward-demo.xml");
    Scan();
    // The computer comes first, then the units in the order the scan entered them. No id occurs
    // twice, so the map below loses nothing.
    EXPECT_EQ(Ids(), (std::vector<u32>{kQvTC_ComputerDeviceId, 0x140004, 0x80009, 0x140001}));
    const std::map<u32, Snapshot> entries = EntriesById();
    EXPECT_EQ(entries.at(0x140004).esn, 1234u);
    EXPECT_EQ(entries.at(0x80009).version2, 0x01020300u);
    QvTndrDevice* floor = core->GetHWMgr().LockDevice(entries.at(0x140001).index);
    ASSERT_NE(floor, nullptr);
    // The answer is reduced to a bool under the lock, so the entry is unlocked before anything is
    // judged.
    const bool bothPorts = floor->GetMIDIInPort() != nullptr && floor->GetMIDIOutPort() != nullptr;
    core->GetHWMgr().UnlockDevice();
    EXPECT_TRUE(bothPorts);
}

TEST_F(KwDeviceList, NoScanStepRunsOnTheCallersThread)
{
    Start("devices_entries.xml");
    Scan();
    const std::vector<KwEvent> events = log.OfType(kQvTC_EventDeviceScan);
    // The shortest possible scan has three events: the start, the computer's entry and the end.
    // The check also makes front() and the loop below valid.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().code, kQvTC_Started);
    // Starts at 1 because the first event, the start, is reported on the caller's own thread.
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_NE(events[i].thread, std::this_thread::get_id()) << i;
    // One {1005, 2} per entry made, the computer's included.
    const auto added =
        std::count_if(events.begin(), events.end(), [](const KwEvent& e) { return e.code == kQvTC_EntryAdded; });
    EXPECT_EQ(size_t(added), Ids().size());
}

TEST_F(KwDeviceList, DescriptionsThatGetNoEntryAreTraced)
{
    Start("devices_entries.xml");
    // Set up after Start and before Scan, so that the lines counted below come from the scan.
    QvCaptureSink trace;
    Scan();
    // The release list names neither 0x8000C nor the studio's 0xC0001.
    const std::vector<std::string> lines = trace.LinesAtLevel(2);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Device not supported.\n"), 2);

    // Descriptions the simulated library never makes, built by hand.
    QvDeviceDescription::Identity foreign;
    foreign.vendorId = 0x046D;
    foreign.productId = 0x4149;
    foreign.deviceId = 0x80009;
    // Just the vendor differs between the two. Neither is connected, yet the foreign one is traced
    // with the vendor line alone, so the vendor is checked before the connection.
    QvDeviceDescription::Identity absent = foreign;
    absent.vendorId = 0x3F2A;
    const struct {
        const char* what;
        QvDeviceDescription::Identity identity;
        const char* line;
    } cases[] = {
        {"foreign vendor", foreign, "Non Qv USB device!\n"},
        {"not connected", absent, "Device not present ?!?!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QvDeviceDescription description(c.identity);
        // A new sink for each case keeps the comparison exact: one line and no other at this
        // level.
        QvCaptureSink dropped;
        // The manager's worker is idle between scans; the scan list is its
        // own, and nothing is added to it here.
        core->GetHWMgr().CreateUSBTandrelDevices(&description);
        EXPECT_EQ(dropped.LinesAtLevel(2), std::vector<std::string>{c.line});
        // Calling the step directly must not open a scan of its own: the last scan event, if there
        // is one, is still the end of the earlier scan.
        EXPECT_TRUE(log.OfType(kQvTC_EventDeviceScan).empty() ||
                    log.OfType(kQvTC_EventDeviceScan).back().code == kQvTC_ScanFinished);
    }
    Scan();
    // Six are the computer and the scenario's five listed units, so the two refused descriptions
    // left nothing behind.
    EXPECT_EQ(Ids().size(), 6u);
}

TEST_F(KwDeviceList, ScansMergeIntoTheList)
{
    Start("devices_plugging.xml");
    Scan();
    // The computer leads; the twins and the unit with ESN A follow.
    EXPECT_EQ(Ids(), (std::vector<u32>{kQvTC_ComputerDeviceId, 0x80005, 0x80005, 0x80004}));
    // Kept as the reference for the rest of the test: later scans are compared with these objects
    // to tell a kept entry from a newly made one.
    const std::vector<Snapshot> first = Entries();

    // Unplugging one twin leaves exactly one of them, and the unit with
    // ESN A keeps its object with its index moved up.
    ASSERT_TRUE(world->World().Unplug("twin-2"));
    // The change reaches the description list on its own time, so the test waits for it. A scan
    // started too early could still see the unplugged twin.
    ASSERT_TRUE(QvWaitUntil([&] { return Connected("Quorvel Twin") == 1; }));
    Scan();
    std::vector<Snapshot> now = Entries();
    ASSERT_EQ(Ids(), (std::vector<u32>{kQvTC_ComputerDeviceId, 0x80005, 0x80004}));
    EXPECT_EQ(now[0].object, first[0].object);
    // The unit was fourth and is now third. The same object with index 2 shows that the merge
    // moved the entry instead of making a new one.
    EXPECT_EQ(now[2].object, first[3].object);
    EXPECT_EQ(now[2].index, 2u);

    // The same model with another ESN is another device.
    ASSERT_TRUE(world->World().Unplug("esn-a"));
    // Both units carry the same name, so the count has to be seen at 0 before the other is plugged
    // in. Waiting for 1 alone could be met by the unit that is about to leave.
    ASSERT_TRUE(QvWaitUntil([&] { return Connected("Quorvel IOP Unit") == 0; }));
    ASSERT_TRUE(world->World().Plug("esn-b"));
    ASSERT_TRUE(QvWaitUntil([&] { return Connected("Quorvel IOP Unit") == 1; }));
    Scan();
    now = Entries();
    ASSERT_EQ(Ids(), (std::vector<u32>{kQvTC_ComputerDeviceId, 0x80005, 0x80004}));
    // Model and position are the same as before, so the ESN is what tells that the old entry was
    // replaced and not kept.
    EXPECT_EQ(now[2].esn, 0xBu);

    // A replug comes after the entries already listed.
    ASSERT_TRUE(world->World().Plug("twin-2"));
    ASSERT_TRUE(QvWaitUntil([&] { return Connected("Quorvel Twin") == 2; }));
    Scan();
    now = Entries();
    ASSERT_EQ(Ids(), (std::vector<u32>{kQvTC_ComputerDeviceId, 0x80005, 0x80004, 0x80005}));
    // The twin that stayed plugged in keeps its object through all three later scans, while the
    // returning one gets the last place and not its old one.
    EXPECT_EQ(now[1].object, first[1].object);
}

TEST_F(KwDeviceList, PlugAndUnplugAreSignalled)
{
    Start("devices_plugging.xml");
    // Clears what Start may have logged, so that the sizes awaited below count from zero.
    log.Clear();
    ASSERT_TRUE(world->World().Unplug("esn-a"));
    // The first notice is awaited before the next change is made, which fixes the order: code 0
    // for the unplug, then code 1 for the plug.
    ASSERT_TRUE(QvWaitUntil([&] { return log.OfType(kQvTC_EventDeviceChange).size() == 1; }));
    ASSERT_TRUE(world->World().Plug("esn-b"));
    ASSERT_TRUE(QvWaitUntil([&] { return log.OfType(kQvTC_EventDeviceChange).size() == 2; }));
    const std::vector<KwEvent> events = log.OfType(kQvTC_EventDeviceChange);
    EXPECT_EQ(events[0].code, 0);
    EXPECT_EQ(events[1].code, 1);
    for (const KwEvent& e : events)
        EXPECT_NE(e.thread, std::this_thread::get_id());
}

// A guitar-interface unit answering from its boot code as 0x30002.
class KwBootCodeEntry : public KwDeviceWorld {};

TEST_F(KwBootCodeEntry, IsForcedToTheProductsModelAndRefreshedUntilTheFlagClears)
{
    Start("devices_stelko.xml");
    QvDeviceDescription* unit = DescriptionNamed("Quorvel Dated Unit");
    ASSERT_NE(unit, nullptr);
    IQvMIDISys* platform = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_NE(platform, nullptr);
    // A hand-made identity reply that names model 0x30002, while the description's product leads
    // to 0x3000A. The entry has to settle this conflict in favour of the product.
    _QvMIDI_DEVICE record;
    record.kind = kQvMIDIRecordIdentityReply;
    record.deviceId = 0x30002;
    record.version = 0x01000000;
    record.updateMode = 1;
    // Behind the first port the model still answers from its boot code; behind
    // the second it answers from its firmware, which clears the flag at the
    // first refresh.
    const struct {
        const char* port;
        u32 refreshes;
        bool bootCode;
    } cases[] = {
        {"Kw Boot Port", 4, true},
        {"Kw Running Port", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.port);
        QvCaptureSink trace;
        // Built directly and not through a scan. It lives for one pass of the loop, so it is gone
        // before the MIDI system it was given is released below.
        QvTndrDevice entry(0xFFFFFFFF, unit, platform, c.port, c.port, &record);
        EXPECT_EQ(entry.fInfo.deviceId, 0x3000Au);
        EXPECT_NE(entry.fAttributes & kQvAttrForced, 0u);
        // Checked before the refresh, because for the second port the refresh clears this flag.
        EXPECT_NE(entry.fAttributes & kQvAttrBootCode, 0u);
        const std::vector<std::string> lines = trace.LinesAtLevel(2);
        // The id is traced in decimal: 196618 is 0x3000A, the forced model and not the one in the
        // reply.
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Forcing MIDI product ID:196618\n"), lines.end());

        // The result is the number of refreshes made. The first port stays in its boot code and
        // the loop gives up after 4; without such a bound a stuck unit would hold the scan for
        // good. The second port clears the flag at once, so 1 is enough.
        EXPECT_EQ(QvTndrHWMgr::RefreshWhileInBootCode(entry), c.refreshes);
        EXPECT_EQ((entry.fAttributes & kQvAttrBootCode) != 0, c.bootCode);
        // Holds for both ports: a unit still in its boot code after the last refresh is not
        // recorded as a communication error.
        EXPECT_EQ(entry.fCommError, kQvOK);
    }
    PzMIDI::ReleaseMIDISystem(platform);
}

TEST_F(KwBootCodeEntry, DumpWritesTheBlockWithTheFlagLines)
{
    Start("devices_entries.xml");
    QvDeviceDescription* unit = DescriptionNamed("Quorvel IOP Unit");
    ASSERT_NE(unit, nullptr);
    // No MIDI system, port names or identity reply are given, so the entry rests on its USB
    // description alone and the dump has no MIDI lines.
    QvTndrDevice entry(5, unit, nullptr, "", "", nullptr);
    // Placed after the entry's construction, so that lines traced while it was built stay out of
    // the comparison.
    QvCaptureSink trace;
    entry.DumpInfo();
    char version[QvVersion::kTextSize] = {};
    // The expected text comes from the same formatter, so the test pins where the version appears
    // and not how it is written.
    entry.fInfo.fwVersion.GetVersion(version, 0);
    // The whole block is compared, order included. The four flag lines are the four attributes of
    // model 0x80004 in the table further up, and the ESN is printed in decimal with eight digits:
    // 0x2222 is 8738.
    const std::vector<std::string> expected = {
        "##########################\n",
        std::string("Device: ") + GetMIDIDeviceName(0x80004) + "\n",
        "Attributes:\n",
        "   USB Connection\n",
        "   Uses Server USB Firmware updates\n",
        "   Has ESN\n",
        "   Supports flash memory updates over USB\n",
        "USB Connection Info: Quorvel IOP Unit (0x4143)\n",
        "ESN: 00008738\n",
        std::string("USB Firmware Version: ") + version + "\n",
        "Comm Error: 00000000\n",
        "##########################\n",
    };
    EXPECT_EQ(trace.LinesAtLevel(1), expected);
    EXPECT_TRUE(entry.IsConnected());
    ASSERT_TRUE(world->World().Unplug("iop-unit"));
    // The entry follows the unit without a new scan: the same object turns to not connected once
    // the unplug has been noticed.
    ASSERT_TRUE(QvWaitUntil([&] { return !entry.IsConnected(); }));
}

// A driver message service that answers the DSP query with a given status
// and bytes.
class ScriptedMessages : public QvDriverMessageService {
public:
    QvResult openResult = kQvOK;
    // Doubles as a byte count: a row below sets it to 4 or 2, which the reader has to take as the
    // length of the answer.
    QvResult answerResult = kQvOK;
    std::vector<u8> answer;
    bool closed = false;

    QvResult OpenPipe(QvDrvMsgCallback) override { return openResult; }
    QvResult ClosePipe() override
    {
        closed = true;
        return kQvOK;
    }
    QvResult SendGetMessage(eQvDrvMsg id, u32, const void* const*, const u32*, void* reply, u32 length) override
    {
        EXPECT_EQ(id, kQvDrvMsgDspVersion);
        // An empty answer skips the copy, since an empty vector may hand out a null pointer, which
        // memcpy must not get even for zero bytes. A short answer fills just the front of the
        // reply and leaves the rest as the caller set it.
        if (!answer.empty())
            std::memcpy(reply, answer.data(), std::min<size_t>(length, answer.size()));
        return answerResult;
    }
};

TEST(KwDSPVersion, OnlyAFullAnswerCounts)
{
    // The bytes arrive lowest first: 00 03 02 01 reads as 0x01020300. A status of kQvOK or 4
    // counts as a whole answer, while 2 is turned into kQvDevErrReadRefused with version 0. A
    // failed query passes its own error on, also with version 0.
    const struct {
        const char* what;
        QvResult open;
        QvResult status;
        std::vector<u8> bytes;
        QvResult result;
        u32 version;
    } cases[] = {
        {"whole answer", kQvOK, kQvOK, {0x00, 0x03, 0x02, 0x01}, kQvOK, 0x01020300},
        {"counted whole answer", kQvOK, 4, {0x00, 0x03, 0x02, 0x01}, kQvOK, 0x01020300},
        {"short answer", kQvOK, 2, {0x11, 0x22}, kQvDevErrReadRefused, 0},
        {"failed query", kQvOK, kQvErrFailure, {}, kQvErrFailure, 0},
        {"no pipe", kQvErrFailure, kQvOK, {}, kQvErrFailure, 0x77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMessages messages;
        messages.openResult = c.open;
        messages.answerResult = c.status;
        messages.answer = c.bytes;
        // 0x77 tells a version left alone from one set to 0: it survives when the pipe can't be
        // opened, and is cleared when the query fails or falls short.
        QvVersion version(0x77);
        EXPECT_EQ(QvTndrDevice::ReadDSPVersion(messages, version), c.result);
        EXPECT_EQ(version.GetVersion(), c.version);
        // The pipe is closed exactly when it was opened, after a failed or short answer too, and a
        // pipe that never opened is not closed.
        EXPECT_EQ(messages.closed, QvSucceeded(c.open));
    }
}

}  // namespace
