#include "services/QvDeviceLock.h"

#include "QvCRC32.h"
#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvRuntimeFolder.h"
#include "fs/QvFsResults.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

QvStringEx QvDeviceLock::FileName(const QvStringEx& uniqueId)
{
    const QvStringEx key = uniqueId.Left(kKeyCharacters);
    QvCRC32 crc;
    crc.FeedData(static_cast<const char*>(key), key.LengthBytes());
    QvStringEx name;
    name.FormatSPrint("devlock-%08x", unsigned(crc.GetCRC()));
    return name;
}

QvResult QvDeviceLock::Open(const QvStringEx& uniqueId)
{
    if (IsOpen())
        return kQvErrInvalidParameter;
    QvStringEx path;
    if (!QvGetRuntimeFolder(path))
        return kQvErrInvalidParameter;
    path << "/" << FileName(uniqueId);
    const int descriptor = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return qvfs::FileSystemResultFromErrno(errno);
    file.Reset(descriptor);
    return kQvOK;
}

QvDeviceLock::Try QvDeviceLock::TryOnce()
{
    const std::lock_guard<std::mutex> hold(mutex);
    if (held)
        return Try::kBusy;
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) == 0) {
        held = true;
        return Try::kTaken;
    }
    return errno == EWOULDBLOCK || errno == EINTR ? Try::kBusy : Try::kFailed;
}

QvResult QvDeviceLock::Wait(i32 ms)
{
    if (!IsOpen())
        return kQvErrInvalidParameter;
    if (ms < 0) {
        {
            std::unique_lock<std::mutex> hold(mutex);
            released.wait(hold, [this] { return !held; });
            held = true;  // keeps this process's other threads out while flock blocks
        }
        int result = 0;
        do {
            result = ::flock(file.Get(), LOCK_EX);
        } while (result != 0 && errno == EINTR);
        if (result == 0)
            return kQvOK;
        {
            const std::lock_guard<std::mutex> hold(mutex);
            held = false;
        }
        released.notify_all();
        return kQvDevErrLockTimeout;
    }
    for (i32 waited = 0;; waited += i32(kRetryMs)) {
        switch (TryOnce()) {
        case Try::kTaken: return kQvOK;
        case Try::kFailed: return kQvErrInvalidParameter;
        case Try::kBusy: break;
        }
        if (waited >= ms)
            return kQvDevErrLockTimeout;
        QvClock::SleepMs(kRetryMs);
    }
}

void QvDeviceLock::Post()
{
    {
        const std::lock_guard<std::mutex> hold(mutex);
        if (!held)
            return;
        // Unlocking an flock held on an open descriptor cannot fail.
        static_cast<void>(::flock(file.Get(), LOCK_UN));
        held = false;
    }
    released.notify_all();
}
