#include "QvStelkoHW.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "QvDeviceDescription.h"
#include "QvStringEx.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"
#include "services/QvStelkoElement.h"
#include "services/QvStelkoService.h"

#include <memory>
#include <vector>

namespace {

constexpr u16 kGuitarBoxProduct = 0x534D;

// The process-wide list. Objects are appended on the notification thread and
// looked up on the worker; the lock keeps an append from moving the array
// under a reader, and an object is never removed while the library lives.
struct StelkoList {
    std::mutex lock;
    std::vector<std::unique_ptr<QvStelkoHW>> objects;
};

StelkoList& List()
{
    static StelkoList list;
    return list;
}

}  // namespace

void QvStelkoHW::DeviceChangeCallback(QvDeviceDescription* description, bool added, void*)
{
    if (description == nullptr)
        return;
    if (QvStelkoHW* known = FindDevice(description)) {
        if (!added)
            known->Close();
        return;
    }
    if (!added || description->GetVendorID() != QvUSB_VENDOR_ID || description->GetProductID() == kGuitarBoxProduct ||
        !description->IsServiceSupported(kQvServiceSecureElement))
        return;
    auto object = std::make_unique<QvStelkoHW>(description);
    StelkoList& list = List();
    const std::lock_guard<std::mutex> hold(list.lock);
    list.objects.push_back(std::move(object));
}

u32 QvStelkoHW::GetDeviceCount()
{
    StelkoList& list = List();
    const std::lock_guard<std::mutex> hold(list.lock);
    return u32(list.objects.size());
}

QvStelkoHW* QvStelkoHW::GetDevice(u32 index)
{
    StelkoList& list = List();
    const std::lock_guard<std::mutex> hold(list.lock);
    return index < list.objects.size() ? list.objects[index].get() : nullptr;
}

QvStelkoHW* QvStelkoHW::FindDevice(const QvDeviceDescription* description)
{
    StelkoList& list = List();
    const std::lock_guard<std::mutex> hold(list.lock);
    for (const std::unique_ptr<QvStelkoHW>& object : list.objects) {
        if (object->GetDescription() == description)
            return object.get();
    }
    return nullptr;
}

void QvStelkoHW::ClearDeviceList()
{
    std::vector<std::unique_ptr<QvStelkoHW>> gone;
    {
        StelkoList& list = List();
        const std::lock_guard<std::mutex> hold(list.lock);
        gone.swap(list.objects);
    }
    // Deleted outside the list lock: each joins its clock thread.
}

QvStelkoHW::QvStelkoHW(QvDeviceDescription* description) : fDescription(description)
{
    fClockWakeReady = fClockWake.InitManualReset();
    if (!fClockWakeReady)
        _Trace("Stelko hw: no clock event.\n", 2);
}

QvStelkoHW::~QvStelkoHW()
{
    Close();
    const std::lock_guard<std::mutex> hold(fClockLifecycle);
    if (fClockThread.joinable())
        fClockThread.join();
}

u16 QvStelkoHW::ProductId() const
{
    return fDescription != nullptr ? fDescription->GetProductID() : 0;
}

bool QvStelkoHW::IsOpen() const
{
    return fService.load() != nullptr && !fServiceStale.load();
}

QvResult QvStelkoHW::Open()
{
    if (!fAccessLock.try_lock())
        return kQvDevErrLockTimeout;
    // A Close from here on ends this Open: it is seen before the lock is
    // given back, or by StartClockThread.
    const u32 closes = fCloses.load();
    {
        const std::lock_guard<std::mutex> hold(fValuesLock);
        fClosing = false;
    }
    // A service that Close left to a running access is stale: that access
    // has ended (the lock was free), so it is given back and taken afresh.
    if (fServiceStale.load())
        ReleaseServiceLocked();
    QvResult result = kQvOK;
    if (fService.load() == nullptr) {
        QvBaseService* acquired =
            fDescription != nullptr ? fDescription->AcquireService(kQvServiceSecureElement, &result) : nullptr;
        if (fDescription == nullptr)
            result = kQvDevErrNoDevice;
        auto* service = dynamic_cast<QvStelkoService*>(acquired);
        if (QvSucceeded(result) && service == nullptr) {
            result = kQvDevErrUnavailable;
            if (acquired != nullptr)
                static_cast<void>(fDescription->ReleaseService(kQvServiceSecureElement));  // not ours to use
        }
        if (QvSucceeded(result))
            fService.store(service);
    }
    // Closed while the service was being acquired: the device is gone, so
    // the service is not kept for a later use.
    if (QvSucceeded(result) && (fServiceStale.load() || fCloses.load() != closes)) {
        ReleaseServiceLocked();
        result = kQvDevErrNoDevice;
    }
    UnlockAccess();
    if (QvFailed(result)) {
        QvStringEx line;
        line.FormatSPrint("Failed to open stelko hw device - %d\n", result);
        _Trace(line, 2);
        return result;
    }
    static_cast<void>(UpdateVersion());  // each failure is traced and leaves its value at 0
    static_cast<void>(UpdateESN());
    static_cast<void>(TrySetDate());
    if (!StartClockThread(closes)) {
        ClearValues();  // what the reads stored belongs to the closed device
        return kQvDevErrNoDevice;
    }
    return kQvOK;
}

