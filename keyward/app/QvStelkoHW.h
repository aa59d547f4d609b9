// QvStelkoHW: the second program's access object for the secure element of
// one of the maker's USB devices (the description's service 0): its
// firmware and I/O-processor versions, its ESN and its clock. One object per
// description lives in a process-wide list that the device library's
// notification thread fills; the device manager's worker reads through it
// and the object's own clock thread writes the date.
//
// Secure-store addresses: 0x80C6 the date, 0x80D0 the ESN (4 bytes each,
// little-endian as the device stores them). Status bit 2 asks for the date.
//
// Locks: inside the program the access lock admits one user at a time and is
// only ever tried, never waited for. Between programs the per-product device
// lock (QvDeviceLock::OpenForProduct) is held shared for the whole of one
// access, so a read or date write of this program never lands inside the
// updater's exclusive, server-driven use of the device; it is taken before
// the service's own unique-id lock, never inside it.
#pragma once

#include "QvSyncEvent.h"
#include "QvTypes.h"
#include "QvVersion.h"
#include "services/QvStelkoElement.h"

#include <atomic>
#include <mutex>
#include <thread>

class QvDeviceDescription;
class QvStelkoService;

class QvStelkoHW {
public:
    static constexpr i32 kAccessWaitMs = 5000;
    static constexpr u32 kClockJoinMs = 5000;

    // The device library's notice (its notification thread): a removed
    // device's object is closed; an arriving maker device with service 0,
    // other than the guitar box (0x534D), gets an object unless it has one.
    static void DeviceChangeCallback(QvDeviceDescription* description, bool added, void* context);
    static u32 GetDeviceCount();
    // The object at that place in the list, or null.
    static QvStelkoHW* GetDevice(u32 index);
    // The object of that description, or null. Objects stay until
    // ClearDeviceList, so the pointer may be kept while the device library
    // lives.
    static QvStelkoHW* FindDevice(const QvDeviceDescription* description);
    // Deletes every object; for the device library's end, after this
    // class's callback is unregistered.
    static void ClearDeviceList();

    // The description is not owned and outlives the object.
    explicit QvStelkoHW(QvDeviceDescription* description);
    // Closes the object and joins its clock thread.
    virtual ~QvStelkoHW();
    QvStelkoHW(const QvStelkoHW&) = delete;
    QvStelkoHW& operator=(const QvStelkoHW&) = delete;

    QvDeviceDescription* GetDescription() const { return fDescription; }

    // Acquires service 0 when none is held (no interface:
    // kQvDevErrUnavailable; busy access lock: kQvDevErrLockTimeout), reads
    // versions, ESN and date, and starts the clock thread when it does not
    // run. Traced on failure.
    [[nodiscard]] QvResult Open();
    // Stops the clock thread (it ends within a second), gives back the
    // service, or has the access running now give it back when it ends, and
    // clears the stored values.
    void Close();
    bool IsOpen() const;

    // The stored value, read from the device first when it is 0 or refresh.
    QvVersion GetVersion(bool refresh);
    QvVersion GetIOPVersion(bool refresh);
    u32 GetESN(bool refresh);

    // Takes the access lock at once (else kQvDevErrLockTimeout), checks the
    // device (not connected kQvDevErrNoDevice, no service
    // kQvDevErrUnavailable) and holds the device lock shared, waiting up to
    // waitMs clock ms (negative: without limit; then kQvDevErrLockTimeout
    // with the "tolvex locked" trace). On success the caller ends the access
    // with ReleaseStelkoService.
    [[nodiscard]] QvResult AcquireStelkoService(i32 waitMs);
    void ReleaseStelkoService();

    // Each makes one access of its own; a failed acquire answers its code and
    // leaves the stored values alone.
    [[nodiscard]] QvResult UpdateVersion();
    [[nodiscard]] QvResult UpdateESN();
    [[nodiscard]] QvResult TrySetDate();


private:
    void SetTimeProc();
    // Starts the clock thread unless it runs, or Close came after closes was
    // read (then false).
    bool StartClockThread(u32 closes);
    // Marks the object closing and forgets the stored values.
    void ClearValues();
    // Gives back service 0 and forgets it. Under the access lock.
    void ReleaseServiceLocked();
    // Ends a use of the access lock, giving back a service Close left stale.
    void UnlockAccess();
    // Stores a value read by an access unless Close came in between.
    template <class Store>
    void StoreUnlessClosed(Store store);
    u16 ProductId() const;
    // The stored value, after update when it is 0 or refresh.
    template <class Value, class Update>
    Value Cached(const Value& stored, bool refresh, Update update);

    QvDeviceDescription* const fDescription;
    std::atomic<QvStelkoService*> fService{nullptr};
    // Set by Close while an access runs: that access gives the service back.
    std::atomic<bool> fServiceStale{false};
    // Counts Close calls, so an Open sees one that overlaps it.
    std::atomic<u32> fCloses{0};

    std::mutex fValuesLock;  // the values and fClosing
    bool fClosing = false;
    u32 fVersionWord = 0;  // packed QvVersion
    u32 fIOPVersionWord = 0;
    u16 fIOPChecksum = 0;
    u32 fESN = 0;

    std::mutex fAccessLock;  // tried only
    QvStelkoSharedLock fDeviceLock;  // under fAccessLock

    std::mutex fClockLifecycle;  // starting and joining the clock thread
    std::thread fClockThread;
    std::atomic<bool> fStop{true};
    QvSyncEvent fClockWake;  // manual reset: fired by Close
    bool fClockWakeReady = false;
};
