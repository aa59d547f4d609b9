/*
 * Watches the IO registry for USB devices coming and going and turns the attached ones into device
 * objects. Initialize starts a thread that publishes its port and run loop, then registers the
 * arrival watch on that port; arrivals, removals and requested passes all end in Notify, which
 * calls the owner. The owner is expected to answer by calling EnumerateDevices, which also renews
 * the removal watches. The shared IMPL state ties these together: the thread owns a reference to
 * it, while registry and posted closures hold it weakly, so a late report finds either live state
 * or nothing.
 */
#include "usb/QvUSBDeviceDetector.h"

#include "usb/QvDriverBundle.h"
#include "usb/QvUSBDescriptionBinding.h"
#include "usb/QvUSBDetectorIds.h"
#include "usb/QvUSBDevice_ClassComp.h"
#include "usb/QvUSBDevice_DevMgr.h"

#include "QvClock.h"
#include "QvDeviceDescription.h"
#include "QvDeviceMgrBase.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvRunLoop.h"
#include "QvSyncEvent.h"
#include "QvThreadManager.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr u64 kHubClass = 9;
constexpr u16 kGuitarBoxProductId = 0x534D;

// A description of the maker's device serves it when the detector's table
// gives the description's device id, or always for the guitar box.
bool FitsEnumeration(const QvDeviceDescription& description, const QvUSBINFO& info)
{
    // The guitar box skips the table, so any description with its vendor and product ids fits,
    // whatever its device id. QvBindDescription has compared those ids before it calls this rule.
    return info.productId == kGuitarBoxProductId || QvUSBDetectorDeviceId(info.productId) == description.GetDeviceID();
}

void CopyName(const std::string& name, QvUSBINFO& info)
{
    // Cutting to kNameSize - 1 leaves one byte of the fixed array for the terminator written last.
    const std::string cut = QvIOCutText(name, QvUSBINFO::kNameSize - 1);
    std::memcpy(info.name, cut.data(), cut.size());
    info.name[cut.size()] = '\0';
}

// The record of one USB device entry; false for a hub or a device whose
// interface cannot be made.
bool ReadDevice(const std::shared_ptr<QvIORegistryEntry>& service, QvUSBINFO& info)
{
    std::shared_ptr<QvIOUSBDevice> device;
    if (QvIOUSBDevice::Create(service, device) != kQvIOReturnSuccess || !device)
        return false;
    // An entry without the class property reads as 0 and is therefore kept as an ordinary device.
    if (service->NumberProperty(kQvUSBDeviceClassProperty).value_or(0) == kHubClass)
        return false;
    // All three ids are required, because later passes recognise a device by vendor, product and
    // location together.
    if (device->GetDeviceVendor(info.vendorId) != kQvIOReturnSuccess ||
        device->GetDeviceProduct(info.productId) != kQvIOReturnSuccess ||
        device->GetLocationID(info.locationId) != kQvIOReturnSuccess)
        return false;
    CopyName(service->Name(), info);
    // The driver version is optional: a device without a driver bundle is still recorded. The
    // bundle string is released here once the version has been read from it.
    if (QvPlatformString* bundle = GetDriverBundleID(service)) {
        info.driverVersion = GetKextVersionFromBundleId(bundle);
        bundle->Release();
    }
    return true;
}

}  // namespace

// Shared by the detector and its thread, so a thread that outlasts Uninitialize still has valid
// state to finish with. The mutex guards the port, loop, callback pair and watches once the thread
// is running.
struct QvUSBDeviceDetector::IMPL {
    std::mutex mutex;
    std::shared_ptr<QvRunLoop> loop;
    std::shared_ptr<QvIONotificationPort> port;
    std::shared_ptr<QvIOIterator> matching;
    u32 thread = 0;
    QvResult startResult = kQvOK;
    QvSyncEvent started;
    std::vector<std::shared_ptr<QvIONotification>> removalNotifications;
    Callback callback = nullptr;
    void* context = nullptr;
};

QvUSBDeviceDetector::QvUSBDeviceDetector(QvDeviceMgrBase* deviceManagerIn) : deviceManager(deviceManagerIn) {}

QvUSBDeviceDetector::~QvUSBDeviceDetector()
{
    Uninitialize();
}

