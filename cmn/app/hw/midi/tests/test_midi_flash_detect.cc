// Detection, Open and Close of the MIDI flash engines, the reply filter, and
// what each engine serves: against the simulated flash device.
#include "QvBoundedThread.h"
#include "QvFlashWorld.h"
#include "QvHWEngineFactory.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineMIDI.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDICodes.h"
#include "QvMIDIFlashProtocol.h"
#include "QvMidiManufacturerId.h"
#include "QvThreadTable.h"
#include "QvWaitUntil.h"
#include "SimScenario.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Info = QvHWUpdateEngine::DEVICE_INFO;
// Passed to Open when no id is to be forced: the device found by detection then decides. A real id
// in its place makes Open assume that device even when nothing answers.
constexpr u32 kAnyDevice = QvHWUpdateEngine::kUnknownDevice;

// --- Detection -------------------------------------------------------------------

class Detection : public ::testing::Test {};

TEST_F(Detection, TwoDevicesOnOnePairTheExpectedIdIsChosen)
{
    // Both ids are tried against the same two devices, each time in a fresh world. An engine that
    // just took the first or the last answer would pass one round and fail the other.
    for (const u32 expected : {0x150001u, 0x150003u}) {
        SCOPED_TRACE(expected);
        QvFlashWorld world(FlashScenario({FlashDevice("one", 0x150001), FlashDevice("three", 0x150003)}));
        ASSERT_TRUE(world.Ready());
        const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(expected);
        ASSERT_EQ(engine->Open(kAnyDevice), kQvOK);
        const Info info = engine->GetDeviceInfo(0, false);
        EXPECT_EQ(info.deviceID, expected);
        // Zero means a plain detection: the id was neither forced nor accepted as a boot code id.
        EXPECT_EQ(info.flags, 0u);
        EXPECT_EQ(world.Link().GetCurDetectedDevice().deviceId, expected) << "the link re-detects this one";
        EXPECT_EQ(engine->Close(), kQvOK);
    }
}

TEST_F(Detection, ForcedIdWithASilentDeviceIsAssumed)
{
    QvFlashDevice device = FlashDevice("gs70", 0x150001);
    // The tests in this file give "silent" the value 0 where no inquiry is to be answered; the
    // block walk tests give it a count of inquiries to ignore.
    device.faults = FaultXml("silent", 0);
    QvFlashWorld world(FlashScenario({device}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x150001);
    // The forced id differs both from the id the engine was made for and from the simulated
    // device's own, so the 0x150002 reported below can only come from this argument.
    ASSERT_EQ(engine->Open(0x150002), kQvOK);
    const Info info = engine->GetDeviceInfo(0, false);
    // Both flags are expected together: one for the id being forced, one for the missing answer.
    // The silence is not reported as an error, so detectResult is still kQvOK.
    EXPECT_EQ(info.flags, QvHWUpdateEngine::kDeviceForcedNoAnswer | QvHWUpdateEngine::kDeviceForced);
    EXPECT_EQ(info.deviceID, 0x150002u);
    EXPECT_EQ(info.detectResult, kQvOK);
    EXPECT_EQ(engine->Close(), kQvOK);
}

TEST_F(Detection, AnUnsupportedDeviceIsRefusedAndThePortsClosed)
{
    QvFlashWorld world(FlashScenario({FlashDevice("gs70", 0x150001)}));
    ASSERT_TRUE(world.Ready());
    // The device does answer the inquiry, but 0x150001 is not among the ids this engine serves.
    // Open therefore fails with the unsupported-device result and not with a time-out.
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0xE0001);  // an N7 engine
    EXPECT_EQ(engine->Open(kAnyDevice), kQvHWErrUnsupportedDevice);
    // The test does not call Close: an Open that fails has to close the ports it opened by itself.
    EXPECT_FALSE(world.Link().GetOutputPort()->IsOpen());
}