void QvStelkoHW::Close()
{
    // Values first: an Open that began before the count below moves is ended
    // by it, one that begins after it stores afresh.
    ClearValues();
    ++fCloses;
    {
        // Under the lifecycle lock, so a clock thread started just before
        // sees the stop and none starts after it.
        const std::lock_guard<std::mutex> hold(fClockLifecycle);
        fStop = true;
        static_cast<void>(fClockWake.Fire());
    }
    bool locked = fAccessLock.try_lock();
    if (!locked) {
        // An access or an Open runs: it gives the service back when it ends.
        // Tried once more for an access that ended in between.
        fServiceStale = true;
        locked = fAccessLock.try_lock();
    }
    if (locked) {
        ReleaseServiceLocked();
        fAccessLock.unlock();
    }
}

void QvStelkoHW::ClearValues()
{
    const std::lock_guard<std::mutex> hold(fValuesLock);
    fClosing = true;
    fVersionWord = 0;
    fIOPVersionWord = 0;
    fIOPChecksum = 0;
    fESN = 0;
}

void QvStelkoHW::ReleaseServiceLocked()
{
    fServiceStale = false;
    if (fService.load() == nullptr)
        return;
    if (QvSucceeded(fDescription->ReleaseService(kQvServiceSecureElement)))
        fService = nullptr;
}

QvResult QvStelkoHW::AcquireStelkoService(i32 waitMs)
{
    if (!fAccessLock.try_lock())
        return kQvDevErrLockTimeout;
    QvResult result =
        QvStelkoElement::CheckUsable(fDescription != nullptr && fDescription->IsConnected(), IsOpen());
    if (QvSucceeded(result))
        result = fDeviceLock.Take(ProductId(), waitMs);
    if (QvFailed(result))
        UnlockAccess();
    return result;
}

void QvStelkoHW::ReleaseStelkoService()
{
    fDeviceLock.Give();
    UnlockAccess();
}

void QvStelkoHW::UnlockAccess()
{
    if (fServiceStale.load())
        ReleaseServiceLocked();
    fAccessLock.unlock();
    // A Close that came between the check and the unlock left the service
    // to this access: it is given back unless another user holds the lock
    // now (that one gives it back in turn).
    if (fServiceStale.load() && fAccessLock.try_lock()) {
        ReleaseServiceLocked();
        fAccessLock.unlock();
    }
}

template <class Store>
void QvStelkoHW::StoreUnlessClosed(Store store)
{
    const std::lock_guard<std::mutex> hold(fValuesLock);
    if (!fClosing)
        store();
}

QvResult QvStelkoHW::UpdateVersion()
{
    const QvResult acquired = AcquireStelkoService(kAccessWaitMs);
    if (QvFailed(acquired))
        return acquired;
    QvStelkoService& service = *fService.load();
    u16 word = 0;
    if (QvSucceeded(service.GetVersion(word))) {
        const QvVersion version = QvStelkoElement::FirmwareVersion(word, ProductId());
        StoreUnlessClosed([&] { fVersionWord = version.GetVersion(); });
    } else {
        _Trace("Failed to get firmware version.\n", 2);
        StoreUnlessClosed([&] { fVersionWord = 0; });
    }
    // The three reads run under one access: the service is never used
    // outside the access lock, which Close relies on.
    if (QvSucceeded(service.GetIOPVersion(word))) {
        const QvVersion iop = QvStelkoElement::IOPVersion(word);
        StoreUnlessClosed([&] { fIOPVersionWord = iop.GetVersion(); });
    }
    u16 checksum = 0;
    QvResult result = service.GetIOPChecksum(checksum);
    if (result == kQvErrNotImplemented) {
        result = kQvOK;
        checksum = 0;
    }
    if (QvSucceeded(result))
        StoreUnlessClosed([&] { fIOPChecksum = checksum; });
    ReleaseStelkoService();
    return result;
}

