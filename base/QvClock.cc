/*
 * Keeps one scaled clock for the process and derives sleeps, deadlines and calendar time around
 * it. The clock's anchor and scale change together under a mutex, while the sleep counts and
 * ledger totals are per thread and need no lock. SleepMs and After read the scale once and turn
 * clock milliseconds into a fixed point of real time, so a later change of scale does not move a
 * wait already begun. Calendar time bypasses the scaled clock.
 */
#include "QvClock.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Outside this range the clock arithmetic could overflow, or every wait would
// become a busy loop or an endless one.
constexpr double kMinScale = 1e-6;
constexpr double kMaxScale = 1e6;

bool IsUsableScale(double scale)
{
    return std::isfinite(scale) && scale >= kMinScale && scale <= kMaxScale;
}

// from_chars reads the number the same way whatever the program's locale.
double ScaleFromEnvironment()
{
    const char* text = std::getenv("QUORVEL_TIME_SCALE");
    if (text == nullptr)
        return 1.0;
    const char* end = text + std::strlen(text);
    double scale = 0.0;
    const auto [stop, error] = std::from_chars(text, end, scale);
    // The whole text must be a number: "2x" stops early and gives 1.
    if (error != std::errc() || stop != end || !IsUsableScale(scale))
        return 1.0;
    return scale;
}

// Rounded up, so that a wait never ends before its clock time has passed.
std::chrono::nanoseconds RealDuration(u32 clockMs, double scale)
{
    // For example, 1 ms at scale 0.0000015 is 1.5 ns and becomes 2 ns.
    return std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double, std::milli>(double(clockMs) * scale));
}

// Clock milliseconds count on from an anchor that moves to "now" whenever the
// scale changes, so a new scale never makes NowMs jump back.
class ScaledClock {
public:
    u64 NowMs()
    {
        std::lock_guard guard(mutex);
        return u64(ClockMsAt(std::chrono::steady_clock::now()));
    }

    double Scale()
    {
        std::lock_guard guard(mutex);
        return scale;
    }

    void SetScale(double newScale)
    {
        std::lock_guard guard(mutex);
        const QvDeadline now = std::chrono::steady_clock::now();
        // Must come before the two assignments below, since it uses the old anchor and scale.
        // After 100 real ms at scale 0.1 the clock has gained 1000 ms; at scale 1 the next 100
        // real ms add 100.
        clockAnchorMs = ClockMsAt(now);
        realAnchor = now;
        scale = newScale;
    }

private:
    double ClockMsAt(QvDeadline real) const
    {
        return clockAnchorMs + std::chrono::duration<double, std::milli>(real - realAnchor).count() / scale;
    }

    std::mutex mutex;
    double scale = ScaleFromEnvironment();
    QvDeadline realAnchor{};
    double clockAnchorMs = 0.0;
};

ScaledClock& TheClock()
{
    static ScaledClock clock;
    return clock;
}

// 0 means not pinned, so the calendar cannot be pinned to second 0 itself.
std::atomic<i64> pinnedCalendarSeconds{0};
thread_local u64 sleepsOnThisThread = 0;
std::atomic<bool> ledgerKept{false};
thread_local QvClock::Ledger ledgerOfThisThread;

}  // namespace

u64 QvClock::NowMs()
{
    return TheClock().NowMs();
}

void QvClock::SleepMs(u32 ms)
{
    // Counted before the pause, so a sleep of 0 ms counts as well.
    ++sleepsOnThisThread;
    if (ledgerKept.load(std::memory_order_relaxed))
        ledgerOfThisThread.sleptMs += ms;
    const auto wake = std::chrono::steady_clock::now() + RealDuration(ms, GetTimeScale());
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wake.time_since_epoch()).count();
    timespec until{};
    until.tv_sec = time_t(nanos / 1'000'000'000);
    until.tv_nsec = long(nanos % 1'000'000'000);
    // The wake time is absolute, so restarting after a signal does not lengthen the sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

u64 QvClock::SleepsOnThisThread()
{
    return sleepsOnThisThread;
}

bool QvClock::KeepLedger(bool keep)
{
    return ledgerKept.exchange(keep);
}

QvClock::Ledger QvClock::ThisThreadLedger()
{
    return ledgerOfThisThread;
}

void QvClock::BookTimedOutWait(u32 ms)
{
    if (ledgerKept.load(std::memory_order_relaxed))
        ledgerOfThisThread.timedOutMs += ms;
}

QvDeadline QvClock::After(u32 ms)
{
    if (ms == kForever)
        return kNoDeadline;
    return std::chrono::steady_clock::now() + RealDuration(ms, GetTimeScale());
}

u32 QvClock::GiveUpMs(u32 ms)
{
    if (ms == kForever)
        return kForever;
    const double scale = GetTimeScale();
    const double floorRealMs = std::min(double(ms), double(kGiveUpFloorMs));
    // Long enough already in real time. Otherwise, 30000 ms at scale 0.01 would last 300 real ms,
    // below the floor of 5000, and is lengthened to 500000 clock ms.
    if (double(ms) * scale >= floorRealMs)
        return ms;
    // The cap stays one below kForever, so that a tiny scale cannot turn a bounded wait into an
    // endless one: 5000 / 0.000001 exceeds 32 bits.
    return u32(std::min(std::ceil(floorRealMs / scale), double(kForever - 1)));
}

double QvClock::GetTimeScale()
{
    return TheClock().Scale();
}

void QvClock::SetTimeScale(double scale)
{
    if (IsUsableScale(scale))
        TheClock().SetScale(scale);
}

i64 QvClock::NowUnixSeconds()
{
    const i64 pinned = pinnedCalendarSeconds.load(std::memory_order_relaxed);
    return pinned != 0 ? pinned : i64(std::time(nullptr));
}

void QvClock::PinCalendarTime(i64 seconds)
{
    pinnedCalendarSeconds.store(seconds, std::memory_order_relaxed);
}
