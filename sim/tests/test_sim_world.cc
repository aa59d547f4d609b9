/*
 * Drives a simulated world of devices through its public calls and checks what comes out of it.
 * Most tests share one scenario: a box with a secure element, a guitar that starts unplugged and
 * answers MIDI after a delay, and a loopback cable. An observer turns the world's notices into
 * text lines. Since answers arrive later, a test first waits for the number of lines it expects
 * and then compares the whole list. The link fault test starts a new world for each fault, and the
 * last test tries scenarios that must not start.
 */
#include "SimWorld.h"

#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvScopedVariables.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "SimSecureElementModels.h"
#include "support/SimServerPassed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The MIDI universal identity request, addressed to all devices (7F).
const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// The tests lean on these values: the guitar's 200 ms reply delay sets how long they must wait,
// and the box's esn, version, status and bytes reappear in its image. Without a present attribute
// a device starts plugged in, as the box does.
const char kScenario[] = R"(<quorvel-sim>
<device id="box">
  <usb product="0x534D" location="0x14100000" name="Guitar Box"/>
  <secure-element esn="0x01020304" version="1.23" status="5" iop-version="0.10" iop-checksum="1" image="box.img">
    <bytes at="0x100">AA BB</bytes>
  </secure-element>
</device>
<device id="guitar" present="false">
  <midi device-id="0x70001" version="1.02b" reply-delay-ms="200">
    <platform-port device="Cable" source="Cable In" destination="Cable Out"/>
  </midi>
</device>
<device id="cable">
  <midi model="loopback"><platform-port device="Loop" source="Loop In" destination="Loop Out"/></midi>
</device>
</quorvel-sim>
)";

// Records the world's notices as text lines, in order.
class Recorder : public SimWorldObserver {
public:
    void DevicePlugged(const SimDeviceEntry& device, bool plugged) override
    {
        Add((plugged ? "plugged " : "unplugged ") + device.id);
    }
    void MidiOutput(const SimDeviceEntry& device, const SimMidiEntry&, const Bytes& bytes) override
    {
        Add(device.id + " sent " + std::to_string(bytes.size()));
    }
    // Returns a copy made under the lock, so a test can compare it while further notices are still
    // being added.
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    // Polls until at least count lines are there. Extra lines also satisfy it, so callers compare
    // the full list afterwards.
    bool WaitFor(size_t count) const
    {
        return QvWaitUntil([&] { return Lines().size() >= count; });
    }

private:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

// Starts the shared scenario anew for each test and listens to it. The recorder joins after the
// start, so devices plugged in from the beginning leave no line and a test's list opens with its
// own first action.
class SimWorldTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Started()) << sim.Error();
        world = &sim.World();
        world->AddObserver(&recorder);
    }
    void TearDown() override
    {
        // The pointer is still null when SetUp stopped at a failed start. Otherwise the recorder
        // must be taken off here, because as the last member it is destroyed before the world.
        if (world != nullptr)
            world->RemoveObserver(&recorder);
    }
    // The id must name a device with a midi element: neither the lookup nor the midi entry is
    // checked before it is dereferenced.
    const SimMidiEntry& Midi(const char* id) { return *world->Scenario().FindDevice(id)->midi; }

    QvSimTestWorld sim{kScenario};
    SimWorld* world = nullptr;
    Recorder recorder;
};

TEST_F(SimWorldTest, StartsFromTheScenarioWithEachDevicePresentOrNot)
{
    EXPECT_EQ(SimWorld::Current().get(), world);
    EXPECT_EQ(world->Scenario().path, sim.ScenarioPath());
    EXPECT_TRUE(world->IsPlugged("box"));
    EXPECT_FALSE(world->IsPlugged("guitar"));
    EXPECT_EQ(world->Location("box"), 0x14100000u);
    EXPECT_FALSE(world->IsPlugged("nobody"));
    EXPECT_FALSE(world->Plug("nobody"));
    EXPECT_FALSE(world->SetFault("nobody", kSimFaultSilent, 0));
}

