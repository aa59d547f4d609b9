/*
 * Keeps the list of attached USB devices in step with the registry and tells registered callbacks
 * what changed. Each pass enumerates a fresh list, moves devices missing from it to the removed
 * list, reconciles every fresh object with the known ones, then reports waiting arrivals that have
 * become usable. Objects move between the current, removed and retired lists but are not deleted
 * by a move, which keeps handed-out pointers valid. The list lock is held for a whole pass,
 * callbacks included.
 */
#include "usb/QvUSBDeviceManager.h"

#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceDetector.h"

#include "QvDeviceMgrBase.h"
#include "QvLockHold.h"

#include <algorithm>

namespace {

using DeviceList = std::vector<std::unique_ptr<QvUSBDevice>>;

// Identity is vendor, product and location; a changed name or driver version does not make another
// device, while the same unit in another port does. Each element is dereferenced, so the list must
// hold no moved-out pointers.
DeviceList::iterator FindSame(DeviceList& list, const QvUSBDevice& device)
{
    return std::ranges::find_if(list, [&](const std::unique_ptr<QvUSBDevice>& known) {
        return known->IsSameDevice(device.info);
    });
}

bool SameBinding(const QvUSBDevice& a, const QvUSBDevice& b)
{
    // Two class-compliant objects both answer null and so count as the same binding.
    return a.GetDescription() == b.GetDescription();
}

// A driver-served device is usable once its description has a control; the
// device manager may attach it after the registry lists the device.
bool Usable(QvUSBDevice& device)
{
    return device.GetDescription() == nullptr || device.IsConnected();
}

}  // namespace

QvUSBDeviceManager::QvUSBDeviceManager() = default;

QvUSBDeviceManager::~QvUSBDeviceManager()
{
    Terminate();
}

void QvUSBDeviceManager::DeleteDevicesLocked()
{
    current.clear();
    removed.clear();
    retired.clear();
    // The waiting list holds bare pointers to objects deleted above, so it has to be emptied under
    // the same hold of the lock.
    awaiting.clear();
}

QvResult QvUSBDeviceManager::Initialize(u32 appId)
{
    {
        QvLockHold hold(listLock);
        DeleteDevicesLocked();
    }
    if (deviceManager == nullptr) {
        deviceManager = QvDeviceMgrBase::GetInstance();
        static_cast<void>(deviceManager->Init(appId));
    }
    if (detector)
        return kQvOK;
    detector = std::make_unique<QvUSBDeviceDetector>(deviceManager);
    static_cast<void>(detector->Initialize(AddRemoveNotification_static, this));
    {
        // Passes are wanted only once the first enumeration stands, so an
        // arrival before it does not list every device a second time.
        QvLockHold hold(listLock);
        // The enumeration callback takes the list lock again on this thread, which works because
        // the lock is recursive.
        detector->EnumerateDevices(DeviceEnumCallback_static, this);
        passesWanted = true;
    }
    // Registered after the detector is set up, since the notice handler asks the detector for a
    // pass.
    return deviceManager->RegisterDevChangeNotification(DeviceChanged, this);
}

QvResult QvUSBDeviceManager::Terminate()
{
    {
        // The lock is released before the detector is stopped. A pass may be waiting for it on the
        // notification thread, and Uninitialize waits for that thread; holding the lock would
        // stall both until the give-up bound. Once let in, the pass sees passesWanted false and
        // returns.
        QvLockHold hold(listLock);
        passesWanted = false;
        DeleteDevicesLocked();
    }
    // Notices are unregistered before the detector is destroyed, because their handler calls
    // through it.
    if (deviceManager != nullptr)
        static_cast<void>(deviceManager->UnregisterDevChangeNotification(DeviceChanged, this));
    if (detector) {
        // The detector goes before the device manager, whose descriptions it reads while
        // enumerating.
        detector->Uninitialize();
        detector.reset();
    }
    if (deviceManager != nullptr) {
        deviceManager->Destroy();
        QvDeviceMgrBase::FullExitDestroy();
        deviceManager = nullptr;
    }
    return kQvOK;
}

void QvUSBDeviceManager::GetDeviceList(QvArray<QvUSBDevice*>& out)
{
    out.Clear();
    QvLockHold hold(listLock);
    out.Reserve(u32(current.size()));
    for (const std::unique_ptr<QvUSBDevice>& device : current)
        out.Append(device.get());
}

u32 QvUSBDeviceManager::RegisterCallback(DeviceCallback callback, void* context)
{
    QvLockHold hold(callbackLock);
    const u32 id = nextCallbackId++;
    callbacks.push_back({id, callback, context});
    return id;
}

void QvUSBDeviceManager::UnregisterCallback(u32 id)
{
    // FireCallbacks holds this lock throughout its calls, so taking it here is what waits out a
    // callback running on another thread.
    QvLockHold hold(callbackLock);
    const auto found = std::ranges::find(callbacks, id, &Registration::id);
    if (found != callbacks.end())
        callbacks.erase(found);
}

