// QvDeviceLock: a cross-program lock of one device's secure element, an
// flock on a file in the runtime folder of QvGetRuntimeFolder, which the
// kernel drops when its holder dies. The file is never deleted, so every
// holder locks the same file. Two forms:
//  - by unique id (Open): the service's lock, held for one read, one write or
//    one version query, on "devlock-" + eight hex digits of the CRC-32 of the
//    unique id's first 30 characters (the id only feeds the hash, never a
//    path);
//  - by USB product id (OpenForProduct): the secure-element access object's
//    lock, on "XXI_YaVmmzufDQ_" + the product id as four upper-case hex
//    digits, taken exclusive for server-driven access and shared for plain
//    access. It is always taken before, never inside, the unique-id lock.
// Flock conflicts between open file descriptions, so holders that must
// exclude each other inside one process each open their own object. Owned
// by one object, which opens it once; Wait and Post may come from any
// thread, and two threads sharing one object wait for each other as two
// programs do.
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

    enum class Mode { kExclusive, kShared };

    QvDeviceLock() = default;
    // Closing the file gives up a hold that was not posted.
    ~QvDeviceLock() = default;
    QvDeviceLock(const QvDeviceLock&) = delete;
    QvDeviceLock& operator=(const QvDeviceLock&) = delete;

    // Opens the device's lock file, creating it (0600) when absent; a link
    // in its place is refused. The file-system failure, else 0. Once only:
    // kQvErrInvalidParameter when already open.
    [[nodiscard]] QvResult Open(const QvStringEx& uniqueId);
    // The same for the per-product lock file of the USB product id.
    [[nodiscard]] QvResult OpenForProduct(u16 productId);
    bool IsOpen() const { return file.Get() >= 0; }

    // Takes the lock: one try, then one every 200 clock ms until ms have
    // passed, then kQvDevErrLockTimeout (1500 gives nine tries over 1600 ms).
    // A negative ms waits without limit (kQvDevErrLockTimeout when that wait
    // fails). kQvErrInvalidParameter when not open or the lock call fails
    // otherwise. A shared hold admits other shared holders of the file.
    [[nodiscard]] QvResult Wait(i32 ms, Mode mode = Mode::kExclusive);
    // Gives back a hold; nothing when none is held.
    void Post();

    // "devlock-" and the eight lower-case hex digits of the unique id's key.
    static QvStringEx FileName(const QvStringEx& uniqueId);
    // "XXI_YaVmmzufDQ_" and the product id as four upper-case hex digits.
    static QvStringEx ProductFileName(u16 productId);

private:
    enum class Try { kTaken, kBusy, kFailed };
    [[nodiscard]] QvResult OpenFile(const QvStringEx& name);
    Try TryOnce(int operation);

    qvfs::DescriptorGuard file{-1};
    std::mutex mutex;
    std::condition_variable released;
    bool held = false;  // by a thread of this process, guarded by mutex
};
