/*
 * Keeps the process's one device manager and the state its users share: device descriptions,
 * installed driver versions and change callbacks. The derived manager fills the lists through the
 * protected methods and reports arrivals and removals through DeviceChangeNotice, while users read
 * through the getters. listMutex is held just for short reads and writes of the lists,
 * callbackLock through a whole notice. No method here holds both at once, so a callback can call
 * the getters. Destroy empties the lists but leaves the app id as it was.
 */
#include "QvDeviceMgrBase.h"

#include "QvDMThreadManager.h"
#include "QvDeviceDescription.h"
#include "QvDeviceIds.h"
#include "QvDeviceManagerMac.h"
#include "QvLockHold.h"
#include "QvUsbVendorId.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

namespace {

constexpr u16 kGuitarBoxProductId = 0x534D;
constexpr u32 kGuitarInterfaceDeviceId = 0x00070000;
constexpr u32 kTraceBufferSize = 1024;

// The one manager of the process.
struct InstanceHolder {
    std::mutex mutex;
    QvDeviceMgrBase* manager = nullptr;
};

// The function-local static is built at the first call, which C++ makes thread-safe, so
// GetInstance works even during static initialisation.
InstanceHolder& Instance()
{
    static InstanceHolder holder;
    return holder;
}

struct TraceTarget {
    std::mutex mutex;
    QvDeviceMgrBase::DbgTraceCallback callback = nullptr;
    void* userParam = nullptr;
};

TraceTarget& Trace()
{
    static TraceTarget target;
    return target;
}

}  // namespace

QvDeviceMgrBase* QvDeviceMgrBase::GetInstance()
{
    InstanceHolder& holder = Instance();
    std::lock_guard guard(holder.mutex);
    // The manager is made under the mutex, so two threads that call at the same time get the same
    // one. After FullExitDestroy the next call makes a new manager.
    if (holder.manager == nullptr)
        holder.manager = new QvDeviceManagerMac();
    return holder.manager;
}

void QvDeviceMgrBase::FullExitDestroy()
{
    QvDeviceMgrBase* manager = nullptr;
    {
        // The pointer is taken out under the mutex but destroyed outside it, so a thread in
        // GetInstance does not wait for the manager's thread to stop. A second caller finds null
        // and returns.
        InstanceHolder& holder = Instance();
        std::lock_guard guard(holder.mutex);
        manager = std::exchange(holder.manager, nullptr);
    }
    if (manager == nullptr)
        return;
    static_cast<void>(manager->Destroy());  // always 0
    delete manager;
    // The thread layer ends last, after the manager that runs a thread on it is gone.
    QvDMThreadManager::ExitInstance();
}

u32 QvDeviceMgrBase::USBDeviceToTargetDevInterface(u16 productId)
{
    return productId == kGuitarBoxProductId ? kGuitarInterfaceDeviceId : USBID_To_MIDIID(productId);
}

void QvDeviceMgrBase::SetDbgTraceCallback(DbgTraceCallback callback, void* userParam)
{
    TraceTarget& target = Trace();
    std::lock_guard guard(target.mutex);
    target.callback = callback;
    target.userParam = userParam;
}

void QvDeviceMgrBase::DbgTrace(u32 level, const char* format, ...)
{
    DbgTraceCallback callback;
    void* userParam;
    {
        // Callback and userParam are copied together so that they match. The call is made without
        // the mutex, so the callback may itself trace or set another callback.
        TraceTarget& target = Trace();
        std::lock_guard guard(target.mutex);
        callback = target.callback;
        userParam = target.userParam;
    }
    if (callback == nullptr)
        return;
    char text[kTraceBufferSize];
    va_list arguments;
    va_start(arguments, format);
    // A longer text is cut to 1023 bytes and a NUL.
    const int written = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (written < 0)
        std::snprintf(text, sizeof text, "%s", "vsnprintf buffer overflow!");
    text[kTraceBufferSize - 1] = 0;
    callback(text, level, userParam);
}

QvDeviceMgrBase::~QvDeviceMgrBase() = default;

QvResult QvDeviceMgrBase::Init(u32 appIdIn)
{
    {
        // The mutex is released before FillDriverVersionMap, because SetDriverVersion takes it
        // again and std::mutex is not recursive.
        std::lock_guard guard(listMutex);
        appId = appIdIn;
    }
    FillDriverVersionMap();
    return kQvOK;
}

QvResult QvDeviceMgrBase::Destroy()
{
    // After the swap, readers find an empty list while the old descriptions are still being
    // deleted. Pointers handed out earlier by GetDeviceDesc or Descriptions end with them.
    std::vector<std::unique_ptr<QvDeviceDescription>> deleted;
    {
        std::lock_guard guard(listMutex);
        deleted.swap(descriptions);
        driverVersions.clear();
    }
    // Deleting a description deletes its control, outside the list's mutex.
    deleted.clear();
    // Waits for a notice still running on another thread before the registrations go.
    QvLockHold hold(callbackLock);
    callbacks.clear();
    return kQvOK;
}

