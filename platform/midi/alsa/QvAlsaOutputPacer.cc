/*
 * Sends short messages and SysEx pieces through a Sink, partly on the caller's thread and partly
 * on a run loop woken by a timerfd. SendMessage and SendSysEx write at once where the queue allows
 * and otherwise leave an Item behind; OnTimer then has Pump work from the front until the queue is
 * empty or a step must wait, and that step has armed the timer again. One mutex guards the queue,
 * the closed flag and the wire bookings, and is held across Sink writes so that their order is the
 * queue's. Finished sends are collected under it and completed after its release.
 */
#include "QvAlsaOutputPacer.h"

#include "QvAlsaMidiCodec.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <string>
#include <sys/timerfd.h>
#include <unistd.h>

namespace {

// How long a full output is left before the next try.
constexpr std::uint64_t kFullRetryMs = 10;

}  // namespace

QvAlsaOutputPacer::QvAlsaOutputPacer(Sink& sinkIn, QvMidiPlatform::Clock clockIn, std::shared_ptr<QvRunLoop> loopIn,
                                     Pace paceIn)
    : sink(sinkIn), clock(clockIn), loop(std::move(loopIn)), pace(paceIn)
{
    timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    // Without a timer or its watch, timerWatch stays 0 and SendSysEx refuses, as nothing would
    // carry a queued send on.
    if (timerFd >= 0)
        timerWatch = loop->AddWatch(timerFd, POLLIN, [this](short) { OnTimer(); });
}

QvAlsaOutputPacer::~QvAlsaOutputPacer()
{
    // The watch goes first, so that no OnTimer runs into the closing, and the descriptor last,
    // once the loop no longer polls it.
    loop->RemoveWatch(timerWatch);
    Close();
    if (timerFd >= 0)
        ::close(timerFd);
}

QvMidiResult QvAlsaOutputPacer::SendMessage(QvAlsaAddress destination, Message message)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed)
        return kQvMidiErrSendFailed;
    // Queued messages count as well as SysEx sends, so a later message cannot overtake an earlier
    // one still waiting for the same destination.
    const bool behindSysEx = std::any_of(queue.begin(), queue.end(),
                                         [destination](const Item& item) { return item.destination == destination; });
    if (!behindSysEx)
        return QvAlsaSendResult(message());
    queue.push_back({destination, std::move(message), {}, nullptr, 0, 0});
    return kQvMidiOK;
}

QvMidiResult QvAlsaOutputPacer::SendSysEx(const QvAlsaRoute& route, QvMidiSysExRequest* request)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (closed || timerWatch == 0)
        return kQvMidiErrSendFailed;
    const bool first = queue.empty();
    queue.push_back({route.destination, nullptr, route, request, 0, 0});
    if (!first)
        return kQvMidiOK;  // goes when the sends before it have gone
    const long answer = WriteDuePieces(queue.front());
    if (answer == kWaitingForWire)
        return kQvMidiOK;
    // With nothing written the send can be taken back and the caller told, without a completion.
    // Once a piece is out, a busy answer would make the caller repeat bytes already sent, so the
    // rest is left to the loop.
    if (answer < 0 && queue.front().written == 0) {
        queue.pop_front();
        return answer == -EAGAIN ? kQvMidiStatusBusy : QvAlsaSendResult(answer);
    }
    if (answer < 0 && answer != -EAGAIN)
        queue.front().failure = answer;
    ArmTimer(0);  // the rest, the drain and the completion go on the loop
    return kQvMidiOK;
}

void QvAlsaOutputPacer::Close()
{
    // The queue is emptied in the same locked step that sets closed, so nothing can join it later.
    // The completions run without the lock, because one that calls the pacer again would deadlock
    // on it.
    std::deque<Item> unsent;
    {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        unsent.swap(queue);
    }
    std::vector<Ended> ended;
    for (const Item& item : unsent) {
        if (item.request != nullptr)
            ended.push_back({item.request, item.written, false});
    }
    Complete(ended);
}

long QvAlsaOutputPacer::WriteDuePieces(Item& item)
{
    const std::uint32_t total = item.request->bytesToSend;
    while (item.written < total) {
        // The last piece takes what is left: 600 bytes go as 256, 256 and 88.
        const std::uint32_t length = std::min(pace.pieceBytes, total - item.written);
        const std::uint64_t nowMs = clock.nowMs();
        if (item.route.paced) {
            const std::uint64_t dueMs = DueMs(item.destination, length);
            if (nowMs < dueMs) {
                ArmTimer(dueMs - nowMs);
                return kWaitingForWire;
            }
        }
        const long answer = sink.WritePiece(item.route, item.request->data + item.written, length);
        if (answer < 0)
            return answer;
        item.written += length;
        // A piece that got through restarts the count, so only an unbroken full spell leads to
        // giving up.
        item.fullSinceMs = 0;
        if (item.route.paced)
            BookPaced(item.destination, length, nowMs);
    }
    return 0;
}

