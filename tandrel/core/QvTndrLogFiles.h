// QvTndrLogFiles: the texts and housekeeping of the updater's daily logs
// "Tandrel-MM-DD-YYYY.log": the banner that opens a run's part of the day's
// log, the trailer that closes it, and the removal of logs older than ten
// days. Stateless; called on the UI thread at start-up and exit.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

class QvTndrLogFiles {
public:
    static constexpr const char* kWord = "Tandrel";
    // A log is removed once its date's local midnight is this far past.
    static constexpr i64 kMaxAgeSeconds = 864001;

    // The dashed frame with the start time (local, asctime form), then
    // splashText and a line end.
    static QvStringEx Banner(i64 unixSeconds, const QvStringEx& splashText);
    static QvStringEx Trailer();

    // Deletes the old logs in folder (its own entries only): files named
    // exactly "Tandrel-<month>-<day>-<year>.log" with one or two digits for
    // month and day and one to four for the year, whose date's local
    // midnight lies kMaxAgeSeconds or more before nowSeconds. Anything else,
    // and deletion errors, are left alone; a link goes, never its target.
    static void RemoveOldLogs(const QvStringEx& folder, i64 nowSeconds);
};