QvResult QvDeviceMgrBase::RegisterDevChangeNotification(DevChangeCallback callback, void* context)
{
    if (callback == nullptr)
        return kQvOK;
    QvLockHold hold(callbackLock);
    // Callback and context together identify a registration: one function with two contexts is
    // held twice and called twice per notice.
    const bool known = std::any_of(callbacks.begin(), callbacks.end(), [&](const Registration& held) {
        return held.callback == callback && held.context == context;
    });
    if (!known)
        callbacks.push_back({callback, context});
    return kQvOK;
}

QvResult QvDeviceMgrBase::UnregisterDevChangeNotification(DevChangeCallback callback, void* context)
{
    QvLockHold hold(callbackLock);
    std::erase_if(callbacks,
                  [&](const Registration& held) { return held.callback == callback && held.context == context; });
    return kQvOK;
}

void QvDeviceMgrBase::DeviceChangeNotice(QvDeviceDescription* description, bool connected)
{
    // Held through the whole loop, so an unregistration from another thread waits until the notice
    // is over.
    QvLockHold hold(callbackLock);
    DbgTrace(1, "Fired %s dev change notification for: %s\n", connected ? "CONNECTED" : "DISCONNECT",
             static_cast<const char*>(description->GetName()));
    // By index: a callback may register another, which is then called too.
    for (std::size_t i = 0; i < callbacks.size(); ++i) {
        // A copy, because a callback that registers another can make the vector reallocate while
        // this entry is in use.
        const Registration registration = callbacks[i];
        registration.callback(description, connected, registration.context);
    }
}

QvVersion QvDeviceMgrBase::GetUSBDriverVersion(u16 vendorId, u16 productId) const
{
    std::lock_guard guard(listMutex);
    // With two devices of the same ids, the one that arrived first answers, even when its version
    // is 0.
    for (const std::unique_ptr<QvDeviceDescription>& description : descriptions) {
        if (description->GetVendorID() == vendorId && description->GetProductID() == productId)
            return description->GetDriverVersion();
    }
    // The map is keyed by product id alone, so it can answer just for the maker's own vendor id.
    if (vendorId == QvUSB_VENDOR_ID) {
        const auto found = driverVersions.find(productId);
        if (found != driverVersions.end())
            return found->second;
    }
    return QvVersion(0);
}

u32 QvDeviceMgrBase::GetAppID() const
{
    std::lock_guard guard(listMutex);
    return appId;
}

QvDeviceDescription* QvDeviceMgrBase::GetDeviceDesc(u32 index) const
{
    std::lock_guard guard(listMutex);
    return index < descriptions.size() ? descriptions[index].get() : nullptr;
}

void QvDeviceMgrBase::ClearDriverVersions()
{
    std::lock_guard guard(listMutex);
    driverVersions.clear();
}

void QvDeviceMgrBase::SetDriverVersion(u16 productId, QvVersion version)
{
    std::lock_guard guard(listMutex);
    driverVersions[productId] = version;
}

bool QvDeviceMgrBase::FindDriverVersion(u16 productId, QvVersion& version) const
{
    std::lock_guard guard(listMutex);
    const auto found = driverVersions.find(productId);
    if (found == driverVersions.end())
        return false;
    // Written on a hit alone; on a miss the caller's version stays as it was.
    version = found->second;
    return true;
}

QvDeviceDescription* QvDeviceMgrBase::FindDescription(const QvStringEx& uniqueId) const
{
    std::lock_guard guard(listMutex);
    for (const std::unique_ptr<QvDeviceDescription>& description : descriptions) {
        const QvStringEx& held = description->GetUniqueID();
        // The lengths are compared first, so std::equal cannot read past the end of a shorter
        // uniqueId.
        if (held.LengthBytes() == uniqueId.LengthBytes() &&
            std::equal(static_cast<const char*>(held), static_cast<const char*>(held) + held.LengthBytes(),
                       static_cast<const char*>(uniqueId)))
            return description.get();
    }
    return nullptr;
}

QvDeviceDescription* QvDeviceMgrBase::AddDescription(std::unique_ptr<QvDeviceDescription> description)
{
    std::lock_guard guard(listMutex);
    // Growing the vector moves the unique_ptrs, not the descriptions, so raw pointers handed out
    // earlier stay valid.
    descriptions.push_back(std::move(description));
    return descriptions.back().get();
}

std::vector<QvDeviceDescription*> QvDeviceMgrBase::Descriptions() const
{
    std::lock_guard guard(listMutex);
    // A snapshot: the caller can walk it without the mutex, but descriptions added later are not
    // in it.
    std::vector<QvDeviceDescription*> all;
    for (const std::unique_ptr<QvDeviceDescription>& description : descriptions)
        all.push_back(description.get());
    return all;
}
