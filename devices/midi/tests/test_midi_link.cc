/*
 * Exercises QvMIDIDeviceIO between a fake out port and a fake in port: dispatch of incoming
 * messages, sending, device detection, and removal of callbacks during a dispatch. Bytes delivered
 * to the in port pass through the link's SysEx ring to the registered callbacks, which write text
 * lines into a shared, locked Seen. What the link sends is read back as lines from the out port,
 * whose responder can play a device by delivering replies to the in port. Ports must be attached
 * and opened before traffic flows in either direction.
 */
#include "QvMIDIDeviceIO.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvMIDIRecognition.h"
#include "QvWaitUntil.h"
#include "support/QvMIDIFakePorts.h"
#include "support/QvMIDILinkBytes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const QvBytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
// Built from kInquiry during static initialisation, so it has to stay below it; the detection
// table further down relies on both in the same way.
const std::string kInquiryLine = "sysex " + HexBytes(kInquiry);

std::string SentLine(const QvBytes& message) { return "sysex " + HexBytes(message); }

// The guitar link messages as the out port logs them.
std::string Link(u8 command, u8 value) { return SentLine(MakerMessage({0x03, command, value})); }

// An identity reply of device id (family << 16 | model) with raw version
// bytes and a letter position.
QvBytes Reply(u32 id, u8 major, u8 minor, u8 patch, u8 letter = 0)
{
    // Only the low byte of each half of the id is used: 0x30005 gives family bytes 03 00 and model
    // bytes 05 00.
    return IdentityReply({u8(id >> 16), 0, u8(id), 0, letter, {major, minor, patch}});
}

std::string RecordText(const _QvMIDI_DEVICE& record)
{
    // The fields are kind, device id, version and update mode, for example "10C/30005 02030000 0".
    char text[48];
    std::snprintf(text, sizeof text, "%X/%X %08X %u", record.kind, record.deviceId, record.version,
                  record.updateMode);
    return text;
}

Lines DetectedRecords(const QvMIDIDeviceIO& link)
{
    Lines lines;
    for (u32 i = 0; i < link.GetNumDetectedDevices(); ++i)
        lines.push_back(RecordText(link.GetNthDetectedDevice(i)));
    return lines;
}

// What callbacks saw, as lines, from any thread.
struct Seen {
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> hold(mutex);
        lines.push_back(line);
    }
    Lines Get()
    {
        // Returns a copy, so a test compares the lines without holding the lock against a callback
        // that is still adding.
        std::lock_guard<std::mutex> hold(mutex);
        return lines;
    }
    std::mutex mutex;
    Lines lines;
};

// A SysEx callback that writes "<name> <key>/<id> <message>", reading the
// message through the link as callbacks do.
struct SysExRecorder {
    static bool Call(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length)
    {
        auto* self = static_cast<SysExRecorder*>(context);
        QvBytes message(length);
        // The packet argument is a handle that the link turns into bytes. Asking for length bytes
        // must yield exactly that many; a call with length 0 passes with an empty message.
        EXPECT_EQ(io->SyxBuf_GetPacket(packet, message.data(), length), length);
        char head[40];
        std::snprintf(head, sizeof head, "%s %X/%X ", self->name, key, id);
        self->seen->Add(head + HexBytes(message));
        return self->answer;
    }
    const char* name;
    Seen* seen;
    // What the callback returns to the link, that is, whether it claims to have handled the
    // message.
    bool answer = true;
};

bool RecordAppEvent(void* context, QvMIDIDeviceIO::eAPPEVENT event, i32 a1, i32 a2, i32 a3, float, float, float,
                    void*, QvStringEx*, QvStringEx*, QvStringEx*, bool flag)
{
    char text[64];
    // The arguments are printed in hexadecimal and the event number in decimal. The floats, the
    // pointer and the strings are left out, so no test here checks them.
    std::snprintf(text, sizeof text, "app %u %X %X %X %d", u32(event), u32(a1), u32(a2), u32(a3), flag ? 1 : 0);
    static_cast<Seen*>(context)->Add(text);
    return true;
}