QvResult QvUSBDeviceDetector::Initialize(Callback callback, void* context)
{
    if (impl)
        Uninitialize();
    auto state = std::make_shared<IMPL>();
    if (!state->started.InitManualReset())
        return kQvErrThread;
    state->callback = callback;
    state->context = context;
    // Set only after the event exists, so a failure above leaves the detector uninitialised.
    impl = state;

    // The thread function takes a plain pointer, so a heap-held reference carries the state
    // across. Once the thread has started it belongs to the thread, which deletes it; if the start
    // fails it is deleted here.
    auto* argument = new std::shared_ptr<IMPL>(state);
    const QvResult started = QvThreadManager::GetInstance()->StartThread(NotificationThread, argument, &state->thread);
    if (QvFailed(started)) {
        delete argument;
        state->thread = 0;
        Uninitialize();
        return started;
    }
    // The port is created on the new thread, so nothing can be registered on it before this event
    // fires.
    if (!state->started.Wait(QvClock::kForever)) {
        Uninitialize();
        return kQvErrWaitTimeout;
    }
    std::shared_ptr<QvIONotificationPort> port;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (QvFailed(state->startResult))
            return state->startResult;
        port = state->port;
    }
    // A weak reference keeps the registered closure from extending the state's life; after the
    // detector has let go, a report does nothing.
    const std::weak_ptr<IMPL> weak = state;
    std::shared_ptr<QvIOIterator> matching;
    const QvIOReturn added = QvIORegistry::Get().AddMatchingNotification(
        port, QvIOMatching::Class(kQvIOUSBDeviceClass),
        [weak](const std::shared_ptr<QvIOIterator>& iterator) {
            // Draining the iterator is what arms an IOKit matching notification for the next
            // arrival. The entries themselves can be dropped, because the pass that follows
            // enumerates the registry anew.
            while (iterator->Next()) {
            }
            if (const std::shared_ptr<IMPL> live = weak.lock())
                Notify(live);
        },
        matching);
    if (added == kQvIOReturnSuccess && matching) {
        // Devices attached already are drained without a callback; this arms the watch, and the
        // owner lists them through its own EnumerateDevices call.
        while (matching->Next()) {
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->matching = std::move(matching);
    }
    return kQvOK;
}

i32 QvUSBDeviceDetector::NotificationThread(void* argument)
{
    // Takes over the reference and frees its heap holder, so from here the thread itself keeps the
    // state alive.
    const std::shared_ptr<IMPL> state = std::move(*static_cast<std::shared_ptr<IMPL>*>(argument));
    delete static_cast<std::shared_ptr<IMPL>*>(argument);
    // A run loop belongs to the thread that asks for it, so it has to be fetched here and not in
    // Initialize.
    const std::shared_ptr<QvRunLoop> loop = QvRunLoop::Current();
    std::shared_ptr<QvIONotificationPort> port = QvIONotificationPort::Create(loop);
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Result, port and loop are stored before the event fires, so Initialize reads settled
        // values after its wait. The loop is published only along with a port; without one
        // RequestPass finds no loop and answers false.
        state->startResult = port ? kQvOK : kQvErrThread;
        state->port = port;
        if (port)
            state->loop = loop;
    }
    static_cast<void>(state->started.Fire());
    if (!port)
        return kQvErrThread;
    // Registry reports and posted passes are run from inside this call.
    loop->Run();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->port.reset();
        state->loop.reset();
    }
    return kQvOK;
}

void QvUSBDeviceDetector::Notify(const std::shared_ptr<IMPL>& state)
{
    Callback callback = nullptr;
    void* context = nullptr;
    {
        // The pair is copied under the mutex and called without it: the owner's callback calls
        // EnumerateDevices, which takes this same non-recursive mutex and would deadlock
        // otherwise.
        std::lock_guard<std::mutex> lock(state->mutex);
        callback = state->callback;
        context = state->context;
    }
    if (callback != nullptr)
        callback(context);
}

