// QvDailyLog: the trace sink behind each program's daily log. It appends every
// line's bytes unchanged to "<word>-MM-DD-YYYY.log" (local date) in a folder.
// Owned by the application object, which hands its OutputTrace here; any
// thread may write, each line goes out in one write under the log's own lock,
// and while closed it writes nothing and reports nothing. Banners, trailers
// and the removal of old logs stay with the programs.
#pragma once

#include "IQvFile.h"
#include "QvTrace.h"

#include <memory>
#include <mutex>

class QvDailyLog : public QvTraceSink {
public:
    QvDailyLog() = default;
    ~QvDailyLog() override;
    QvDailyLog(const QvDailyLog&) = delete;
    QvDailyLog& operator=(const QvDailyLog&) = delete;

    // Opens today's file in folder for appending, creating it when missing.
    [[nodiscard]] QvResult Open(const QvStringEx& folder, const char* word);
    void Close();
    bool IsOpen() const;
    // The open file's path, or "" while closed.
    QvStringEx GetPath() const;

    // "<word>-MM-DD-YYYY.log" for the local date of unixSeconds.
    static QvStringEx FileName(const char* word, i64 unixSeconds);

    void OutputTrace(const char* text, u32 level) override;

private:
    mutable std::mutex lock;
    std::unique_ptr<IQvFile> file;
    QvStringEx path;
};