void QvAlsaOutputPacer::Pump(std::vector<Ended>& ended)
{
    while (!queue.empty()) {
        Item& item = queue.front();
        long answer = 0;
        if (item.message) {
            answer = item.message();
            // When the wait is over, the answer is still -EAGAIN and falls through to the log and
            // the removal.
            if (answer == -EAGAIN && !GiveUpWhenFull(item))
                return;
            if (answer < 0)
                QvMidiPlatform::Log("ALSA MIDI: a message queued behind a SysEx send could not be sent\n", 2);
            queue.pop_front();
            continue;
        }
        // A failure recorded by SendSysEx stands in for the write, so no further piece follows it
        // and the drain is skipped.
        answer = item.failure < 0 ? item.failure : WriteDuePieces(item);
        if (answer == kWaitingForWire)
            return;
        // If the drain finds the output full, the next round comes back here without writing
        // again, since written already equals the total.
        if (answer >= 0)
            answer = sink.Drain();
        if (answer == -EAGAIN && !GiveUpWhenFull(item))
            return;
        ended.push_back({item.request, item.written, answer >= 0});
        queue.pop_front();
    }
}

bool QvAlsaOutputPacer::GiveUpWhenFull(Item& item)
{
    const std::uint64_t nowMs = clock.nowMs();
    // 0 means "not full", so a clock that reads 0 is stored as 1. Full since 5000, an item is
    // given up at the first try from 35000 on.
    if (item.fullSinceMs == 0)
        item.fullSinceMs = std::max<std::uint64_t>(nowMs, 1);
    else if (nowMs - item.fullSinceMs >= kFullGiveUpMs)
        return true;
    ArmTimer(kFullRetryMs);
    return false;
}

std::uint64_t QvAlsaOutputPacer::WireUs(std::uint32_t length) const
{
    // The product needs 64 bits: from 4295 bytes on it would overflow 32. At 3125 bytes a second
    // one byte takes 320 us and 256 bytes take 81920.
    return (std::uint64_t{length} * 1'000'000 + pace.bytesPerSecond - 1) / pace.bytesPerSecond;
}

std::uint64_t QvAlsaOutputPacer::DueMs(QvAlsaAddress destination, std::uint32_t length) const
{
    const auto booked = wireFreeUs.find(destination);
    if (booked == wireFreeUs.end())
        return 0;
    // The piece may go once the bytes still on their way and it fit the burst.
    const std::uint64_t allowanceUs = WireUs(pace.burstBytes - std::min(length, pace.burstBytes));
    // With the default pace a 256-byte piece has an allowance of 768 bytes, or 245760 us. Four
    // pieces written at 1000 ms book the wire until 1327680 us, so the fifth is due at 1081920 us,
    // rounded up to 1082 ms. A piece longer than the burst has no allowance and waits for an empty
    // wire.
    const std::uint64_t dueUs = booked->second > allowanceUs ? booked->second - allowanceUs : 0;
    return (dueUs + 999) / 1000;
}

void QvAlsaOutputPacer::BookPaced(QvAlsaAddress destination, std::uint32_t length, std::uint64_t nowMs)
{
    std::uint64_t& freeUs = wireFreeUs[destination];
    // An idle wire is booked from now, not from when it fell free, so a pause earns no more than
    // the normal burst.
    freeUs = std::max(freeUs, nowMs * 1000) + WireUs(length);
}

void QvAlsaOutputPacer::ArmTimer(std::uint64_t inMs)
{
    const double scale = clock.timeScale();
    // Clock milliseconds become real nanoseconds: 10 ms at a scale of 0.5 arm 5000000 ns. With no
    // interval set, the timer fires once, and a new call replaces the earlier time.
    auto realNs = static_cast<std::int64_t>(static_cast<double>(inMs) * scale * 1e6);
    realNs = std::max<std::int64_t>(realNs, 1);  // 0 would disarm it
    struct itimerspec when = {};
    when.it_value.tv_sec = static_cast<time_t>(realNs / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(realNs % 1'000'000'000);
    static_cast<void>(::timerfd_settime(timerFd, 0, &when, nullptr));  // a valid descriptor and time cannot fail
}

void QvAlsaOutputPacer::OnTimer()
{
    std::uint64_t expirations = 0;
    // The descriptor does not block, so a timer set anew since the wakeup makes this read fail
    // instead of holding up the loop.
    static_cast<void>(::read(timerFd, &expirations, sizeof expirations));  // only clears the readiness
    std::vector<Ended> ended;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!closed)
            Pump(ended);
    }
    Complete(ended);
}

void QvAlsaOutputPacer::Complete(const std::vector<Ended>& ended)
{
    for (const Ended& end : ended) {
        QvMidiSysExRequest* request = end.request;
        if (end.sent) {
            request->bytesToSend = 0;
            request->complete = true;
        } else {
            QvMidiPlatform::Log("ALSA MIDI: a SysEx send failed after " + std::to_string(end.written) + " of " +
                                    std::to_string(request->bytesToSend) + " bytes\n",
                                2);
        }
        // This comes last for a request, as its owner may release it in the call.
        if (request->completionProc != nullptr)
            request->completionProc(request);
    }
}