bool RecordEvent(void* context, const _QvMIDIEvent& event)
{
    const u8 bytes[] = {event.status, event.data1, event.data2};
    static_cast<Seen*>(context)->Add("event " + HexBytes(bytes, 3));
    return true;
}

// Ports first: the link closes them when it goes.
class LinkTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(link.AttachIOPorts(&out, &in), kQvOK);
        ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    }

    // The device behind the fake ports: the replies it gives to each inquiry
    // in turn (none once the list is used up).
    void Answer(std::vector<std::vector<QvBytes>> perInquiry)
    {
        // The counter lives inside the mutable lambda and keeps its value from one sent message to
        // the next. Messages other than the inquiry, such as the guitar link commands, are neither
        // answered nor counted. An empty inner list means silence to that one inquiry: {{},
        // {reply}} ignores the first and answers the second.
        out.responder = [this, perInquiry, inquiries = size_t(0)](const QvBytes& sent) mutable {
            if (sent != kInquiry)
                return;
            if (inquiries < perInquiry.size()) {
                for (const QvBytes& reply : perInquiry[inquiries])
                    EXPECT_EQ(in.Deliver(reply), kQvOK);
            }
            ++inquiries;
        };
    }

    FakeMIDIOutPort out;
    FakeMIDIInPort in;
    QvMIDIDeviceIO link{kQvMIDISysExRingSize};
    Seen seen;
};

// --- Incoming messages -----------------------------------------------------------------

TEST_F(LinkTest, SysExCallbacksTakeTheMessagesTheirKeysMatch)
{
    SysExRecorder exact{"exact", &seen};
    SysExRecorder family{"family", &seen};
    SysExRecorder any{"any", &seen};
    SysExRecorder guitar{"guitar", &seen};
    link.RegisterSysExCallback(0x30005, 0x21, SysExRecorder::Call, &exact);
    // 7F in the low half stands for any model of the family, so this entry also takes messages
    // whose key is 30005.
    link.RegisterSysExCallback(0x3007F, kQvMIDIAnyKey, SysExRecorder::Call, &family);
    link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, SysExRecorder::Call, &any);
    link.RegisterSysExCallback(0x70005, 0x18, SysExRecorder::Call, &guitar);

    // The key is the family and model, the id is the command. Here 03 21 05 gives key 30005 and id
    // 21.
    const QvBytes model5 = MakerMessage({0x03, 0x21, 0x05, 0x11});
    // This command names no model, so its 01 stays out of the key, which becomes 3007F with id F.
    // The entry for 30005 therefore does not match.
    const QvBytes linkOn = MakerMessage({0x03, 0x0F, 0x01});
    // For family 07 the model comes before the command: 07 05 18 gives key 70005 and id 18.
    const QvBytes toGuitar = MakerMessage({0x07, 0x05, 0x18, 0x22});
    // A different manufacturer id keeps this message from every callback, even the one registered
    // for any key.
    const QvBytes otherMaker = {0xF0, 0x00, 0x20, 0x33, 0x03, 0x21, 0x05, 0xF7};
    // One piece per platform packet, cut anywhere, clock bytes among them.
    EXPECT_EQ(in.Deliver({model5.begin(), model5.begin() + 3}), kQvOK);
    in.DeliverEvent({0xF8});
    EXPECT_EQ(in.Deliver({model5.begin() + 3, model5.end()}), kQvOK);
    EXPECT_EQ(in.Deliver(linkOn), kQvOK);
    EXPECT_EQ(in.Deliver(otherMaker), kQvOK);
    QvBytes clocked = toGuitar;
    clocked.insert(clocked.begin() + 5, 0xF8);
    EXPECT_EQ(in.Deliver(clocked), kQvOK);

    // Within one message the callbacks run in the order they were registered, which is why
    // "guitar" follows "any". The clock bytes delivered inside two of the messages do not show up
    // in their bytes.
    EXPECT_EQ(seen.Get(), (Lines{
                              "exact 30005/21 " + HexBytes(model5),
                              "family 30005/21 " + HexBytes(model5),
                              "any 30005/21 " + HexBytes(model5),
                              "family 3007F/F " + HexBytes(linkOn),
                              "any 3007F/F " + HexBytes(linkOn),
                              "any 70005/18 " + HexBytes(toGuitar),
                              "guitar 70005/18 " + HexBytes(toGuitar),
                          }));
}

