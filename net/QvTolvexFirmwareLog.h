// The firmware log: a text file of the device I/O the server drives during
// one firmware update, opened at the requester's path (created with mode
// 0600, appended to). The session owns one; the requesting caller starts it,
// the socket read thread writes and ends it, so every call takes its lock.
// Attribute bytes reach it only when the log-data flag is set.
#pragma once

#include "QvFile.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <memory>
#include <mutex>

class QvTolvexFirmwareLog {
public:
    QvTolvexFirmwareLog() = default;
    ~QvTolvexFirmwareLog() { Close(); }
    QvTolvexFirmwareLog(const QvTolvexFirmwareLog&) = delete;
    QvTolvexFirmwareLog& operator=(const QvTolvexFirmwareLog&) = delete;

    // Opens the file and writes the banner with the local time; false, and
    // nothing logged, when it cannot be opened. A log already open is
    // closed first.
    bool Start(const QvStringEx& path, bool writesDisabled, bool logData);
    // Writes the closing rule and closes; the flags are cleared.
    void Close();
    bool IsOpen();
    // True while writes are logged instead of made.
    bool WritesDisabled();

    // kQvErrFailure when not open; kQvFileErrWrite for a short write.
    QvResult WriteMsg(const QvStringEx& text);
    // "Firmware Write to: 0x1000  1024 bytes.\r\n" or the read line.
    void WriteAccess(u32 address, u32 length, bool isWrite);
    // With the log-data flag only: the bytes in hex, 16 to a line.
    void WriteData(const u8* bytes, u32 length);

private:
    QvResult WriteLocked(const char* text, u32 length);

    std::mutex mutex;
    std::unique_ptr<QvFile> file;
    bool writesDisabled = false;
    bool logData = false;
};