// Five notices are due: one for the plug, two for the replug and two for the reboot. The second
// Plug of the guitar succeeds but adds nothing, neither to the notices nor to the host log.
TEST_F(SimWorldTest, PlugUnplugReplugAndRebootAreNoticedInOrder)
{
    ASSERT_TRUE(world->Plug("guitar"));
    ASSERT_TRUE(world->Plug("guitar"));  // already plugged: no notice
    ASSERT_TRUE(world->Replug("box", 0x14200000));
    EXPECT_EQ(world->Location("box"), 0x14200000u);
    // Started before the reboot, so the measured time covers the full 300 ms the guitar stays
    // away.
    const QvStopwatch watch;
    ASSERT_TRUE(world->Reboot("guitar", 300));
    EXPECT_FALSE(world->IsPlugged("guitar"));
    ASSERT_TRUE(recorder.WaitFor(5));
    EXPECT_GE(watch.ClockMs(), 300u);
    EXPECT_TRUE(world->IsPlugged("guitar"));
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"plugged guitar", "unplugged box", "plugged box",
                                                          "unplugged guitar", "plugged guitar"}));
    EXPECT_EQ(world->HostLog(), (std::vector<std::string>{"plug guitar", "unplug box", "plug box", "unplug guitar",
                                                          "plug guitar"}));
}

TEST_F(SimWorldTest, AModelAnswersAfterItsDelayOnlyWhilePlugged)
{
    world->SendToUnit(Midi("guitar"), kInquiry);  // unplugged: unheard
    ASSERT_TRUE(world->Plug("guitar"));
    const QvStopwatch watch;
    world->SendToUnit(Midi("guitar"), kInquiry);
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_GE(watch.ClockMs(), 200u);
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"plugged guitar", "guitar sent 17"}));
    // The front line comes from the send made before the plug: the host log records a send even
    // when no unit hears it.
    EXPECT_EQ(world->HostLog().front(), "to guitar: F0 7E 7F 06 01 F7");

    // An answer still on its way when the device goes is dropped.
    world->SendToUnit(Midi("guitar"), kInquiry);
    ASSERT_TRUE(world->Unplug("guitar"));
    // The cable's echo gives the wait a fourth line to end on, as the dropped answer will never
    // make one.
    world->SendToUnit(Midi("cable"), {0x90, 0x40, 0x7F});
    ASSERT_TRUE(recorder.WaitFor(4));
    // 300 ms outlasts the 200 ms reply delay, so an answer wrongly kept would be in the list by
    // now.
    ASSERT_TRUE(SimServerPassed(*world, 300));
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"plugged guitar", "guitar sent 17", "unplugged guitar",
                                                          "cable sent 3"}));
}

TEST_F(SimWorldTest, FaultsSetByATestReachTheModel)
{
    ASSERT_TRUE(world->Plug("guitar"));
    // With a count of 1 the fault swallows a single inquiry: two are sent and one answer comes.
    // Afterwards it is used up and its value reads as unset.
    ASSERT_TRUE(world->SetFault("guitar", kSimFaultSilent, 1));
    world->SendToUnit(Midi("guitar"), kInquiry);
    world->SendToUnit(Midi("guitar"), kInquiry);
    ASSERT_TRUE(recorder.WaitFor(2));
    ASSERT_TRUE(SimServerPassed(*world, 300));
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"plugged guitar", "guitar sent 17"}));
    EXPECT_FALSE(world->Faults("guitar")->Value(kSimFaultSilent));
}

TEST_F(SimWorldTest, TheHostLogKeepsTheFirstBytesOfEachSendAndTheLatestLines)
{
    Bytes long_(40, 0x11);
    world->SendToUnit(Midi("cable"), long_);
    EXPECT_EQ(world->HostLog().back(),
              "to cable: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
              "11 11 ... (40 bytes)");
    // 5000 lines go into a log that holds 4096, so the oldest are pushed out: 5000 - 4096 = 904 is
    // the first number left, and the cable line before them is gone too.
    for (int i = 0; i < 5000; ++i)
        world->LogHost(std::to_string(i));
    const std::vector<std::string> log = world->HostLog();
    ASSERT_EQ(log.size(), 4096u);
    EXPECT_EQ(log.front(), "904");
    EXPECT_EQ(log.back(), "4999");
}

TEST_F(SimWorldTest, InjectedOutputComesFromTheDevice)
{
    ASSERT_TRUE(world->InjectOutput("cable", {0xF8}));
    EXPECT_FALSE(world->InjectOutput("box", {0xF8}));  // no MIDI
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"cable sent 1"}));
}

