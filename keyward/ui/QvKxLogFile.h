// QvKxLogFile: the second program's daily log "QvKx-MM-DD-YYYY.log" in its
// data folder, a trace sink that appends every line unchanged whatever its
// level. A log that cannot be opened stays silent.
#pragma once

#include "QvDailyLog.h"
#include "QvStringEx.h"
#include "QvTrace.h"

#include <ctime>

class QvKxLogFile final : public QvTraceSink {
public:
    static constexpr const char* kWord = "QvKx";
    // Opens today's file in folder; the answer of the daily log.
    [[nodiscard]] QvResult Open(const QvStringEx& folder) { return log.Open(folder, kWord); }
    bool IsOpen() const { return log.IsOpen(); }
    QvStringEx GetPath() const { return log.GetPath(); }
    void OutputTrace(const char* text, u32 level) override { log.OutputTrace(text, level); }

    // The start banner: two rules of 61 "-" around "- Quorvel Keyward
    // started: " and the local time of now in asctime's form, then the
    // version line (form 3) and the system line.
    static QvStringEx Banner(u32 appVersion, std::time_t now, const QvStringEx& systemText);
    // The closing line, "Keyward ended.", and a rule of 61 "~" with a blank
    // line that sets the run apart from the next one of the day.
    static QvStringEx Trailer();

private:
    QvDailyLog log;
};