TEST_F(LinkTest, HandledWhenAnyMatchingCallbackSaysSo)
{
    SysExRecorder no{"no", &seen, false};
    SysExRecorder yes{"yes", &seen, true};
    link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, SysExRecorder::Call, &no);
    // Called directly with packet 0 and length 0, so the dispatch is tested with nothing in the
    // ring; the recorder then reads zero bytes.
    EXPECT_FALSE(link.HandleSysexPacket(0x30005, 0x21, 0, 0));
    link.RegisterSysExCallback(0x30005, kQvMIDIAnyKey, SysExRecorder::Call, &yes);
    EXPECT_TRUE(link.HandleSysexPacket(0x30005, 0x21, 0, 0));
    // Three lines come from two calls: "no" runs in both, "yes" only in the second.
    EXPECT_EQ(seen.Get().size(), 3u) << "every matching callback runs";
}

bool OtherCallback(QvMIDIDeviceIO* io, void* context, u32 key, u32 id, u32 packet, u32 length)
{
    // Does the same work under a different function address. Entries are removed by function, so
    // this one stays when SysExRecorder::Call is taken off.
    return SysExRecorder::Call(io, context, key, id, packet, length);
}

TEST_F(LinkTest, UnregisteringWithAnyKeyRemovesEveryRegistration)
{
    SysExRecorder first{"first", &seen};
    SysExRecorder second{"second", &seen};
    SysExRecorder other{"other", &seen};
    link.RegisterSysExCallback(0x30005, 0x21, SysExRecorder::Call, &first);
    link.RegisterSysExCallback(0x30005, 0x22, SysExRecorder::Call, &second);
    link.RegisterSysExCallback(0x30005, 0x21, OtherCallback, &other);
    const QvBytes command21 = MakerMessage({0x03, 0x21, 0x05});

    // With a specific key, the function, key and id together select the entry: "second" goes,
    // while "first" stays although it shares the function.
    link.UnRegisterSysExCallback(SysExRecorder::Call, 0x30005, 0x22);
    EXPECT_EQ(in.Deliver(command21), kQvOK);
    EXPECT_EQ(seen.Get(), (Lines{"first 30005/21 " + HexBytes(command21), "other 30005/21 " + HexBytes(command21)}));

    // With the any key the id plays no part: passing 0 still removes the entry registered for id
    // 21.
    link.UnRegisterSysExCallback(SysExRecorder::Call, kQvMIDIAnyKey, 0);
    EXPECT_EQ(in.Deliver(command21), kQvOK);
    EXPECT_EQ(seen.Get().size(), 3u);
    EXPECT_EQ(seen.Get().back(), "other 30005/21 " + HexBytes(command21));
}

TEST_F(LinkTest, OverflowEmptiesTheRingAndTellsTheOwner)
{
    FakeMIDIOutPort smallOut;
    FakeMIDIInPort smallIn;
    // Declared after its ports so that it is destroyed before them. A ring of 64 bytes cannot take
    // the message built from 70 data bytes.
    QvMIDIDeviceIO small(64);
    ASSERT_EQ(small.AttachIOPorts(&smallOut, &smallIn), kQvOK);
    ASSERT_EQ(small.OpenIOPorts(), kQvOK);
    SysExRecorder any{"any", &seen};
    small.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, SysExRecorder::Call, &any);
    small.RegisterAppEventCallback(RecordAppEvent, &seen);

    const QvBytes first = MakerMessage({0x03, 0x21, 0x05});
    QvBytes piece = first;
    const QvBytes large = MakerMessage(QvBytes(70, 0x11));
    piece.insert(piece.end(), large.begin(), large.end());
    // Both messages arrive as one piece. The first is small enough to fit by itself, but the
    // overflow discards the piece as a whole, so it is not dispatched either, and the owner hears
    // app event 1.
    EXPECT_EQ(smallIn.Deliver(piece), kQvMIDIErrSysExOverflow);
    EXPECT_EQ(seen.Get(), (Lines{"app 1 0 0 0 0"})) << "nothing of the piece is dispatched";

    const QvBytes next = MakerMessage({0x03, 0x22, 0x05});
    EXPECT_EQ(smallIn.Deliver(next), kQvOK);
    // The ring works again after the overflow. Command 22 does not put its 05 into the key, unlike
    // command 21, so the key is 3007F.
    EXPECT_EQ(seen.Get().back(), "any 3007F/22 " + HexBytes(next));
}

