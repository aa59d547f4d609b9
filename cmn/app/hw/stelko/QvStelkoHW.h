// QvStelkoHW: the updater's access object for one USB device's secure
// element: its firmware versions, electronic serial number, clock and, during
// updates, firmware bytes. The device object owns it (one per device that
// offers interface type 256); the USB engines and the Tolvex device proxy
// use it. The user-interface thread, the update thread, the Tolvex session's
// threads and its own clock thread call it.
//
// Memory map (byte addresses of the element): 0x80C6 the device's date, 4
// bytes little-endian, seconds since 1970 UTC; 0x80D0 the ESN, 4 bytes
// little-endian; 0x8206 and 0x8207 the keyboard interface's prepare and flash
// registers; 0 upwards the floor unit's USB firmware. Status bit 2 asks for
// the date.
//
// Lock rules: every call that touches the element holds the access semaphore
// (this process) for its whole duration. Between programs the per-product
// device lock rules (QvDeviceLock::OpenForProduct): TolvexLock takes it
// exclusive for server-driven access, which then asks for it ("need lock");
// every plain access holds it shared for its whole duration, so it never
// overlaps a server-driven write of another program or of this one, and stands
// aside (kQvDevErrLockTimeout) while anyone holds it exclusive. Version, ESN
// and date reads refuse to run while this object holds it. The device lock is
// always taken before the unique-id lock of the driver service below.
#pragma once

#include "QvSemaphore.h"
#include "QvStringEx.h"
#include "QvSyncEvent.h"
#include "QvTypes.h"
#include "QvVersion.h"
#include "services/QvDeviceLock.h"
#include "services/QvStelkoElement.h"

#include <atomic>
#include <mutex>
#include <thread>

class QvStelkoItf;
class QvUSBDevice;

// Failures of the block transfers.
constexpr QvResult kQvStelkoErrReadFailed = QvFailureCode(0x80007103u);    // a block failed three times
constexpr QvResult kQvStelkoErrWriteFailed = QvFailureCode(0x80007104u);   // a block failed three times
constexpr QvResult kQvStelkoErrVerifyFailed = QvFailureCode(0x80007105u);  // a verified block failed ten times

class QvStelkoHW {
public:
    // (bytes in this block, bytes done so far, total length, context), after
    // every block, on the calling thread.
    using ProgressCallback = void (*)(u32 blockBytes, u32 doneBytes, u32 totalBytes, void* context);

    static constexpr u32 kBlockBytes = 8;
    static constexpr u32 kBlockAttempts = 3;
    static constexpr u32 kVerifyAttempts = 10;
    static constexpr i32 kServiceWaitMs = 5000;

    // The device is not owned and outlives this object; the second argument
    // is kept for the device object's call and not read.
    QvStelkoHW(QvUSBDevice* device, u32 unused);
    // Closes the object and joins its clock thread.
    ~QvStelkoHW();
    QvStelkoHW(const QvStelkoHW&) = delete;
    QvStelkoHW& operator=(const QvStelkoHW&) = delete;

    // Takes the interface (no interface: kQvDevErrUnavailable; its failures as
    // they stand), reads versions, ESN and date, and starts the clock thread
    // when none runs. Again on an open object: reads again.
    [[nodiscard]] QvResult Open();
    // Ends the clock thread, releases a held device lock, drops the interface
    // and zeroes the cached values. 0.
    [[nodiscard]] QvResult Close();
    bool IsOpen() const { return itf.load() != nullptr; }
    // The USB device reports itself connected.
    bool IsPresent() const;
    u16 ProductId() const;

    // The access semaphore within ms (negative: without limit; else
    // kQvDevErrLockTimeout) and the device checks: not connected
    // kQvDevErrNoDevice; no interface kQvDevErrUnavailable; with needLock this
    // object must hold the device lock (kQvDevErrUnavailable), without it the
    // lock is taken shared within ms (kQvDevErrLockTimeout). On success the
    // caller calls ReleaseStelkoService.
    [[nodiscard]] QvResult AcquireStelkoService(bool needLock, i32 ms);
    void ReleaseStelkoService();