// A TesselValve in its boot code answers under a lower id: detection takes
// it as the expected device, and the file made for the expected id is
// accepted, a file for another product still refused.
struct BootIdCase {
    u32 expected;
    // The id the simulated device reports and is addressed by while in its boot code; lower than
    // the expected one in each row.
    u32 bootID;
    u32 fileProduct;
    // 1 means the update thread runs and a final report will follow. Another value is an error,
    // and then no report is waited for.
    QvResult started;  // StartUpdate's answer
};

// googletest prints a failing case through this operator; without it the parameter would show up
// as raw bytes.
std::ostream& operator<<(std::ostream& out, const BootIdCase& c)
{
    return out << std::hex << c.expected << " file " << c.fileProduct;
}

class TesselValveBootId : public ::testing::TestWithParam<BootIdCase> {};

TEST_P(TesselValveBootId, DetectedAsTheExpectedDeviceInBootCode)
{
    const BootIdCase& c = GetParam();
    // With a six-digit id the text is 37 characters long, for example boot-id="0x120002"
    // update-mode="true", so it fits with room for the terminating zero.
    char settings[64];
    std::snprintf(settings, sizeof settings, "boot-id=\"0x%X\" update-mode=\"true\"", c.bootID);
    QvFlashWorld world(FlashScenario({FlashDevice("valve", c.expected, settings)}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(c.expected);
    // The message is addressed to the boot id, while the image around it names the product the
    // file was made for. The two differ on purpose: the file is checked by its product, the device
    // is spoken to under its boot id.
    const QvBytes data = DataMessage(c.bootID, 0, {7});
    const std::string image = QvFlashImageBuilder(c.fileProduct).Block(0, data).Write(world.Folder(), "valve.img");
    // Loading succeeds even for the file of another product. The engine can only be compared with
    // the device after Open, so the refusal is expected from StartUpdate.
    ASSERT_EQ(engine->LoadFlashFile(image.c_str()), kQvOK);
    ASSERT_EQ(engine->Open(kAnyDevice), kQvOK);
    const Info info = engine->GetDeviceInfo(0, false);
    // The info keeps the id the device really answered with; that it was taken for the expected
    // device shows only in the flag below.
    EXPECT_EQ(info.deviceID, c.bootID);
    EXPECT_EQ(info.flags, QvHWUpdateEngine::kDeviceInBootCode);

    QvEngineProgressLog log;
    // The confirm agrees to whatever it is asked, so the refusal in the third case cannot come
    // from a declined question.
    const auto yes = [](u32, void*) { return true; };
    ASSERT_EQ(engine->StartUpdate(0, yes, nullptr, &QvEngineProgressLog::Callback, &log), c.started);
    if (c.started == 1) {
        i32 result = -1;
        ASSERT_TRUE(log.WaitForFinal(result));
        EXPECT_EQ(result, kQvOK);
        const Lines sent = world.SentTo("valve", true);
        EXPECT_NE(std::find(sent.begin(), sent.end(), QvHexLine(data)), sent.end());
    }
    EXPECT_EQ(engine->Close(), kQvOK);
}

// The third file is for 0x120005, an id the same engine class serves. It is still refused, because
// being of the family is not enough: the file has to be made for the expected device, here
// 0x120004.
INSTANTIATE_TEST_SUITE_P(
    Cases, TesselValveBootId,
    ::testing::Values(BootIdCase{0x120004, 0x120002, 0x120004, 1}, BootIdCase{0x120007, 0x120006, 0x120007, 1},
                      BootIdCase{0x120004, 0x120002, 0x120005, kQvHWErrOtherDevice}),
    [](const auto& info) {
        // Test names must be unique within the suite. Two rows expect 0x120004, so the file's
        // product is part of the name: Expects120004_File120004 and Expects120004_File120005.
        char name[48];
        std::snprintf(name, sizeof name, "Expects%X_File%X", info.param.expected, info.param.fileProduct);
        return std::string(name);
    });

TEST_F(Detection, ADeviceThatStopsAnsweringBeforeABlockEndsTheUpdate)
{
    QvFlashWorld world(FlashScenario({FlashDevice("gs70", 0x150001, "update-mode=\"true\"")}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x150001);
    const std::string image =
        QvFlashImageBuilder(0x150001).Block(0, DataMessage(0x150001, 0, {1})).Write(world.Folder(), "gs.img");
    ASSERT_EQ(engine->LoadFlashFile(image.c_str()), kQvOK);
    ASSERT_EQ(engine->Open(kAnyDevice), kQvOK);
    world.Mark();
    // The device falls silent only after Open, which needs its answer. Set earlier, the fault
    // would make Open fail and the update would never be reached.
    ASSERT_TRUE(world.World().SetFault("gs70", "silent", 0));
    QvEngineProgressLog log;
    // With the detection at the start switched off, StartUpdate succeeds without hearing from the
    // device. The silence is met on the update thread by the detection before the block, so the
    // error arrives as the final report and not as this return value.
    ASSERT_EQ(engine->StartUpdate(QvHWUPDATEOPTION_NODETECT, nullptr, nullptr, &QvEngineProgressLog::Callback, &log),
              1);
    i32 result = 0;
    ASSERT_TRUE(log.WaitForFinal(result));
    EXPECT_EQ(result, kQvErrWaitTimeout);
    // No data message may go out to a device that did not answer. This form of SentTo leaves
    // identity inquiries out, so the unanswered ones do not count here.
    EXPECT_EQ(world.SentTo("gs70"), Lines{});
    EXPECT_EQ(engine->Close(), kQvOK);
}

// --- Open and Close --------------------------------------------------------------------

TEST(OpenAndClose, WithoutALinkOpenIsRefused)
{
    // The empty transports hold no link. An engine is still made, as asking it about devices and
    // file types needs none; only Open has to refuse.
    const std::unique_ptr<QvHWUpdateEngine> engine = MakeFlashEngine(0x150001, QvHWEngineTransports{});
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->Open(kAnyDevice), kQvErrInvalidParameter);
}

TEST(OpenAndClose, AFailedDetectionClosesThePortsAgain)
{
    QvFlashDevice device = FlashDevice("gs70", 0x150001);
    device.faults = FaultXml("silent", 0);
    QvFlashWorld world(FlashScenario({device}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x150001);
    // The same silence that a forced id turns into a success is an error here, because without an
    // answer there is no id to assume.
    EXPECT_EQ(engine->Open(kAnyDevice), kQvMIDIErrTimeout);
    EXPECT_FALSE(world.Link().GetOutputPort()->IsOpen());
}

class Handshake : public ::testing::TestWithParam<u32> {};

TEST_P(Handshake, ValueZeroAtOpenAndOneAtClose)
{
    const u32 id = GetParam();
    QvFlashWorld world(FlashScenario({FlashDevice("flash", id)}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(id);
    ASSERT_EQ(engine->Open(kAnyDevice), kQvOK);
    // Open sends the pair for models 1 and 2, in this order, whatever the device id is. The
    // inquiries of the detection are left out of this list.
    EXPECT_EQ(world.SentTo("flash"), (Lines{QvHexLine(HandshakeMessage(1, 0)), QvHexLine(HandshakeMessage(2, 0))}));
    // From here on only what Close sends is counted, so the messages of Open cannot stand in for
    // missing ones.
    world.Mark();
    ASSERT_EQ(engine->Close(), kQvOK);
    // The second argument keeps identity inquiries in the list, so this also shows that Close
    // sends the two messages and no inquiry.
    EXPECT_EQ(world.SentTo("flash", true),
              (Lines{QvHexLine(HandshakeMessage(1, 1)), QvHexLine(HandshakeMessage(2, 1))}));
    EXPECT_FALSE(world.Link().GetOutputPort()->IsOpen());
}

// One id for each of four engine classes: GS70, N7, TesselValve and Tessel4.
INSTANTIATE_TEST_SUITE_P(Engines, Handshake, ::testing::Values(0x150001u, 0xE0001u, 0x120004u, 0x120000u),
                         [](const auto& info) {
                             char name[16];
                             std::snprintf(name, sizeof name, "Device%X", info.param);
                             return std::string(name);
                         });

// Counts the status replies the link hands out.
struct ReplyCounter {
    static bool Call(QvMIDIDeviceIO*, void* context, u32, u32, u32, u32)
    {
        ++static_cast<ReplyCounter*>(context)->count;
        return false;
    }
    // Atomic because the test thread polls it while the link's callback raises it on another
    // thread.
    std::atomic<u32> count{0};
};

// The engine takes its callback back in Close, waiting for a call in
// progress, so it may go at once while the device goes on replying; the
// sanitizer builds would report a call into the deleted engine.
TEST(OpenAndClose, AnEngineDeletedRightAfterCloseWhileTheDeviceFloodsReplies)
{
    QvFlashWorld world(FlashScenario({FlashDevice("gs70", 0x150001)}));
    ASSERT_TRUE(world.Ready());
    std::unique_ptr<QvHWUpdateEngine> engine = world.MakeEngine(0x150001);
    ASSERT_EQ(engine->Open(kAnyDevice), kQvOK);
    ReplyCounter counter;
    // The key is the family's id with all seven model bits set; the replies of 0x150001 are
    // expected to reach the counter under it.
    world.Link().RegisterSysExCallback(0x15007F, kQvFlashCommandStatus, &ReplyCounter::Call, &counter);

    std::atomic<bool> stop{false};
    // Sends status replies nobody asked for, about one per clock millisecond, until stop is set.
    // They keep coming through Close and the deletion of the engine.
    QvBoundedThread flood([&] {
        while (!stop) {
            EXPECT_TRUE(world.World().InjectOutput("gs70", StatusReply(0x150001, 0)));
            QvClock::SleepMs(1);
        }
    });
    // Close is called only once more than 20 replies have come through, so that it happens in the
    // middle of the flood and not before it begins.
    ASSERT_TRUE(QvWaitUntil([&] { return counter.count > 20; }, 20000));
    EXPECT_EQ(engine->Close(), kQvOK);
    engine.reset();
    // The replies reach the link again, and only the counter takes them.
    ASSERT_EQ(world.Link().OpenIOPorts(), kQvOK);
    // Taken after the ports are open again. Requiring 20 further replies proves that the link
    // delivers them now, and does not just show the count from before Close.
    const u32 before = counter.count;
    EXPECT_TRUE(QvWaitUntil([&] { return counter.count > before + 20; }, 20000));
    // The flood is stopped and joined before the test ends, since its lambda uses stop and world
    // by reference.
    stop = true;
    flood.Join();
    // The link holds the counter's address. The counter is declared after the world and so
    // destroyed before it, which is why it has to be taken back here.
    world.Link().UnRegisterSysExCallback(&ReplyCounter::Call, kQvMIDIAnyKey, kQvMIDIAnyKey);
}

// After Close the engine, still there, takes no reply: on ports opened again
// the device answers the engine's message, and the engine waits in vain.
TEST(OpenAndClose, CloseTakesTheReplyCallbackBackWhileTheEngineLives)
{
    QvFlashWorld world(FlashScenario({FlashDevice("gs70", 0x150001, "update-mode=\"true\"")}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> made = world.MakeEngine(0x150001);
    // SendWithRetry belongs to the MIDI engine class, not to the general interface. The cast to a
    // reference throws if another kind of engine was made, which fails the test at this point.
    auto& engine = dynamic_cast<QvHWUpdateEngineMIDI&>(*made);
    ASSERT_EQ(engine.Open(kAnyDevice), kQvOK);
    const QvBytes message = DataMessage(0x150001, 0, {1});
    // The same message is answered while the engine is open. That leaves the missing callback as
    // the reason for the failure after Close.
    ASSERT_EQ(engine.SendWithRetry(message), kQvOK);
    ASSERT_EQ(engine.Close(), kQvOK);

    ASSERT_EQ(world.Link().OpenIOPorts(), kQvOK);
    ReplyCounter counter;
    world.Link().RegisterSysExCallback(0x15007F, kQvFlashCommandStatus, &ReplyCounter::Call, &counter);
    world.Mark();
    // The link is open again, so the message does go out. The engine sends it three times, sees no
    // reply to any of them and gives up.
    EXPECT_EQ(engine.SendWithRetry(message), kQvMIDIErrUnknown);
    EXPECT_EQ(world.SentTo("gs70", true).size(), 3u);
    // The device did answer every try.
    EXPECT_TRUE(QvWaitUntil([&] { return counter.count == 3; }, 20000));
    world.Link().UnRegisterSysExCallback(&ReplyCounter::Call, kQvMIDIAnyKey, kQvMIDIAnyKey);
    // The test opened these ports itself after the engine's Close, so it also closes them.
    static_cast<void>(world.Link().CloseIOPorts());
}

// --- The reply filter --------------------------------------------------------------

struct FilterCase {
    const char* name;
    u32 deviceID;
    QvBytes reply;  // what comes back to each data message
    QvResult expected;
    // How often the message reaches the device: 1 when the first reply is accepted or the send
    // ends at once, 3 when each try is used up.
    size_t sends;
};

std::ostream& operator<<(std::ostream& out, const FilterCase& c)
{
    return out << c.name;
}

// Puts a zero byte in front of the closing F7, so the result is still a complete message, only one
// byte too long: F0 M 01 5E 00 00 F7 becomes F0 M 01 5E 00 00 00 F7. The reply must not be empty.
QvBytes Longer(QvBytes reply)
{
    reply.insert(reply.end() - 1, 0x00);
    return reply;
}

// Replaces the command byte, which is at index 6 in the messages of StatusReply, and leaves length
// and device id correct, so that only the command can be the reason for a rejection. It is not
// meant for the older KEL form, which is laid out differently.
QvBytes WithCommand(QvBytes reply, u8 command)
{
    reply[6] = command;
    return reply;
}

class ReplyFilter : public ::testing::TestWithParam<FilterCase> {};

// The device itself stays silent; each of the engine's sends is answered
// with the case's reply.
TEST_P(ReplyFilter, OnlyMatchingRepliesAnswerAMessage)
{
    const FilterCase& c = GetParam();
    QvFlashDevice device = FlashDevice("flash", c.deviceID, "update-mode=\"true\"");
    // Silences the answers to data messages only. The device still answers the inquiry, which Open
    // needs.
    device.faults = FaultXml("flash-data-silent", 0);
    QvFlashWorld world(FlashScenario({device}));
    ASSERT_TRUE(world.Ready());
    const std::unique_ptr<QvHWUpdateEngine> made = world.MakeEngine(c.deviceID);
    auto& engine = dynamic_cast<QvHWUpdateEngineMIDI&>(*made);
    ASSERT_EQ(engine.Open(kAnyDevice), kQvOK);
    const QvBytes message = DataMessage(c.deviceID, 0, {1});
    world.Mark();

    std::atomic<bool> done{false};
    // Gives one reply per send: round k waits until the device has received k messages, then
    // injects the case's reply. With a matching reply the engine returns after round 1, and the
    // wait of round 2 ends through done. With a rejected one, all three rounds run, one for each
    // try.
    QvBoundedThread answer([&] {
        for (size_t k = 1; k <= 3; ++k) {
            // The wait also succeeds when done is set, so done is tested again afterwards;
            // otherwise a reply would be injected after the engine had finished.
            if (!QvWaitUntil([&] { return done || world.SentTo("flash", true).size() >= k; }, 20000) || done)
                return;
            EXPECT_TRUE(world.World().InjectOutput("flash", c.reply));
        }
    });
    EXPECT_EQ(engine.SendWithRetry(message), c.expected);
    // Set before the join: a thread waiting for a send that will not come would otherwise hold the
    // test until its 20000 ms limit.
    done = true;
    answer.Join();
    EXPECT_EQ(world.SentTo("flash", true).size(), c.sends);
    EXPECT_EQ(engine.Close(), kQvOK);
}

// The result after three sends without an accepted reply.
const QvResult kGaveUp = kQvMIDIErrUnknown;

// The engines differ in how much of the id must match. GS70, N7 and TesselValve take a reply from
// another model of their family. Tessel4 and PDX insist on the model itself: 0x120001 and 0x110002
// are refused as senders although those engines support them as devices. TesselLive takes
// 0x140001, which it serves, but not 0x140002, which it does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyFilter,
    ::testing::Values(FilterCase{"GS70Matching", 0x150001, StatusReply(0x150001, 0), kQvOK, 1},
                      FilterCase{"GS70AnotherModelOfTheFamily", 0x150001, StatusReply(0x150002, 0), kQvOK, 1},
                      FilterCase{"GS70WrongFamily", 0x150001, StatusReply(0x160001, 0), kGaveUp, 3},
                      FilterCase{"GS70WrongLength", 0x150001, Longer(StatusReply(0x150001, 0)), kGaveUp, 3},
                      FilterCase{"GS70WrongCommand", 0x150001, WithCommand(StatusReply(0x150001, 0), 0x5F), kGaveUp, 3},
                      FilterCase{"N7WrongFamily", 0xE0001, StatusReply(0x150001, 0), kGaveUp, 3},
                      FilterCase{"N7AnotherModelOfTheFamily", 0xE0001, StatusReply(0xE0002, 0), kQvOK, 1},
                      FilterCase{"TesselValveWrongLength", 0x120004, Longer(StatusReply(0x120004, 0)), kGaveUp, 3},
                      FilterCase{"TesselValveAnotherModel", 0x120004, StatusReply(0x120003, 0), kQvOK, 1},
                      FilterCase{"Tessel4Matching", 0x120000, StatusReply(0x120000, 0), kQvOK, 1},
                      FilterCase{"Tessel4AnotherModel", 0x120000, StatusReply(0x120001, 0), kGaveUp, 3},
                      FilterCase{"Tessel4WrongCommand", 0x120000, WithCommand(StatusReply(0x120000, 0), 0x5D), kGaveUp,
                                 3},
                      FilterCase{"PDXMatching", 0x110001, StatusReply(0x110001, 0), kQvOK, 1},
                      FilterCase{"PDXAnotherModel", 0x110001, StatusReply(0x110002, 0), kGaveUp, 3},
                      FilterCase{"TesselLiveOtherServedModel", 0x140000, StatusReply(0x140001, 0), kQvOK, 1},
                      FilterCase{"TesselLiveUnservedModel", 0x140000, StatusReply(0x140002, 0), kGaveUp, 3},
                      // The older KEL form: a reply the filter leaves out is a time-out,
                      // which ends the send at once.
                      FilterCase{"VexkelFlashMatching", 0x300, KELStatusReply(0), kQvOK, 1},
                      FilterCase{"VexkelFlashWrongLength", 0x300, Longer(KELStatusReply(0)), kQvMIDIErrTimeout, 1},
                      FilterCase{"VexkelFlashNewerForm", 0x300, StatusReply(0x10000, 0), kQvMIDIErrTimeout, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- What each engine serves ----------------------------------------------------

struct ServesCase {
    // The id the engine is chosen by. It also affects the file filter, so one class can appear in
    // several rows with different texts.
    u32 expected;
    const char* className;
    const char* description;
    const char* extension;
    // Samples, not the full set; the ids in unsupported often lie just outside a range, such as
    // 0xE0000 and 0xE0003 around the N7 engine's two.
    std::vector<u32> supported;
    std::vector<u32> unsupported;
};

std::ostream& operator<<(std::ostream& out, const ServesCase& c)
{
    return out << std::hex << c.expected;
}

class EngineServes : public ::testing::TestWithParam<ServesCase> {};

TEST_P(EngineServes, DevicesAndFileFilter)
{
    const ServesCase& c = GetParam();
    // The lookup result is used without a null check, so a row needs an id that the engine choice
    // knows.
    ASSERT_STREQ(FindFlashEngineChoice(c.expected)->className, c.className);
    // No link is needed, as the engine is only questioned and never opened.
    const std::unique_ptr<QvHWUpdateEngine> engine = MakeFlashEngine(c.expected, QvHWEngineTransports{});
    ASSERT_NE(engine, nullptr) << "the class is built";
    QvStringEx description;
    QvStringEx extension;
    engine->GetFileFilter(description, extension);
    EXPECT_STREQ(static_cast<const char*>(description), c.description);
    EXPECT_STREQ(static_cast<const char*>(extension), c.extension);
    for (const u32 id : c.supported)
        EXPECT_TRUE(engine->IsSupportedDevice(id)) << std::hex << id;
    for (const u32 id : c.unsupported)
        EXPECT_FALSE(engine->IsSupportedDevice(id)) << std::hex << id;
}

// Two things are easy to break here. The filter follows the expected id within a class: 0x150002
// gives the GS70 text, 0x150003 the GS Jr text, and 0xE0002 changes the extension from n7f to n3f.
// And VexkelFlash serves 0x300 and 0x500 but not 0x400, so its ids are no continuous range.
INSTANTIATE_TEST_SUITE_P(
    Rows, EngineServes,
    ::testing::Values(
        ServesCase{0x150000,
                   "QvHWUpdateEngineGS70",
                   "GS70 Flash Files",
                   "vaf",
                   {0x150000, 0x150004, 0x15007F},
                   {0x140001, 0x160000}},
        ServesCase{0x150002, "QvHWUpdateEngineGS70", "GS70 Flash Files", "vaf", {0x150002}, {}},
        ServesCase{0x150003, "QvHWUpdateEngineGS70", "GS Jr Flash Files", "vaf", {0x150003}, {}},
        ServesCase{0x150004, "QvHWUpdateEngineGS70", "GS Jr Flash Files", "vaf", {0x150004}, {}},
        ServesCase{0xE0001, "QvHWUpdateEngineN7", "N7 Flash Files", "n7f", {0xE0001, 0xE0002}, {0xE0000, 0xE0003}},
        ServesCase{0xE0002, "QvHWUpdateEngineN7", "N3 Flash Files", "n3f", {0xE0002}, {}},
        ServesCase{0x120000,
                   "QvHWUpdateEngineTessel4",
                   "Tessel IV 15/30 Flash Files",
                   "tsf",
                   {0x120000, 0x120001},
                   {0x120002, 0x110000}},
        ServesCase{0x120005,
                   "QvHWUpdateEngineTesselValve",
                   "Tessel 75/Valve Flash Files",
                   "tsf",
                   {0x120002, 0x120008},
                   {0x120001, 0x120009}},
        ServesCase{0x110001,
                   "QvHWUpdateEnginePDX",
                   "PDX Flash Files",
                   "pxf",
                   {0x110001, 0x110002},
                   {0x110000, 0x110003, 0x120001}},
        ServesCase{0x300,
                   "QvHWUpdateEngineVexkelFlash",
                   "KEL 2.0 Flash Files",
                   "vkf",
                   {0x300, 0x500},
                   {0x2FF, 0x400, 0x501, 0x600, 0x100}},
        ServesCase{0x500, "QvHWUpdateEngineVexkelFlash", "KEL 2.0 Flash Files", "vkf", {0x300, 0x500}, {}},
        ServesCase{0x600, "QvHWUpdateEngineMiniKEL", "Mini KEL Flash Files", "mnf", {0x600}, {0x300, 0x500, 0x601}},
        ServesCase{0x140000,
                   "QvHWUpdateEngineTesselLive",
                   "Sorn300/400 Flash Files",
                   "kzf",
                   {0x140000, 0x140001},
                   {0x140002, 0x13FFFF}}),
    [](const auto& info) {
        char name[16];
        std::snprintf(name, sizeof name, "Expects%X", info.param.expected);
        return std::string(name);
    });

TEST(ManufacturerId, TheEnginesAndTheSimulatorAgree)
{
    // The form of std::equal with both ends also compares the lengths, so an id that is only the
    // beginning of the other does not pass. Engines and simulator each have their own copy of the
    // id; if the copies differed, the two sides would not recognise each other's messages.
    EXPECT_TRUE(std::equal(std::begin(QvMIDI_MANUFACTURER_ID), std::end(QvMIDI_MANUFACTURER_ID),
                           std::begin(kSimMakerMidiId), std::end(kSimMakerMidiId)));
}

}  // namespace