QvResult QvUSBDeviceDetector::Uninitialize()
{
    if (!impl)
        return kQvOK;
    // Moving impl out makes a repeated call return at once, while the local reference keeps the
    // state through the teardown.
    const std::shared_ptr<IMPL> state = std::move(impl);
    std::shared_ptr<QvRunLoop> loop;
    u32 thread = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // Cleared before the loop is stopped, so a notification starting from here on finds no
        // callback. One that copied the pair earlier may still be running, and the wait for the
        // thread covers it.
        state->callback = nullptr;
        state->context = nullptr;
        loop = state->loop;
        thread = std::exchange(state->thread, 0);
    }
    if (loop)
        loop->Stop();
    if (thread != 0) {
        QvThreadManager* threads = QvThreadManager::GetInstance();
        // The mutex is not held during the wait, because the thread needs it in Notify and again
        // after its loop ends. A thread that overruns the bound keeps its own reference to the
        // state.
        if (threads->WaitForThreadExit(thread, QvClock::GiveUpMs(kThreadEndMs)) == kQvErrWaitTimeout) {
            _Trace("USB device detector: the notification thread did not end; left to finish on its own\n", 2);
            threads->KillThread(thread);
        }
    }
    std::lock_guard<std::mutex> lock(state->mutex);
    // The watches go last, after the thread has ended or been given up.
    state->removalNotifications.clear();
    state->matching.reset();
    return kQvOK;
}

bool QvUSBDeviceDetector::RequestPass()
{
    if (!impl)
        return false;
    std::shared_ptr<QvRunLoop> loop;
    {
        std::lock_guard<std::mutex> lock(impl->mutex);
        loop = impl->loop;
    }
    const std::weak_ptr<IMPL> weak = impl;
    // Posting makes the callback run on the notification thread, not inside the caller, so a
    // caller holding locks of its own does not run a pass under them.
    return loop && loop->Post([weak] {
               if (const std::shared_ptr<IMPL> live = weak.lock())
                   Notify(live);
           });
}

std::shared_ptr<QvIONotificationPort> QvUSBDeviceDetector::NotificationPort() const
{
    if (!impl)
        return nullptr;
    std::lock_guard<std::mutex> lock(impl->mutex);
    return impl->port;
}

QvResult QvUSBDeviceDetector::EnumerateDevices(EnumCallback callback, void* context)
{
    std::shared_ptr<QvIONotificationPort> port;
    if (impl) {
        std::lock_guard<std::mutex> lock(impl->mutex);
        // Old watches are dropped before new ones are added, or each pass would add another set:
        // with three devices, two passes would leave six watches and every removal would be told
        // twice.
        impl->removalNotifications.clear();
        port = impl->port;
    }
    QvIORegistry& registry = QvIORegistry::Get();
    std::shared_ptr<QvIOIterator> services;
    if (registry.GetMatchingServices(QvIOMatching::Class(kQvIOUSBDeviceClass), services) != kQvIOReturnSuccess ||
        !services)
        return kQvOK;
    const std::weak_ptr<IMPL> weak = impl;
    while (const std::shared_ptr<QvIORegistryEntry> service = services->Next()) {
        QvUSBINFO info;
        if (!ReadDevice(service, info))
            continue;
        QvDeviceDescription* description = nullptr;
        // Another maker's device, a null device manager and a device no description fits all leave
        // description null and so become class-compliant objects.
        if (info.vendorId == QvUSB_VENDOR_ID && deviceManager != nullptr)
            description = QvBindDescription(*deviceManager, info, FitsEnumeration);
        QvUSBDevice* device = nullptr;
        if (description != nullptr)
            device = new (std::nothrow) QvUSBDevice_DevMgr(info, description);
        else
            device = new (std::nothrow) QvUSBDevice_ClassComp(info);
        // A failed allocation leaves out this one device; the rest are still enumerated.
        if (device == nullptr)
            continue;
        // Without a running notification thread there is no port, and devices are listed
        // unwatched.
        if (port) {
            std::shared_ptr<QvIONotification> removal;
            const QvIOReturn watch = registry.AddInterestNotification(
                port, service,
                [weak](const std::shared_ptr<QvIORegistryEntry>&, std::uint32_t message) {
                    if (message != kQvIOMessageServiceIsTerminated)
                        return;
                    // A removal only asks for a pass; which device left is worked out by comparing
                    // lists, not from this message.
                    if (const std::shared_ptr<IMPL> live = weak.lock())
                        Notify(live);
                },
                removal);
            // Gone since it matched: no removal would ever be told for it.
            if (watch == kQvIOReturnNoDevice) {
                delete device;
                continue;
            }
            if (watch == kQvIOReturnSuccess && removal) {
                std::lock_guard<std::mutex> lock(impl->mutex);
                impl->removalNotifications.push_back(std::move(removal));
            }
        }
        // Ownership of the object passes to the callback here.
        callback(device, context);
    }
    return kQvOK;
}
