// Runs tests at the tree's test time scale, so that waits of seconds by design
// take milliseconds: 0.01 normally, 0.05 in sanitizer builds, which run
// slower. Tests measure with QvStopwatch and assert lower bounds in clock
// time tightly, upper bounds loosely. Used on the test's main thread.
#pragma once

#include "QvClock.h"

#include <gtest/gtest.h>

#include <chrono>

#if defined(QV_SANITIZED)
inline constexpr double kQvTestTimeScale = 0.05;
#else
inline constexpr double kQvTestTimeScale = 0.01;
#endif

// Sets the clock's scale for its lifetime, then restores the one before.
class QvScopedTimeScale {
public:
    explicit QvScopedTimeScale(double scale = kQvTestTimeScale) : previous(QvClock::GetTimeScale())
    {
        QvClock::SetTimeScale(scale);
    }
    ~QvScopedTimeScale() { QvClock::SetTimeScale(previous); }
    QvScopedTimeScale(const QvScopedTimeScale&) = delete;
    QvScopedTimeScale& operator=(const QvScopedTimeScale&) = delete;

private:
    double previous;
};

// Keeps the clock's ledger for its lifetime, then restores the switch.
class QvScopedClockLedger {
public:
    QvScopedClockLedger() : previous(QvClock::KeepLedger(true)) {}
    ~QvScopedClockLedger() { QvClock::KeepLedger(previous); }
    QvScopedClockLedger(const QvScopedClockLedger&) = delete;
    QvScopedClockLedger& operator=(const QvScopedClockLedger&) = delete;

private:
    bool previous;
};

// Fixture: every test of the suite runs at the test time scale. Parameterised
// suites hold a QvScopedTimeScale member instead.
class QvClockScaleTest : public ::testing::Test {
private:
    QvScopedTimeScale timeScale;
};

// For suites whose simulated devices must answer or come back within the
// program's own time-outs: at 0.1 a device has 100 ms of real time for a
// 1000 ms wait, room for a loaded machine's scheduler, where the test scale
// would leave it 10 ms.
inline constexpr double kQvDeviceTimeScale = kQvTestTimeScale > 0.1 ? kQvTestTimeScale : 0.1;

class QvDeviceTimeScaleTest : public ::testing::Test {
private:
    QvScopedTimeScale timeScale{kQvDeviceTimeScale};
};

// Elapsed time since construction, in clock and in real milliseconds.
class QvStopwatch {
public:
    u64 ClockMs() const { return QvClock::NowMs() - clockStart; }
    double RealMs() const
    {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - realStart).count();
    }

private:
    u64 clockStart = QvClock::NowMs();
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
};