TEST_F(LinkTest, IdentityRepliesAreCollectedAndAnnounced)
{
    link.RegisterAppEventCallback(RecordAppEvent, &seen);
    SysExRecorder any{"any", &seen};
    link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, SysExRecorder::Call, &any);
    EXPECT_EQ(in.Deliver(Reply(0x30005, 2, 0, 3, 2)), kQvOK);
    // The arguments are kind, device id and version. Version 2.0.3 with letter 2 becomes 02030062:
    // the major byte, minor and patch in one byte as two half-bytes, a zero byte, then 62, the
    // ASCII letter b. The leading zero is lost in the plain %X format.
    EXPECT_EQ(seen.Get(), (Lines{"app 2 10C 30005 2030062 1"})) << "identity replies reach no SysEx callback";
}

TEST_F(LinkTest, MIDIEventsReachEveryEventCallback)
{
    Seen other;
    link.RegisterMIDIEventCallback(RecordEvent, &seen);
    // The lambda forwards to RecordEvent but is a separate function, so unregistering RecordEvent
    // below removes only the entry that writes to seen.
    link.RegisterMIDIEventCallback(
        [](void* context, const _QvMIDIEvent& event) { return RecordEvent(context, event); }, &other);
    in.DeliverEvent({0x90, 0x3C, 0x40});
    in.DeliverEvent({0xFE});
    link.UnRegisterMIDIEventCallback(RecordEvent);
    in.DeliverEvent({0xF8});
    EXPECT_EQ(seen.Get(), (Lines{"event 90 3C 40", "event FE 00 00"}));
    EXPECT_EQ(other.Get(), (Lines{"event 90 3C 40", "event FE 00 00", "event F8 00 00"}));
}

TEST_F(LinkTest, NothingArrivesWhileClosed)
{
    SysExRecorder any{"any", &seen};
    link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, SysExRecorder::Call, &any);
    ASSERT_EQ(link.CloseIOPorts(), kQvOK);
    // The link is called directly here, past the fake in port. Input while closed is dropped
    // without being reported as an error.
    EXPECT_EQ(link.ProcSysexMessage(&in, kInquiry.data(), u32(kInquiry.size())), kQvOK);
    EXPECT_EQ(link.SyxBuf_GetPacket(0, nullptr, 0), 0u);
    EXPECT_TRUE(seen.Get().empty());
}

// --- Sending -----------------------------------------------------------------------------

struct BusyCase {
    const char* name;
    u32 timeoutMs;
    // How many times the out port answers busy before it accepts the message.
    u32 busyAnswers;
    QvResult expected;
    u32 sleeps;  // the 10 ms pauses between tries
};

std::ostream& operator<<(std::ostream& out, const BusyCase& c) { return out << c.name; }

// With a budget of 100 ms, tries fall at 0, 10 and so on up to 90 ms: ten tries with nine pauses,
// since a tenth pause would use up the budget. A budget of 5 ms is shorter than one pause, so a
// single try is made. Both 0 and 0x80000000 must outlast 500 busy answers, which take at least
// 5000 ms.
const BusyCase kBusyCases[] = {
    {"NotBusy", 100, 0, kQvOK, 0},
    {"BusyThenSent", 100, 3, kQvOK, 3},
    {"BudgetSpent", 100, 50, kQvMIDIErrTimeout, 9},
    {"BudgetBelowOneRetry", 5, 50, kQvMIDIErrTimeout, 0},
    {"ZeroRetriesWithoutLimit", 0, 500, kQvOK, 500},
    {"TopBitCountsAsLongest", 0x80000000, 500, kQvOK, 500},
};

class SendSysExTable : public ::testing::TestWithParam<BusyCase> {
    QvScopedTimeScale timeScale;
};

