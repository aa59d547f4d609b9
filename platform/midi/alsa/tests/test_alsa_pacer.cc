// The ALSA client's output pacer on a recording sink and the tree's clock at
// the test time scale: the pieces a SysEx goes in, the clock time each goes
// out, the completion on the loop, a close mid-way, sends queued behind one
// another, short messages that must not overtake a SysEx to their
// destination, each destination's own wire, and a full or failing output.
#include "QvAlsaOutputPacer.h"

#include "QvAlsaMidiCodec.h"
#include "QvClockScale.h"
#include "QvRunLoopThread.h"
#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kPiece = 256;
constexpr std::uint32_t kBurst = 1024;
constexpr std::uint32_t kRate = 3125;
constexpr QvAlsaRoute kPaced{1, {20, 0}, true};
constexpr QvAlsaRoute kUnpaced{1, {20, 0}, false};
// Loose: how late a piece may go after its due time on a busy machine.
constexpr u64 kLateMs = 30000;

// The earliest clock time, after the send began, at which a paced piece
// ending at that many bytes of the send may go: once what was sent before
// it, leaving at the wire rate, and the piece fit the burst.
u64 EarliestMs(std::uint64_t bytesThroughPiece)
{
    return bytesThroughPiece <= kBurst ? 0 : (bytesThroughPiece - kBurst) * 1000 / kRate;
}

Bytes Pattern(std::size_t size)
{
    Bytes bytes(size);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{0x11});
    return bytes;
}

// Records what the pacer writes, when and on which thread, and answers as
// told: attempts by index (0 is the first attempt) may find the output full or
// fail, and the output may stay full for a while at a given write.
class RecordingSink : public QvAlsaOutputPacer::Sink {
public:
    struct Write {
        int port;
        Bytes bytes;  // empty for a drain
        u64 clockMs;
        std::thread::id thread;
    };

    long WritePiece(const QvAlsaRoute& route, const std::uint8_t* data, std::uint32_t length) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        const std::size_t index = attempts++;
        if (const auto answer = answers.find(index); answer != answers.end())
            return answer->second;
        if (Refused())
            return -EAGAIN;
        writes.push_back({route.port, Bytes(data, data + length), QvClock::NowMs(), std::this_thread::get_id()});
        return 0;
    }
    long Drain() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (Refused())
            return -EAGAIN;
        writes.push_back({-1, {}, QvClock::NowMs(), std::this_thread::get_id()});
        return 0;
    }
    // A short message's write, recorded in the same order as the pieces.
    QvAlsaOutputPacer::Message Message(int port, Bytes bytes)
    {
        return [this, port, bytes] {
            std::lock_guard<std::mutex> lock(mutex);
            if (Refused())
                return long{-EAGAIN};
            writes.push_back({port, bytes, QvClock::NowMs(), std::this_thread::get_id()});
            return 0L;
        };
    }
    void Answer(std::size_t attempt, long answer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        answers[attempt] = answer;
    }
    // The piece, drain or message that would be the write of that index (counting
    // those recorded so far) finds the output full for forMs clock
    // milliseconds from its first try.
    void Refuse(std::size_t write, u64 forMs)
    {
        std::lock_guard<std::mutex> lock(mutex);
        refusals[write] = {forMs, 0};
    }
    // Every refusal ends.
    void Free()
    {
        std::lock_guard<std::mutex> lock(mutex);
        refusals.clear();
    }
    std::vector<Write> Writes()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes;
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return writes.size();
    }

private:
    struct Refusal {
        u64 forMs;
        u64 sinceMs;  // 0 until its first try
    };

    // Under mutex.
    bool Refused()
    {
        const auto refusal = refusals.find(writes.size());
        if (refusal == refusals.end())
            return false;
        const u64 nowMs = QvClock::NowMs();
        if (refusal->second.sinceMs == 0)
            refusal->second.sinceMs = nowMs;
        return nowMs - refusal->second.sinceMs < refusal->second.forMs;
    }

    std::mutex mutex;
    std::size_t attempts = 0;
    std::map<std::size_t, long> answers;
    std::map<std::size_t, Refusal> refusals;
    std::vector<Write> writes;
};

// One SysEx request and its completions.
class Send {
public:
    explicit Send(Bytes bytesIn) : bytes(std::move(bytesIn))
    {
        request.data = bytes.data();
        request.bytesToSend = std::uint32_t(bytes.size());
        request.completionProc = &Done;
        request.completionContext = this;
    }
    Send(const Send&) = delete;
    Send& operator=(const Send&) = delete;

    bool WaitCompleted() { return QvWaitUntil([this] { return Completions() > 0; }); }
    int Completions()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return completions;
    }
    std::thread::id Thread()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return thread;
    }
    u64 CompletedMs()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return completedMs;
    }

    const Bytes bytes;
    QvMidiSysExRequest request;

