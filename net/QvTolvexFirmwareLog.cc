/*
 * Appends a readable record of device reads and writes to a text file, between a banner and a
 * closing rule. Start opens the file on its own, then publishes it with its two flags under the
 * mutex. The other public methods lock that mutex too, and all text goes out through WriteLocked,
 * which takes no lock. The mutex is not recursive, so a method holding it must call WriteLocked,
 * not a public sibling.
 */
#include "QvTolvexFirmwareLog.h"

#include "QvClock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr u32 kBytesPerLine = 16;

// Creates a missing file with owner-only rights; an existing one keeps its.
bool CreatePrivate(const QvStringEx& path)
{
    // Without O_TRUNC an earlier log keeps its text, and O_NOFOLLOW makes the open fail when the
    // last path component is a symbolic link.
    const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        return false;
    ::close(descriptor);
    return true;
}

}  // namespace

bool QvTolvexFirmwareLog::Start(const QvStringEx& path, bool disableWrites, bool withData)
{
    // Close locks the mutex itself, so it must run before the lock below is taken.
    Close();
    if (path.IsEmpty() || !CreatePrivate(path))
        return false;
    auto opened = std::make_unique<QvFile>(path);
    if (QvFailed(opened->Open(false, 0, false, false)) || QvFailed(opened->SetPosition(0, IQvFile::QvFILE_SEEK_END)))
        return false;
    const time_t now = static_cast<time_t>(QvClock::NowUnixSeconds());
    tm local{};
    char stamp[32] = {};
    static_cast<void>(localtime_r(&now, &local));
    static_cast<void>(asctime_r(&local, stamp));
    stamp[std::strcspn(stamp, "\n")] = 0;  // the banner ends the line itself
    // File, flags and banner are set under one lock, so no other thread's line can come before the
    // banner.
    std::lock_guard<std::mutex> hold(mutex);
    file = std::move(opened);
    writesDisabled = disableWrites;
    logData = withData;
    const QvStringEx banner = QvStringEx("\r\n-----------------------\r\nFirmware Update Started: ") + stamp +
                              "\r\n-------------------------\r\n";
    static_cast<void>(WriteLocked(banner, banner.LengthBytes()));
    return true;
}

void QvTolvexFirmwareLog::Close()
{
    std::lock_guard<std::mutex> hold(mutex);
    if (file == nullptr)
        return;
    static constexpr char kRule[] = "\n-----------------------\n";
    static_cast<void>(WriteLocked(kRule, sizeof kRule - 1));
    static_cast<void>(file->Close());
    file.reset();
    // Left true, this would make WriteDevice go on skipping device writes after the log has ended.
    writesDisabled = false;
    logData = false;
}

bool QvTolvexFirmwareLog::IsOpen()
{
    std::lock_guard<std::mutex> hold(mutex);
    return file != nullptr;
}

bool QvTolvexFirmwareLog::WritesDisabled()
{
    std::lock_guard<std::mutex> hold(mutex);
    return writesDisabled;
}

QvResult QvTolvexFirmwareLog::WriteMsg(const QvStringEx& text)
{
    std::lock_guard<std::mutex> hold(mutex);
    return WriteLocked(text, text.LengthBytes());
}

void QvTolvexFirmwareLog::WriteAccess(u32 address, u32 length, bool isWrite)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (file == nullptr)
        return;
    // The longest line, a disabled write with 8 hex digits and a 10-digit length, is 61
    // characters, so snprintf cuts nothing and size is the true count.
    char line[96];
    const int size = isWrite ? std::snprintf(line, sizeof line, "Firmware Write to: 0x%X  %u bytes.%s\r\n", address,
                                             length, writesDisabled ? " (disabled)" : "")
                             : std::snprintf(line, sizeof line, "Firmware Read from: 0x%X  %u bytes.\r\n", address,
                                             length);
    static_cast<void>(WriteLocked(line, static_cast<u32>(size)));
}

void QvTolvexFirmwareLog::WriteData(const u8* bytes, u32 length)
{
    std::lock_guard<std::mutex> hold(mutex);
    if (file == nullptr || !logData || bytes == nullptr)
        return;
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char line[kBytesPerLine * 3 + 2];
    u32 used = 0;
    for (u32 i = 0; i < length; ++i) {
        line[used++] = kDigits[bytes[i] >> 4];
        line[used++] = kDigits[bytes[i] & 0xF];
        line[used++] = ' ';
        // A line goes out at its 16th byte or at the last one: 20 bytes give lines of 50 and 14
        // characters, line ends included.
        if ((i + 1) % kBytesPerLine != 0 && i + 1 != length)
            continue;
        line[used++] = '\r';
        line[used++] = '\n';
        if (QvFailed(WriteLocked(line, used)))
            return;
        used = 0;
    }
}

QvResult QvTolvexFirmwareLog::WriteLocked(const char* text, u32 length)
{
    if (file == nullptr)
        return kQvErrFailure;
    return file->Write(text, length) == length ? kQvOK : kQvFileErrWrite;
}
