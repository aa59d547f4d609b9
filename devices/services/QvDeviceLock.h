// QvDeviceLock: the cross-program lock of one device's secure element, held
// for one read, one write or one version query. It is an flock on the file
// "devlock-" + eight hex digits of the CRC-32 of the device's unique id's
// first 30 characters, in the runtime folder of QvGetRuntimeFolder; the
// kernel drops it when its holder dies, and the unique id only feeds the
// hash, never a path. The file is never deleted, so every holder locks the
// same file. Owned by one service object, which opens it once; Wait and Post
// may come from any thread, and two threads of one process wait for each
// other as two programs do.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"
#include "fs/QvFsDescriptor.h"

#include <condition_variable>
#include <mutex>

class QvDeviceLock {
public:
    static constexpr u32 kKeyCharacters = 30;
    // Every transfer waits this long; the wait tries again every kRetryMs.
    static constexpr i32 kTransferWaitMs = 1500;
    static constexpr u32 kRetryMs = 200;

    QvDeviceLock() = default;
    // Closing the file gives up a hold that was not posted.
    ~QvDeviceLock() = default;
    QvDeviceLock(const QvDeviceLock&) = delete;
    QvDeviceLock& operator=(const QvDeviceLock&) = delete;

    // Opens the device's lock file, creating it (0600) when absent; a link
    // in its place is refused. The file-system failure, else 0. Once only:
    // kQvErrInvalidParameter when already open.
    [[nodiscard]] QvResult Open(const QvStringEx& uniqueId);
    bool IsOpen() const { return file.Get() >= 0; }

    // Takes the lock: one try, then one every 200 clock ms until ms have
    // passed, then kQvDevErrLockTimeout (1500 gives nine tries over 1600 ms).
    // A negative ms waits without limit (kQvDevErrLockTimeout when that wait
    // fails). kQvErrInvalidParameter when not open or the lock call fails
    // otherwise.
    [[nodiscard]] QvResult Wait(i32 ms);
    // Gives back a hold; nothing when none is held.
    void Post();

    // "devlock-" and the eight lower-case hex digits of the unique id's key.
    static QvStringEx FileName(const QvStringEx& uniqueId);

private:
    enum class Try { kTaken, kBusy, kFailed };
    Try TryOnce();

    qvfs::DescriptorGuard file{-1};
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;  // by a thread of this process, guarded by mutex
};