private:
    static void Done(QvMidiSysExRequest* request)
    {
        auto* self = static_cast<Send*>(request->completionContext);
        std::lock_guard<std::mutex> lock(self->mutex);
        ++self->completions;
        self->thread = std::this_thread::get_id();
        self->completedMs = QvClock::NowMs();
    }

    std::mutex mutex;
    int completions = 0;
    std::thread::id thread;
    u64 completedMs = 0;
};

Bytes Joined(const std::vector<RecordingSink::Write>& writes, int port)
{
    Bytes joined;
    for (const auto& write : writes) {
        if (write.port == port)
            joined.insert(joined.end(), write.bytes.begin(), write.bytes.end());
    }
    return joined;
}

class AlsaPacerTest : public QvClockScaleTest {
protected:
    std::unique_ptr<QvAlsaOutputPacer> MakePacer()
    {
        QvAlsaOutputPacer::Pace pace;
        pace.pieceBytes = kPiece;
        pace.burstBytes = kBurst;
        pace.bytesPerSecond = kRate;
        return std::make_unique<QvAlsaOutputPacer>(sink, QvMidiPlatform::Clock{&QvClock::NowMs, &QvClock::GetTimeScale},
                                                   loop.Loop(), pace);
    }

    QvRunLoopThread loop;
    RecordingSink sink;
};

