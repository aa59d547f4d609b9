/*
 * Combines an flock, which keeps other programs out, with the held flag, which keeps out other
 * threads using the same object. The flag is needed because a second flock on one descriptor does
 * not conflict with the first. Wait polls through TryOnce or, for a negative time, claims the flag
 * and blocks in flock; Post undoes both.
 */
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
    // Ids that share their first 30 characters share one lock file.
    const QvStringEx key = uniqueId.Left(kKeyCharacters);
    QvCRC32 crc;
    crc.FeedData(static_cast<const char*>(key), key.LengthBytes());
    QvStringEx name;
    name.FormatSPrint("devlock-%08x", unsigned(crc.GetCRC()));
    return name;
}

QvStringEx QvDeviceLock::ProductFileName(u16 productId)
{
    QvStringEx name;
    name.FormatSPrint("XXI_YaVmmzufDQ_%04X", unsigned(productId));
    return name;
}

QvResult QvDeviceLock::Open(const QvStringEx& uniqueId)
{
    return OpenFile(FileName(uniqueId));
}

QvResult QvDeviceLock::OpenForProduct(u16 productId)
{
    return OpenFile(ProductFileName(productId));
}

QvResult QvDeviceLock::OpenFile(const QvStringEx& name)
{
    if (IsOpen())
        return kQvErrInvalidParameter;
    QvStringEx path;
    if (!QvGetRuntimeFolder(path))
        return kQvErrInvalidParameter;
    path << "/" << name;
    // O_CLOEXEC matters for the lock too: a program started from here would otherwise inherit the
    // descriptor and could keep the flock alive.
    const int descriptor = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0)
        return qvfs::FileSystemResultFromErrno(errno);
    file.Reset(descriptor);
    return kQvOK;
}

QvDeviceLock::Try QvDeviceLock::TryOnce(int operation)
{
    const std::lock_guard<std::mutex> hold(mutex);
    // Applies to shared mode as well, so two threads sharing one object never hold it together.
    if (held)
        return Try::kBusy;
    if (::flock(file.Get(), operation | LOCK_NB) == 0) {
        held = true;
        return Try::kTaken;
    }
    // An interrupted call counts as busy, so Wait tries again.
    return errno == EWOULDBLOCK || errno == EINTR ? Try::kBusy : Try::kFailed;
}

QvResult QvDeviceLock::Wait(i32 ms, Mode mode)
{
    if (!IsOpen())
        return kQvErrInvalidParameter;
    const int operation = mode == Mode::kShared ? LOCK_SH : LOCK_EX;
    if (ms < 0) {
        {
            std::unique_lock<std::mutex> hold(mutex);
            released.wait(hold, [this] { return !held; });
            held = true;  // keeps this process's other threads out while flock blocks
        }
        int result = 0;
        do {
            result = ::flock(file.Get(), operation);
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
    // waited adds up the sleeps, not measured time, and is tested after the try: 0 ms gives one
    // try, 300 ms gives three, at 0, 200 and 400.
    for (i32 waited = 0;; waited += i32(kRetryMs)) {
        switch (TryOnce(operation)) {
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
        // Unlocking and clearing held share one hold of the mutex. Otherwise another thread could
        // lock the same descriptor in between and lose its new hold to this LOCK_UN.
        const std::lock_guard<std::mutex> hold(mutex);
        if (!held)
            return;
        // Unlocking an flock held on an open descriptor cannot fail.
        static_cast<void>(::flock(file.Get(), LOCK_UN));
        held = false;
    }
    released.notify_all();
}