TEST_F(SimWorldTest, TheSecureElementImageIsMadeWholeAndSharedThroughItsFile)
{
    // The scenario names the image by a bare file name, which resolves to the scenario's own
    // folder.
    const std::string image = sim.Folder() / "box.img";
    struct stat status {};
    ASSERT_EQ(::stat(image.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 65536);
    SimSecureElementMemory* memory = world->Memory("box");
    ASSERT_NE(memory, nullptr);
    u8 bytes[4] = {};
    ASSERT_TRUE(memory->Read(0x80D0, bytes, 4));
    // The esn 0x01020304 is stored lowest byte first.
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
    ASSERT_TRUE(memory->Read(0xFF00, bytes, 4));
    // Version 1.23 becomes 01 23 and status 5 follows; the next byte is still erased, hence FF.
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x01, 0x23, 0x05, 0xFF}));
    ASSERT_TRUE(memory->Read(0x100, bytes, 3));
    EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{0xAA, 0xBB, 0xFF}));
    // Three bytes from 0xFFFE would end at 0x10001, one past the 65536-byte image, so the read is
    // refused as a whole.
    EXPECT_FALSE(memory->Read(0xFFFE, bytes, 3));

    // A second user of the same scenario sees the first one's writes at once.
    std::string error;
    // Opened while the world still holds its own memory on the same file; 0x534D is the box's
    // product number from the scenario.
    auto other = SimSecureElementMemory::Open(world->Scenario().FindDevice("box")->secureElement.value(), 0x534D, error);
    ASSERT_NE(other, nullptr) << error;
    const u8 written[2] = {0x12, 0x34};
    ASSERT_TRUE(memory->Write(0x200, written, 2));
    ASSERT_TRUE(other->Read(0x200, bytes, 2));
    EXPECT_EQ(Bytes(bytes, bytes + 2), (Bytes{0x12, 0x34}));
}

// The link faults count block transfers (more than one byte) from 1. Each
// row runs the same transfers on the plain store: three 8-byte blocks at 0, 8
// and 16, each followed by a register byte (which does not count) and a read
// back of the block.
class SimLinkFaultTest : public QvClockScaleTest {};

