// Pins the local time zone of the process for a test's lifetime: sets TZ,
// makes the C library read it, and restores both afterwards. Used on the
// test's main thread while no other thread reads the time zone.
#pragma once

#include "QvScopedVariables.h"

#include <ctime>
#include <optional>
#include <string>

class QvPinnedTimeZone {
public:
    // Central European time with its summer time, written as a rule so that
    // no zone database is needed.
    static constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

    explicit QvPinnedTimeZone(const char* zone) : variable(std::in_place, "TZ", std::string(zone)) { tzset(); }
    ~QvPinnedTimeZone()
    {
        variable.reset();
        tzset();
    }
    QvPinnedTimeZone(const QvPinnedTimeZone&) = delete;
    QvPinnedTimeZone& operator=(const QvPinnedTimeZone&) = delete;

private:
    std::optional<QvScopedVariables> variable;
};
