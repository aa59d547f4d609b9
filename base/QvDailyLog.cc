/*
 * Keeps one log file open at a time and writes trace text to it. Open builds the dated path and
 * swaps the new file in, OutputTrace writes to whichever file is current, and Close drops it. One
 * mutex guards both file and path, so other threads see a complete swap or none.
 */
#include "QvDailyLog.h"

#include "QvClock.h"
#include "QvFile.h"
#include "QvFilePath.h"

#include <cstring>
#include <ctime>

QvDailyLog::~QvDailyLog()
{
    Close();
}

QvStringEx QvDailyLog::FileName(const char* word, i64 unixSeconds)
{
    const time_t seconds = static_cast<time_t>(unixSeconds);
    tm local{};
    localtime_r(&seconds, &local);
    QvStringEx name;
    // tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 (2 and 124) with the word "App"
    // gives "App-03-05-2024.log".
    name.FormatSPrint("%s-%02d-%02d-%04d.log", word != nullptr ? word : "", local.tm_mon + 1, local.tm_mday,
                      local.tm_year + 1900);
    return name;
}

QvResult QvDailyLog::Open(const QvStringEx& folder, const char* word)
{
    QvStringEx logPath(folder);
    QvFilePath::VerifyPathTerminator(logPath, true);
    logPath += FileName(word, QvClock::NowUnixSeconds());

    // Opened before the lock is taken, so a failure returns with the earlier log still in use.
    auto opened = std::make_unique<QvFile>(logPath);
    const QvResult result = opened->Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/false);
    if (QvFailed(result))
        return result;
    const std::lock_guard<std::mutex> hold(lock);
    if (file)
        static_cast<void>(file->Close());
    file = std::move(opened);
    path = logPath;
    return kQvOK;
}

void QvDailyLog::Close()
{
    const std::lock_guard<std::mutex> hold(lock);
    if (file)
        static_cast<void>(file->Close());
    file.reset();
    path = "";
}

bool QvDailyLog::IsOpen() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return file != nullptr;
}

QvStringEx QvDailyLog::GetPath() const
{
    const std::lock_guard<std::mutex> hold(lock);
    return path;
}

void QvDailyLog::OutputTrace(const char* text, u32)
{
    if (text == nullptr)
        return;
    const std::lock_guard<std::mutex> hold(lock);
    if (file)
        static_cast<void>(file->Write(text, std::strlen(text)));
}