QvResult QvStelkoHW::UpdateESN()
{
    const QvResult acquired = AcquireStelkoService(kAccessWaitMs);
    if (QvFailed(acquired))
        return acquired;
    u8 bytes[4] = {};
    u32 count = sizeof bytes;
    QvResult result = fService.load()->ReadEEProm(QvStelkoElement::kESNAddress, bytes, &count);
    if (QvSucceeded(result) && count != sizeof bytes)
        result = kQvDevErrReadRefused;  // a short read leaves bytes the device never sent
    u32 esn = 0;
    if (QvFailed(result))
        _Trace("Failed to get firmware ESN.\n", 2);
    else
        esn = QvStelkoElement::ESN(bytes, ProductId());
    StoreUnlessClosed([&] { fESN = esn; });
    ReleaseStelkoService();
    return result;
}

QvResult QvStelkoHW::TrySetDate()
{
    const QvResult acquired = AcquireStelkoService(kAccessWaitMs);
    if (QvFailed(acquired))
        return acquired;
    QvStelkoService& service = *fService.load();
    u8 status = 0;
    QvResult result = service.GetStatus(status);
    if (QvSucceeded(result) && (status & QvStelkoElement::kStatusWantsDate) != 0) {
        u8 bytes[4];
        QvStelkoElement::DateWord(u32(QvClock::NowUnixSeconds()), bytes);
        u32 count = sizeof bytes;
        result = service.WriteEEProm(QvStelkoElement::kDateAddress, bytes, &count);
        if (QvFailed(result))
            _Trace("Hardware date set failed\n", 2);
    } else {
        result = kQvOK;  // no date asked for (or no status to ask with)
    }
    ReleaseStelkoService();
    return result;
}

template <class Value, class Update>
Value QvStelkoHW::Cached(const Value& stored, bool refresh, Update update)
{
    bool read = refresh;
    {
        const std::lock_guard<std::mutex> hold(fValuesLock);
        read = read || stored == Value();
    }
    if (read)
        static_cast<void>((this->*update)());  // a failure leaves the stored value
    const std::lock_guard<std::mutex> hold(fValuesLock);
    return stored;
}

QvVersion QvStelkoHW::GetVersion(bool refresh)
{
    return QvVersion(Cached(fVersionWord, refresh, &QvStelkoHW::UpdateVersion));
}

QvVersion QvStelkoHW::GetIOPVersion(bool refresh)
{
    return QvVersion(Cached(fIOPVersionWord, refresh, &QvStelkoHW::UpdateVersion));
}

u32 QvStelkoHW::GetESN(bool refresh)
{
    return Cached(fESN, refresh, &QvStelkoHW::UpdateESN);
}

bool QvStelkoHW::StartClockThread(u32 closes)
{
    const std::lock_guard<std::mutex> hold(fClockLifecycle);
    if (fCloses.load() != closes)
        return false;  // closed since Open began
    if (!fClockWakeReady)
        return true;  // without its event the thread could only spin
    if (fClockThread.joinable() && !fStop.load())
        return true;
    // A thread that Close stopped ends within its current step.
    if (fClockThread.joinable())
        fClockThread.join();
    static_cast<void>(fClockWake.Reset());
    fStop = false;
    fClockThread = std::thread([this] { SetTimeProc(); });
    return true;
}

void QvStelkoHW::SetTimeProc()
{
    u32 wakes = 0;
    while (!fStop.load()) {
        // Close fires it; a fire that is not a stop is spent, so the next
        // wait waits again.
        if (fClockWake.Wait(QvStelkoElement::kClockWakeMs) && !fStop.load())
            static_cast<void>(fClockWake.Reset());
        if (fStop.load())
            break;
        if (++wakes < QvStelkoElement::kClockWakesPerDate)
            continue;
        wakes = 0;
        if (fDescription->IsConnected())
            static_cast<void>(TrySetDate());  // traced inside
    }
}