TEST_F(SimLinkFaultTest, SecureElementLinkFaultsHitTheirBlock)
{
    enum class Away { kNo, kRebooted, kUnplugged };
    struct Row {
        const char* fault;
        std::vector<bool> written;     // each block write's answer
        std::vector<bool> readBack;    // each read answered and equal to the block
        std::vector<u32> flippedAt;    // stored bytes that differ from the blocks afterwards
        // Holds the start of each missing block, not every byte: 16 stands for bytes 16 to 23.
        std::vector<u32> unwrittenAt;  // stored bytes still erased afterwards
        Away away;
    };
    const Row rows[] = {
        {nullptr, {true, true, true}, {true, true, true}, {}, {}, Away::kNo},
        {kSimFaultSeRefuseWrite, {true, false, true}, {true, false, true}, {}, {8}, Away::kNo},
        {kSimFaultSeCorruptWrite, {true, true, true}, {true, false, true}, {15}, {}, Away::kNo},
        {kSimFaultSeCorruptRead, {true, true, true}, {true, false, true}, {}, {}, Away::kNo},
        // The block was read back intact before its byte flipped.
        {kSimFaultSeFlip, {true, true, true}, {true, true, true}, {15}, {}, Away::kNo},
        {kSimFaultSeRebootAfter, {true, true, false}, {true, false, false}, {}, {16}, Away::kRebooted},
        {kSimFaultSeUnplugAfter, {true, true, false}, {true, false, false}, {}, {16}, Away::kUnplugged},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.fault != nullptr ? row.fault : "no fault");
        // Each row needs its own world: a store left by the row before would already hold the
        // blocks, and a refused write could not be told by its erased bytes.
        QvSimTestWorld own{kScenario};
        ASSERT_TRUE(own.Started()) << own.Error();
        SimWorld& ownWorld = own.World();
        if (row.fault != nullptr) {
            // The 2 aims each fault at the second block, bytes 8 to 15.
            ASSERT_TRUE(ownWorld.SetFault("box", row.fault, 2));
        }
        SimSecureElementModel* element = ownWorld.SecureElement("box");
        ASSERT_NE(element, nullptr);
        std::vector<Bytes> blocks;
        for (u32 block = 0; block < 3; ++block) {
            // The blocks hold 0x10 to 0x17, 0x20 to 0x27 and 0x30 to 0x37, so a misplaced block
            // shows, and no byte equals the erased 0xFF.
            Bytes bytes(8);
            for (u32 i = 0; i < 8; ++i)
                bytes[i] = u8(0x10 * (block + 1) + i);
            EXPECT_EQ(element->Write(8 * block, bytes.data(), 8), row.written[block]) << "block " << block + 1;
            const u8 reg = 0x5A;
            // Sent only to prove that a single byte does not advance the fault's count; if it did,
            // the fault would strike a different block.
            static_cast<void>(element->Write(0x200, &reg, 1));
            Bytes back(8);
            const bool read = element->Read(8 * block, back.data(), 8);
            EXPECT_EQ(read && back == bytes, row.readBack[block]) << "block " << block + 1;
            blocks.push_back(bytes);
        }
        if (row.away != Away::kNo) {
            // Waits on the count of unplugs rather than on the plugged state, since a rebooted box
            // may already be back when this looks.
            ASSERT_TRUE(QvWaitUntil([&] { return ownWorld.UnplugCount("box") > 0; }));
            if (row.away == Away::kRebooted) {
                ASSERT_TRUE(QvWaitUntil([&] { return ownWorld.IsPlugged("box"); }));
            }
            EXPECT_EQ(ownWorld.IsPlugged("box"), row.away == Away::kRebooted);
        }
        Bytes stored(24);
        // Read from the memory directly, not over the link, so it works even in the row that
        // leaves the box unplugged.
        ASSERT_TRUE(ownWorld.Memory("box")->Read(0, stored.data(), 24));
        for (u32 at = 0; at < 24; ++at) {
            const u8 wanted = blocks[at / 8][at % 8];
            const bool flipped = std::find(row.flippedAt.begin(), row.flippedAt.end(), at) != row.flippedAt.end();
            const bool erased =
                std::find(row.unwrittenAt.begin(), row.unwrittenAt.end(), at - at % 8) != row.unwrittenAt.end();
            // A flipped byte differs in its lowest bit: byte 15 was written as 0x27 and must now
            // read 0x26.
            EXPECT_EQ(stored[at], erased ? 0xFF : flipped ? wanted ^ 0x01 : wanted) << "at " << at;
        }
    }
}

TEST(SimWorldStart, AnUnusableScenarioStartsNothingAndSaysWhyOnce)
{
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "bad.xml", "<quorvel-sim>\n<device/>\n</quorvel-sim>"));
    ASSERT_TRUE(QvWriteTestFile(folder / "short.img", "x"));
    ASSERT_TRUE(QvWriteTestFile(folder / "image.xml", R"(<quorvel-sim><device id="a">
<secure-element esn="1" version="1.00" iop-version="1.00" iop-checksum="0" image="short.img"/>
</device></quorvel-sim>)"));
    struct Case {
        std::optional<std::string> variable;
        std::string error;
    };
    for (const Case& c : {Case{std::nullopt, "QUORVEL_SIM names no scenario file"},
                          Case{folder / "missing.xml",
                               folder / "missing.xml" + ": cannot be read: No such file or directory"},
                          Case{folder / "bad.xml", folder / "bad.xml" + ":2: <device> needs the attribute \"id\""},
                          Case{folder / "image.xml", folder / "image.xml" + ": device \"a\": " + folder / "short.img" +
                                                         ": a secure-element image holds 65536 bytes"}}) {
        // Sets the variable for this case alone; nullopt stands for it not being set.
        QvScopedVariables variables(kSimScenarioVariable, c.variable);
        QvCaptureSink sink;
        std::string error;
        EXPECT_FALSE(SimWorld::Start(error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(SimWorld::Current(), nullptr);
        EXPECT_EQ(sink.LinesAtLevel(2), std::vector<std::string>{"Simulated world not started: " + c.error + "\n"});
    }
}

}  // namespace