    // Reads the firmware version, the I/O processor's version and checksum;
    // kQvDevErrUnavailable without reading while this object holds the device
    // lock.
    [[nodiscard]] QvResult UpdateVersion();
    // Reads the ESN; as UpdateVersion.
    [[nodiscard]] QvResult UpdateESN();
    // Writes the current time at 0x80C6 when the status asks for it.
    [[nodiscard]] QvResult TrySetDate();

    // The cached values (0: not known), read again first when forced or 0.
    QvVersion GetVersion(bool force);
    QvVersion GetIOPVersion(bool force);
    u16 GetIOPChecksum(bool force);
    u32 GetESN(bool force);

    // Moves length bytes in blocks of up to 8, the address growing with the
    // buffer; count holds the bytes moved, also after a failure. Each block
    // has three attempts (then kQvStelkoErrWriteFailed,
    // kQvStelkoErrReadFailed); a verified block has ten attempts of write,
    // read back and compare (then kQvStelkoErrVerifyFailed).
    [[nodiscard]] QvResult WriteFirmware(u32 address, const u8* data, u32 length, u32& count, ProgressCallback progress,
                                         void* context, bool needLock);
    [[nodiscard]] QvResult WriteFirmwareAndVerify(u32 address, const u8* data, u32 length, u32& count,
                                                  ProgressCallback progress, void* context, bool needLock);
    [[nodiscard]] QvResult ReadFirmware(u32 address, u8* buffer, u32 length, u32& count, ProgressCallback progress,
                                        void* context, bool needLock);

    // Takes the device lock exclusive, trying every 200 clock ms for ms
    // (negative: without limit); true at once when already held.
    bool TolvexLock(i32 ms);
    // Releases a held device lock. 0.
    [[nodiscard]] QvResult TolvexUnlock();
    bool IsTolvexLocked() const { return tolvexLocked.load(); }

    // The dotted text with a letter a..f at the fifth character upper-cased
    // ("1.21A").
    static QvStringEx GetVersionString(QvVersion version);

private:
    enum class Direction { kRead, kWrite, kWriteVerify };
    [[nodiscard]] QvResult Transfer(Direction direction, u32 address, u8* buffer, u32 length, u32& count,
                                    ProgressCallback progress, void* context, bool needLock);
    [[nodiscard]] QvResult MoveBlock(Direction direction, u32 address, u8* block, u32 length);
    [[nodiscard]] QvResult WriteVerifiedBlock(u32 address, const u8* block, u32 length);
    static constexpr i32 kWithoutLimit = -1;
    [[nodiscard]] bool TakeAccess(i32 ms);  // ms kWithoutLimit waits as long as it takes
    void GiveBackAccess();
    void ReleaseExclusiveLock();
    [[nodiscard]] QvResult ReadVersions(QvStelkoItf& element);
    void StartClockThread();
    void StopClockThread();
    void ClockThread();

    QvUSBDevice* const device;
    std::atomic<QvStelkoItf*> itf{nullptr};
    std::atomic<u32> firmwareVersion{0};
    std::atomic<u32> iopVersion{0};
    std::atomic<u16> iopChecksum{0};
    std::atomic<u32> esn{0};

    QvSemaphore access;
    // Opened on first use; the exclusive one by TolvexLock, the shared one
    // under the access semaphore, each its own open file description.
    std::mutex exclusiveOpen;
    QvDeviceLock exclusiveLock;
    QvStelkoSharedLock sharedLock;  // under the access semaphore
    std::atomic<bool> tolvexLocked{false};

    // Open and Close, one at a time.
    std::mutex lifecycle;
    std::thread clockThread;  // under lifecycle
    std::atomic<bool> closed{true};
    QvSyncEvent clockWake;  // manual reset: fired by Close
};