u32 QvUSBDeviceManager::GetCallbackCount()
{
    QvLockHold hold(callbackLock);
    return u32(callbacks.size());
}

void QvUSBDeviceManager::FireCallbacks(QvUSBDevice* device, bool added)
{
    QvLockHold hold(callbackLock);
    // By index: a callback may register another, which then runs too.
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        // Copied, not referenced: a callback that registers another can make the vector reallocate
        // while this one is still running.
        const Registration registration = callbacks[i];
        if (registration.callback != nullptr)
            registration.callback(device, added, registration.context);
    }
}

void QvUSBDeviceManager::AddRemoveNotification_static(void* manager)
{
    static_cast<QvUSBDeviceManager*>(manager)->AddRemoveNotification();
}

void QvUSBDeviceManager::DeviceEnumCallback_static(QvUSBDevice* device, void* manager)
{
    auto* self = static_cast<QvUSBDeviceManager*>(manager);
    QvLockHold hold(self->listLock);
    self->current.emplace_back(device);
}

void QvUSBDeviceManager::BuildDeviceList(QvUSBDevice* device, void* list)
{
    static_cast<DeviceList*>(list)->emplace_back(device);
}

void QvUSBDeviceManager::DeviceChanged(QvDeviceDescription*, bool connected, void* manager)
{
    auto* self = static_cast<QvUSBDeviceManager*>(manager);
    // Disconnect notices are ignored, as removals come from the registry watches. The pass is
    // posted to the detector's thread, so this handler takes no list lock on the device manager's
    // thread.
    if (connected && self->detector)
        self->detector->RequestPass();
}

void QvUSBDeviceManager::AddRemoveNotification()
{
    QvLockHold hold(listLock);
    if (!passesWanted || !detector)
        return;
    DeviceList fresh;
    detector->EnumerateDevices(BuildDeviceList, &fresh);

    // Departures are handled before arrivals. The order also matters for memory: reconciling moves
    // the pointers out of fresh, and a later search through it would dereference null.
    for (std::size_t i = 0; i < current.size();) {
        if (FindSame(fresh, *current[i]) != fresh.end()) {
            ++i;
            continue;
        }
        QvUSBDevice* gone = current[i].get();
        removed.push_back(std::move(current[i]));
        // The index stays put after an erase because the next device slides into it: with A, B, C
        // and B gone at index 1, C is examined next at index 1.
        current.erase(current.begin() + std::ptrdiff_t(i));
        ReportRemoval(gone);
    }
    for (std::unique_ptr<QvUSBDevice>& device : fresh)
        Reconcile(std::move(device));
    // The device manager's "connected" notice asks for this pass.
    for (std::size_t i = 0; i < awaiting.size();) {
        QvUSBDevice* device = awaiting[i];
        if (!Usable(*device)) {
            ++i;
            continue;
        }
        // Taken off the waiting list before the callbacks run, so that a later removal is
        // reported.
        awaiting.erase(awaiting.begin() + std::ptrdiff_t(i));
        FireCallbacks(device, true);
    }
}

void QvUSBDeviceManager::ReportArrival(QvUSBDevice* device)
{
    if (Usable(*device))
        FireCallbacks(device, true);
    else
        awaiting.push_back(device);
}

void QvUSBDeviceManager::ReportRemoval(QvUSBDevice* device)
{
    // An arrival never reported has no removal to report.
    if (std::erase(awaiting, device) == 0)
        FireCallbacks(device, false);
}

void QvUSBDeviceManager::Reconcile(std::unique_ptr<QvUSBDevice> fresh)
{
    // A device is in the removed or the current list, not in both, so one branch at most applies.
    // If it returns with its old binding, the old object is listed and reported again, and the
    // fresh one is freed on return.
    if (const auto back = FindSame(removed, *fresh); back != removed.end()) {
        std::unique_ptr<QvUSBDevice> old = std::move(*back);
        removed.erase(back);
        if (SameBinding(*old, *fresh)) {
            QvUSBDevice* revived = old.get();
            current.push_back(std::move(old));
            ReportArrival(revived);
            return;
        }
        // Reported removed already; it only stays owned.
        retired.push_back(std::move(old));
    } else if (const auto known = FindSame(current, *fresh); known != current.end()) {
        // The usual case, a device that stayed attached: the known object remains and the fresh
        // one is freed.
        if (SameBinding(**known, *fresh))
            return;
        // The binding changed while attached, for example from class-compliant to driver-served
        // once a description appeared. Users are told the old object left before the replacement
        // is reported below.
        QvUSBDevice* stale = known->get();
        retired.push_back(std::move(*known));
        current.erase(known);
        ReportRemoval(stale);
    }
    QvUSBDevice* arrived = fresh.get();
    current.push_back(std::move(fresh));
    ReportArrival(arrived);
}

std::shared_ptr<QvIONotificationPort> QvUSBDeviceManager::DetectorPort()
{
    return detector ? detector->NotificationPort() : nullptr;
}