TEST_P(SendSysExTable, RetriesABusyPortEveryTenMilliseconds)
{
    const BusyCase& c = GetParam();
    FakeMIDIOutPort out;
    FakeMIDIInPort in;
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    ASSERT_EQ(link.AttachIOPorts(&out, &in), kQvOK);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    out.busyAnswers = c.busyAnswers;
    // The counter belongs to the calling thread and keeps running, so only the difference counts.
    // The test thus also requires that the pauses happen on the thread that sends.
    const u64 sleepsBefore = QvClock::SleepsOnThisThread();
    const QvStopwatch watch;
    EXPECT_EQ(link.SendSysexMessage(kInquiry.data(), u32(kInquiry.size()), c.timeoutMs), c.expected);
    EXPECT_EQ(QvClock::SleepsOnThisThread() - sleepsBefore, c.sleeps);
    // Only a lower bound is checked, because a loaded machine may sleep longer than asked.
    EXPECT_GE(watch.ClockMs(), u64(c.sleeps) * 10);
    EXPECT_EQ(out.Lines().size(), c.expected == kQvOK ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SendSysExTable, ::testing::ValuesIn(kBusyCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, SendingNeedsAnOpenOutPort)
{
    EXPECT_EQ(link.SendMIDIEvent({0x90, 0x3C, 0x40}), kQvOK);
    EXPECT_EQ(out.Lines(), (Lines{"event 90 3C 40"}));
    out.sendResult = kQvMIDIErrSendFailed;
    // A failure other than busy is returned as the port gave it, not turned into a timeout.
    EXPECT_EQ(link.SendSysexMessage(kInquiry.data(), u32(kInquiry.size()), 100), kQvMIDIErrSendFailed);
    ASSERT_EQ(link.CloseIOPorts(), kQvOK);
    EXPECT_EQ(link.SendSysexMessage(kInquiry.data(), u32(kInquiry.size()), 100), kQvMIDIErrPortsUnavailable);
    EXPECT_EQ(link.SendMIDIEvent({0x90, 0x3C, 0x40}), kQvMIDIErrPortsUnavailable);
    EXPECT_EQ(link.DetectConnectedDevices(100), kQvMIDIErrPortsUnavailable);
    // Attaching accepts a missing port; the error comes only when the ports are opened.
    ASSERT_EQ(link.AttachIOPorts(nullptr, &in), kQvOK);
    EXPECT_EQ(link.OpenIOPorts(), kQvMIDIErrPortNotFound);
    ASSERT_EQ(link.AttachIOPorts(&out, nullptr), kQvOK);
    EXPECT_EQ(link.OpenIOPorts(), kQvMIDIErrPortNotFound);
    out.openResult = kQvMIDIErrOpenFailed;
    ASSERT_EQ(link.AttachIOPorts(&out, &in), kQvOK);
    EXPECT_EQ(link.OpenIOPorts(), kQvMIDIErrOpenFailed);
}

// --- Detection -----------------------------------------------------------------------

struct DetectCase {
    const char* name;
    u32 outFlags;
    // The outer list follows the inquiries in order, the inner one holds the replies to that
    // inquiry.
    std::vector<std::vector<QvBytes>> repliesPerInquiry;
    QvResult expected;
    Lines sent;
    Lines records;
};

std::ostream& operator<<(std::ostream& out, const DetectCase& c) { return out << c.name; }

// The flags change detection in two ways. On the maker's USB port a silent first inquiry is
// repeated and an amplifier sets off no link probe; on a foreign port there is no repeat, but the
// probe takes place.
constexpr u32 kForeignPort = kQvMIDIPortFlagPresent;
constexpr u32 kMakersUSBPort = kQvMIDIPortFlagPresent | kQvMIDIPortFlagQvUSB;

// Version 2.1.0 is recorded as 02100000 and 2.0.3 as 02030000. In the cases below the first has a
// guitar link to probe and the second has none.
const QvBytes kAmplifier210 = Reply(0x30000, 2, 1, 0);
const QvBytes kAmplifier203 = Reply(0x30000, 2, 0, 3);
const QvBytes kGuitar = Reply(0x70001, 1, 0, 2, 2);
const QvBytes kOtherAmplifier = Reply(0x30008, 2, 1, 0);

// A probe changes the link, asks again and then undoes the change in reverse order: 0F and 10 on,
// inquiry, 10 and 0F off. A lone guitar works the other way round, and when no amplifier answers,
// the link is not turned back on. An amplifier that replies to both inquiries is recorded once.
// Device 30000 with version zero is recorded as 30003.
const DetectCase kDetectCases[] = {
    {"OneDevice", kForeignPort, {{Reply(0x30005, 2, 0, 3)}}, kQvOK, {kInquiryLine}, {"10C/30005 02030000 0"}},
    {"Silence", kForeignPort, {}, kQvMIDIErrTimeout, {kInquiryLine}, {}},
    {"AmplifierWithLinkProbesForItsGuitar",
     kForeignPort,
     {{kAmplifier210}, {kAmplifier210, kGuitar}},
     kQvOK,
     {kInquiryLine, Link(0x0F, 1), Link(0x10, 1), kInquiryLine, Link(0x10, 0), Link(0x0F, 0)},
     {"10C/30000 02100000 0", "10C/70001 01020062 0"}},
    {"AmplifierWithLinkAndNoGuitar",
     kForeignPort,
     {{kAmplifier210}, {kAmplifier210}},
     kQvOK,
     {kInquiryLine, Link(0x0F, 1), Link(0x10, 1), kInquiryLine, Link(0x10, 0), Link(0x0F, 0)},
     {"10C/30000 02100000 0"}},
    {"AmplifierAt203HasNoLink", kForeignPort, {{kAmplifier203}}, kQvOK, {kInquiryLine}, {"10C/30000 02030000 0"}},
    {"GuitarAloneProbesForItsAmplifier",
     kForeignPort,
     {{kGuitar}, {kOtherAmplifier}},
     kQvOK,
     {kInquiryLine, Link(0x10, 0), Link(0x0F, 0), kInquiryLine, Link(0x0F, 1), Link(0x10, 1)},
     {"10C/70001 01020062 0", "10C/30008 02100000 0"}},
    {"GuitarWithoutAmplifier",
     kForeignPort,
     {{kGuitar}, {}},
     kQvOK,
     {kInquiryLine, Link(0x10, 0), Link(0x0F, 0), kInquiryLine},
     {"10C/70001 01020062 0"}},
    {"AmplifierAndGuitarTogetherNeedNoProbe",
     kForeignPort,
     {{kAmplifier210, kGuitar}},
     kQvOK,
     {kInquiryLine},
     {"10C/30000 02100000 0", "10C/70001 01020062 0"}},
    {"FirstAmplifierReportingZero", kForeignPort, {{Reply(0x30000, 0, 0, 0)}}, kQvOK, {kInquiryLine},
     {"10C/30003 00000000 0"}},
    {"MakersUSBPortAsksAgain", kMakersUSBPort, {{}, {Reply(0x30005, 2, 0, 3)}}, kQvOK, {kInquiryLine, kInquiryLine},
     {"10C/30005 02030000 0"}},
    {"MakersUSBPortSilentTwice", kMakersUSBPort, {}, kQvMIDIErrTimeout, {kInquiryLine, kInquiryLine}, {}},
    {"ForeignPortAsksOnce", kForeignPort, {{}, {Reply(0x30005, 2, 0, 3)}}, kQvMIDIErrTimeout, {kInquiryLine}, {}},
    {"MakersUSBPortNeedsNoProbe", kMakersUSBPort, {{kAmplifier210}}, kQvOK, {kInquiryLine}, {"10C/30000 02100000 0"}},
};

// LinkTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DetectTable : public LinkTest, public ::testing::WithParamInterface<DetectCase> {};

TEST_P(DetectTable, FindsTheDevicesBehindThePorts)
{
    const DetectCase& c = GetParam();
    out.descriptorFlags = c.outFlags;
    // SetUp opened the ports before the flags were set, so they are opened again with the flags in
    // place.
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    Answer(c.repliesPerInquiry);
    link.RegisterAppEventCallback(RecordAppEvent, &seen);
    EXPECT_EQ(link.DetectConnectedDevices(1000), c.expected);
    EXPECT_EQ(out.Lines(), c.sent);
    EXPECT_EQ(DetectedRecords(link), c.records);
    ASSERT_FALSE(seen.Get().empty());
    // App event 0 comes before anything else detection reports, even when no device answers.
    EXPECT_EQ(seen.Get().front(), "app 0 0 0 0 0");
}

INSTANTIATE_TEST_SUITE_P(Cases, DetectTable, ::testing::ValuesIn(kDetectCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, OpeningFollowsUpTheSelectedDevice)
{
    Answer({{kAmplifier210}, {kAmplifier210, kGuitar}});
    ASSERT_EQ(link.DetectConnectedDevices(1000), kQvOK);
    ASSERT_EQ(link.GetNumDetectedDevices(), 2u);
    // Marks where detection's own messages end, so that the comparison covers only what the two
    // opens send.
    const size_t afterDetection = out.Lines().size();

    // Index 1 is the guitar and index 0 the amplifier, in the order detection recorded them.
    link.SetCurSelectedDevice(1);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    link.SetCurSelectedDevice(0);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    const Lines all = out.Lines();
    EXPECT_EQ(Lines(all.begin() + long(afterDetection), all.end()),
              (Lines{Link(0x0F, 1), Link(0x10, 1), Link(0x0F, 0)}))
        << "a guitar behind an amplifier turns the link on; an amplifier turns it off";
}

TEST_F(LinkTest, NoFollowUpForAGuitarWithoutALinkedAmplifier)
{
    Answer({{kAmplifier203, kGuitar}});
    ASSERT_EQ(link.DetectConnectedDevices(1000), kQvOK);
    link.SetCurSelectedDevice(1);
    ASSERT_EQ(link.OpenIOPorts(), kQvOK);
    // Both devices answer the first inquiry, so there is no probe, and an amplifier at 2.0.3 has
    // no link to turn on. The inquiry remains the only message sent, even after the second open.
    EXPECT_EQ(out.Lines(), (Lines{kInquiryLine}));
}

TEST_F(LinkTest, PingAndReDetection)
{
    _QvMIDI_DEVICE found;
    const QvArray<u32> none(8, 8);
    EXPECT_EQ(link.PingForConnectedDevices(none, found, 100), kQvErrInvalidParameter);
    EXPECT_EQ(link.ReDetectCurConnectedDevice(100), kQvErrInvalidParameter) << "nothing selected";
    // An index past the records gives a blank record with device id FFFFFFFF.
    EXPECT_EQ(RecordText(link.GetNthDetectedDevice(5)), "0/FFFFFFFF 00000000 0");

    // One reply list is used by each of the three calls that reach the ports: detection, the ping
    // and the repeated detection.
    Answer({{Reply(0x30005, 2, 0, 3)}, {Reply(0x30006, 1, 0, 0), Reply(0x30005, 2, 0, 3)}, {Reply(0x30006, 1, 0, 0)}});
    ASSERT_EQ(link.DetectConnectedDevices(1000), kQvOK);
    QvArray<u32> ids(8, 8);
    ids.Append(0x30005);
    ids.Append(0x30006);
    EXPECT_EQ(link.PingForConnectedDevices(ids, found, 1000), kQvOK);
    // 30006 replies first, but 30005 stands first in the ids, so 30005 is found.
    EXPECT_EQ(RecordText(found), "10C/30005 02030000 0") << "the list's order decides, not the replies'";
    // Detection left its first record, 30005, selected. Only 30006 answers this time, which does
    // not count for the selected device.
    EXPECT_EQ(link.ReDetectCurConnectedDevice(1000), kQvMIDIErrTimeout) << "the selected device is silent";
    link.SetCurSelectedDevice(1);
    EXPECT_EQ(link.ReDetectCurConnectedDevice(100), kQvErrInvalidParameter) << "an index past the records";
}

// --- Locking -----------------------------------------------------------------------------

// A callback that can hold a dispatch open, and remove entries from inside.
struct Gate {
    // Atomic because one thread sets each flag while another polls it.
    std::atomic<bool> entered{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
};

TEST_F(LinkTest, CallbacksMayUnregisterAndRegisterFromInside)
{
    struct Context {
        QvMIDIDeviceIO* link;
        Seen* seen;
        SysExRecorder later;
    } context{&link, &seen, {"later", &seen}};
    const auto removesItselfAndTheNext = [](QvMIDIDeviceIO* io, void* raw, u32, u32, u32, u32) {
        auto* self = static_cast<Context*>(raw);
        self->seen->Add("self");
        // Removes the entry after this one, not its own, which the test takes off later. A removal
        // made from inside a callback has to return without waiting for the running dispatch,
        // since that dispatch is waiting for this callback.
        io->UnRegisterSysExCallback(OtherCallback, kQvMIDIAnyKey, 0);
        io->RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, SysExRecorder::Call, &self->later);
        return true;
    };
    using Callback = QvMIDIDeviceIO::SysExCallback;
    // Without captures the lambda converts to the plain function pointer that the link takes;
    // keeping the pointer lets the test remove this same entry afterwards.
    const Callback first = removesItselfAndTheNext;
    SysExRecorder next{"next", &seen};
    link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, first, &context);
    link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, OtherCallback, &next);
    const QvBytes message = MakerMessage({0x03, 0x21, 0x05});
    EXPECT_EQ(in.Deliver(message), kQvOK);
    // The entry registered from inside is not called in this dispatch either; it first runs for
    // the second message.
    EXPECT_EQ(seen.Get(), (Lines{"self"})) << "an entry removed during a dispatch is not called again";
    link.UnRegisterSysExCallback(first, kQvMIDIAnyKey, 0);
    EXPECT_EQ(in.Deliver(message), kQvOK);
    EXPECT_EQ(seen.Get(), (Lines{"self", "later 30005/21 " + HexBytes(message)}));
}

TEST_F(LinkTest, RemovalFromAnotherThreadWaitsForTheRunningDispatch)
{
    Gate gate;
    SysExRecorder removed{"removed", &seen};
    const auto holds = [](QvMIDIDeviceIO*, void* raw, u32, u32, u32, u32) {
        auto* gate = static_cast<Gate*>(raw);
        gate->entered = true;
        // The wait is bounded, so a gate that is not opened fails the test instead of blocking the
        // input thread for good.
        EXPECT_TRUE(QvWaitUntil([&] { return gate->release.load(); }, QvClock::GiveUpMs(10000)));
        gate->finished = true;
        return true;
    };
    const QvMIDIDeviceIO::SysExCallback holding = holds;
    link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, holding, &gate);
    link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, OtherCallback, &removed);

    QvBoundedThread input([&] { EXPECT_EQ(in.Deliver(MakerMessage({0x03, 0x21, 0x05})), kQvOK); });
    // The removal may start only once the dispatch is inside the holding callback; otherwise there
    // would be no running dispatch to wait for.
    ASSERT_TRUE(QvWaitUntil([&] { return gate.entered.load(); }, QvClock::GiveUpMs(10000)));
    std::atomic<bool> removing{false};
    std::atomic<bool> finishedWhenRemoved{false};
    QvBoundedThread owner([&] {
        removing = true;
        // This entry comes after the one being held. Removing it now must keep the dispatch from
        // reaching it once the gate opens.
        link.UnRegisterSysExCallback(OtherCallback, kQvMIDIAnyKey, 0);
        link.UnRegisterSysExCallback(holding, kQvMIDIAnyKey, 0);
        // Read right after the second removal returns, so it is true only if that removal waited
        // until the callback had finished.
        finishedWhenRemoved = gate.finished.load();
    });
    ASSERT_TRUE(QvWaitUntil([&] { return removing.load(); }, QvClock::GiveUpMs(10000)));
    // The gate has to open before the joins, because the input thread waits on it and the owner
    // waits for the input thread's dispatch.
    gate.release = true;
    owner.Join();
    input.Join();
    EXPECT_TRUE(finishedWhenRemoved) << "the removal returned while its callback could still run";
    EXPECT_TRUE(seen.Get().empty()) << "an entry removed while its dispatch ran was still called";
}

}  // namespace
