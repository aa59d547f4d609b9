// QvPinnedCalendar: pins the calendar clock that every save writes into a
// document (tag 15) for one scope and always unpins it, so saved files are
// byte-exact. QvPinnedCalendarTest is the fixture form at kQvPinnedSeconds.
// Used on the test's thread.
#pragma once

#include "QvClock.h"
#include "QvTypes.h"

#include <gtest/gtest.h>

// The time the document tests and the tone generator write: 2023-11-14.
inline constexpr i64 kQvPinnedSeconds = 1700000000;

class QvPinnedCalendar {
public:
    explicit QvPinnedCalendar(i64 seconds = kQvPinnedSeconds) { QvClock::PinCalendarTime(seconds); }
    ~QvPinnedCalendar() { QvClock::PinCalendarTime(0); }
    QvPinnedCalendar(const QvPinnedCalendar&) = delete;
    QvPinnedCalendar& operator=(const QvPinnedCalendar&) = delete;
};

class QvPinnedCalendarTest : public testing::Test {
private:
    QvPinnedCalendar pinned;
};