TEST_F(AlsaPacerTest, SysExGoesInPiecesAtTheWireRateAfterABurst)
{
    struct Case {
        const char* name;
        std::size_t size;
        bool paced;
        std::size_t piecesAtOnce;  // written on the sender's thread before SendSysEx returns
    };
    const Case cases[] = {
        {"one short piece", 6, true, 1},
        {"exactly the burst", kBurst, true, 4},
        {"one byte past the burst", kBurst + 1, true, 4},
        {"a long send", 3000, true, 4},
        {"a software port takes it all at once", 3000, false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink fresh;
        QvAlsaOutputPacer::Pace pace;
        QvAlsaOutputPacer pacer(fresh, {&QvClock::NowMs, &QvClock::GetTimeScale}, loop.Loop(), pace);
        Send send(Pattern(c.size));
        const u64 startMs = QvClock::NowMs();
        ASSERT_EQ(pacer.SendSysEx(c.paced ? kPaced : kUnpaced, &send.request), kQvMidiOK);
        ASSERT_TRUE(send.WaitCompleted());

        const std::vector<RecordingSink::Write> writes = fresh.Writes();
        ASSERT_FALSE(writes.empty());
        EXPECT_EQ(writes.back().port, -1) << "drained after the last piece";
        EXPECT_EQ(Joined(writes, kPaced.port), send.bytes) << "reassembled in order";
        std::uint64_t through = 0;
        for (std::size_t i = 0; i + 1 < writes.size(); ++i) {
            const std::size_t expectedLength = std::min<std::size_t>(kPiece, c.size - through);
            EXPECT_EQ(writes[i].bytes.size(), expectedLength) << "piece " << i;
            through += writes[i].bytes.size();
            const u64 earliest = c.paced ? EarliestMs(through) : 0;
            EXPECT_GE(writes[i].clockMs - startMs, earliest) << "piece " << i;
            EXPECT_LE(writes[i].clockMs - startMs, earliest + kLateMs) << "piece " << i;
            if (i < c.piecesAtOnce) {
                EXPECT_EQ(writes[i].thread, std::this_thread::get_id()) << "piece " << i << " goes at once";
            }
        }
        EXPECT_EQ(send.Thread(), loop.Id());
        EXPECT_TRUE(send.request.complete);
        EXPECT_EQ(send.request.bytesToSend, 0u);
        EXPECT_GE(send.CompletedMs(), writes.back().clockMs);
        ASSERT_TRUE(loop.RunAndWait([] {}));  // anything left on the loop has run
        EXPECT_EQ(send.Completions(), 1);
    }
}

TEST_F(AlsaPacerTest, CloseMidwayCompletesTheSendAsNotSentAndWritesNoMore)
{
    auto pacer = MakePacer();
    Send send(Pattern(60000));
    Send queued(Pattern(10));
    ASSERT_EQ(pacer->SendSysEx(kPaced, &send.request), kQvMidiOK);
    ASSERT_EQ(pacer->SendSysEx(kPaced, &queued.request), kQvMidiOK);
    pacer->Close();
    EXPECT_EQ(send.Completions(), 1);
    EXPECT_EQ(queued.Completions(), 1);
    EXPECT_FALSE(send.request.complete);
    EXPECT_EQ(send.request.bytesToSend, 60000u) << "nothing claims to be sent";
    EXPECT_EQ(pacer->SendSysEx(kPaced, &queued.request), kQvMidiErrSendFailed);
    // A timer armed before the close must not write on: the next piece was
    // due within a burst's wire time of the burst.
    const std::size_t written = sink.Count();
    EXPECT_LT(written, 60000u / kPiece);
    const u64 pastNextPieceMs = QvClock::NowMs() + kBurst * 1000 / kRate + 1;
    ASSERT_TRUE(QvWaitUntil([&] { return QvClock::NowMs() > pastNextPieceMs; }));
    ASSERT_TRUE(loop.RunAndWait([] {}));
    EXPECT_EQ(sink.Count(), written);
    pacer.reset();  // waits for a timer call in progress
    EXPECT_EQ(sink.Count(), written);
    EXPECT_EQ(send.Completions(), 1);
}

TEST_F(AlsaPacerTest, SendsAndMessagesToADestinationWaitForTheSysExBeforeThem)
{
    auto pacer = MakePacer();
    Send first(Pattern(2000));
    Send second(Pattern(300));
    constexpr int kOtherPort = 2;  // records the other destination's message apart
    const u64 startMs = QvClock::NowMs();
    ASSERT_EQ(pacer->SendSysEx(kPaced, &first.request), kQvMidiOK);
    ASSERT_EQ(pacer->SendSysEx(kPaced, &second.request), kQvMidiOK);
    // From another port of ours, as the out ports of a client send, but to the same destination.
    ASSERT_EQ(pacer->SendMessage(kPaced.destination, sink.Message(kPaced.port, {0x90, 0x40, 0x7F})), kQvMidiOK);
    ASSERT_EQ(pacer->SendMessage({21, 0}, sink.Message(kOtherPort, {0xF8})), kQvMidiOK);
    EXPECT_EQ(Joined(sink.Writes(), kOtherPort), Bytes{0xF8}) << "another destination's message goes at once";
    ASSERT_TRUE(second.WaitCompleted());
    ASSERT_TRUE(QvWaitUntil([&] { return Joined(sink.Writes(), kPaced.port).size() == 2303; }));

    Bytes expected = first.bytes;
    expected.insert(expected.end(), second.bytes.begin(), second.bytes.end());
    expected.insert(expected.end(), {0x90, 0x40, 0x7F});
    EXPECT_EQ(Joined(sink.Writes(), kPaced.port), expected) << "in the order sent";
    EXPECT_EQ(first.Completions(), 1);
    EXPECT_LE(first.CompletedMs(), second.CompletedMs());
    // The second send was paced on from where the first left the wire.
    const std::vector<RecordingSink::Write> writes = sink.Writes();
    const auto lastPiece = std::find_if(writes.rbegin(), writes.rend(),
                                        [](const RecordingSink::Write& w) { return w.bytes.size() == 300 - kPiece; });
    ASSERT_NE(lastPiece, writes.rend());
    EXPECT_GE(lastPiece->clockMs - startMs, EarliestMs(2300));

    // Once nothing is queued, a message goes at once again.
    const std::size_t before = sink.Count();
    ASSERT_EQ(pacer->SendMessage(kPaced.destination, sink.Message(kPaced.port, {0xFE})), kQvMidiOK);
    EXPECT_EQ(sink.Count(), before + 1);
}

TEST_F(AlsaPacerTest, EachDestinationHasItsOwnWire)
{
    // A slow wire: the first destination's burst keeps it busy for ten clock
    // seconds, and a shared wire would hold the next piece back for seconds.
    QvAlsaOutputPacer::Pace slowWire;
    slowWire.bytesPerSecond = 100;
    QvAlsaOutputPacer pacer(sink, {&QvClock::NowMs, &QvClock::GetTimeScale}, loop.Loop(), slowWire);
    Send toFirst(Pattern(slowWire.burstBytes));
    ASSERT_EQ(pacer.SendSysEx(kPaced, &toFirst.request), kQvMidiOK);
    ASSERT_TRUE(toFirst.WaitCompleted());
    constexpr QvAlsaRoute kToOther{3, {21, 0}, true};
    Send toOther(Pattern(slowWire.burstBytes));
    ASSERT_EQ(pacer.SendSysEx(kToOther, &toOther.request), kQvMidiOK);
    EXPECT_EQ(Joined(sink.Writes(), kToOther.port), toOther.bytes) << "the whole burst went at once";
    ASSERT_TRUE(toOther.WaitCompleted());
    EXPECT_TRUE(toOther.request.complete);
}

TEST_F(AlsaPacerTest, AnOutputFullTooLongGivesUpTheFrontOfTheQueue)
{
    constexpr u64 kGiveUpMs = QvAlsaOutputPacer::kFullGiveUpMs;
    constexpr u64 kTooLongMs = kGiveUpMs * 3 / 2;
    constexpr u64 kShortOfItMs = kGiveUpMs * 3 / 5;
    constexpr std::size_t kFirstSize = 1600;  // seven pieces, writes 0 to 6; its drain is write 7
    struct Case {
        const char* name;
        std::vector<std::pair<std::size_t, u64>> refusals;  // write index, clock ms full
        bool messageBetween;                                // a short message queued behind the first send
        bool firstSent;
        std::size_t firstBytesOut;
        u64 firstDoneAfterMs;
        u64 laterDoneAfterMs;
    };
    const Case cases[] = {
        {"a piece full too long", {{5, kTooLongMs}}, false, false, 5 * kPiece, kGiveUpMs, kTooLongMs},
        {"the drain full too long", {{7, kTooLongMs}}, false, false, kFirstSize, kGiveUpMs, kTooLongMs},
        {"a queued message full too long is dropped", {{8, kTooLongMs}}, true, true, kFirstSize, 0, kTooLongMs},
        {"full twice with a piece written between",
         {{5, kShortOfItMs}, {6, kShortOfItMs}},
         false,
         true,
         kFirstSize,
         2 * kShortOfItMs,
         2 * kShortOfItMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink full;
        QvAlsaOutputPacer pacer(full, {&QvClock::NowMs, &QvClock::GetTimeScale}, loop.Loop(), {});
        for (const auto& [write, forMs] : c.refusals)
            full.Refuse(write, forMs);
        Send first(Pattern(kFirstSize));
        Send later(Pattern(10));
        const u64 startMs = QvClock::NowMs();
        ASSERT_EQ(pacer.SendSysEx(kPaced, &first.request), kQvMidiOK);
        if (c.messageBetween) {
            ASSERT_EQ(pacer.SendMessage(kPaced.destination, full.Message(kPaced.port, {0x90, 0x40, 0x7F})), kQvMidiOK);
        }
        ASSERT_EQ(pacer.SendSysEx(kPaced, &later.request), kQvMidiOK);

        ASSERT_TRUE(first.WaitCompleted());
        EXPECT_EQ(first.request.complete, c.firstSent);
        EXPECT_GE(first.CompletedMs() - startMs, c.firstDoneAfterMs);
        EXPECT_LE(first.CompletedMs() - startMs, c.firstDoneAfterMs + kLateMs);
        ASSERT_TRUE(later.WaitCompleted()) << "the queue moved on";
        EXPECT_TRUE(later.request.complete);
        EXPECT_GE(later.CompletedMs() - startMs, c.laterDoneAfterMs);

        Bytes expected(first.bytes.begin(), first.bytes.begin() + std::ptrdiff_t(c.firstBytesOut));
        expected.insert(expected.end(), later.bytes.begin(), later.bytes.end());
        EXPECT_EQ(Joined(full.Writes(), kPaced.port), expected);
    }
}

TEST_F(AlsaPacerTest, AFullOrFailingOutput)
{
    struct Case {
        const char* name;
        std::size_t attempt;  // the write that answers
        long answer;
        QvMidiResult sendResult;
        int completions;
        bool sent;
    };
    const Case cases[] = {
        {"full for the first piece: busy, nothing queued", 0, -EAGAIN, kQvMidiStatusBusy, 0, false},
        {"the destination gone at the first piece", 0, -ENOENT, kQvMidiErrInvalidRef, 0, false},
        {"full midway: tried again, nothing lost", 5, -EAGAIN, kQvMidiOK, 1, true},
        {"failing midway: completes as not sent", 5, -EIO, kQvMidiOK, 1, false},
        {"failing within the first burst: completes as not sent", 2, -EIO, kQvMidiOK, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink failing;
        QvAlsaOutputPacer pacer(failing, {&QvClock::NowMs, &QvClock::GetTimeScale}, loop.Loop(), {});
        failing.Answer(c.attempt, c.answer);
        Send send(Pattern(1600));
        ASSERT_EQ(pacer.SendSysEx(kPaced, &send.request), c.sendResult);
        if (c.completions > 0) {
            ASSERT_TRUE(send.WaitCompleted());
        }
        ASSERT_TRUE(loop.RunAndWait([] {}));
        EXPECT_EQ(send.Completions(), c.completions);
        EXPECT_EQ(send.request.complete, c.sent);
        if (c.sent) {
            EXPECT_EQ(Joined(failing.Writes(), kPaced.port), send.bytes);
        }
        if (c.sendResult == kQvMidiStatusBusy) {
            Send again(Pattern(10));
            ASSERT_EQ(pacer.SendSysEx(kPaced, &again.request), kQvMidiOK) << "the busy send left nothing queued";
            ASSERT_TRUE(again.WaitCompleted());
            EXPECT_TRUE(again.request.complete);
        }
    }
}

}  // namespace
