/*
 * Keeps two references to controls: the current one, which follows plugging, and the service one,
 * which stays fixed from the first acquisition until the count returns to zero. Calls into a
 * control are made on a local shared copy with the mutex free, so a slow service does not block
 * other users and the control cannot vanish during the call. The mutex covers just the two
 * pointers and the count.
 */
#include "QvDeviceDescription.h"

#include "QvDeviceCodes.h"

#include <utility>

// identity is declared before deviceId in the class, so it is filled by the time deviceId copies
// from it.
QvDeviceDescription::QvDeviceDescription(Identity identityIn)
    : identity(std::move(identityIn)), deviceId(identity.deviceId)
{
}

QvDeviceDescription::~QvDeviceDescription() = default;

bool QvDeviceDescription::IsConnected() const
{
    std::lock_guard guard(mutex);
    return currentControl != nullptr;
}

void QvDeviceDescription::SetDeviceControl(std::shared_ptr<QvDeviceControlBase> control)
{
    // The previous control goes outside the mutex: its destructor tears down
    // services and must not hold up the users of this description.
    std::shared_ptr<QvDeviceControlBase> previous;
    {
        std::lock_guard guard(mutex);
        previous = std::exchange(currentControl, std::move(control));
    }
}

std::shared_ptr<QvDeviceControlBase> QvDeviceDescription::GetDeviceControl() const
{
    std::lock_guard guard(mutex);
    return currentControl;
}

bool QvDeviceDescription::IsServiceSupported(u32 id)
{
    const std::shared_ptr<QvDeviceControlBase> control = GetDeviceControl();
    return control != nullptr && control->IsServiceSupported(id);
}

QvBaseService* QvDeviceDescription::AcquireService(u32 id, QvResult* status)
{
    std::shared_ptr<QvDeviceControlBase> control;
    {
        std::lock_guard guard(mutex);
        if (currentControl == nullptr) {
            if (status != nullptr)
                *status = kQvDevErrNoDevice;
            return nullptr;
        }
        // With control A acquired once, the count is 1; if B then replaces A, the next acquisition
        // still goes to A and makes it 2. After two accepted releases the following acquisition
        // starts at 1 on B.
        if (serviceControl == nullptr) {
            serviceControl = currentControl;
            serviceCount = 1;
        } else {
            ++serviceCount;
        }
        control = serviceControl;
    }
    // Counted above, so the control stays the service control while it runs.
    QvResult result = kQvErrFailure;
    QvBaseService* service = control->AcquireService(id, &result);
    if (service == nullptr || QvFailed(result)) {
        // Declared before the guard, so it is destroyed after the mutex is unlocked: a control let
        // go at the last count runs its destructor outside the lock.
        std::shared_ptr<QvDeviceControlBase> dropped;
        std::lock_guard guard(mutex);
        DropOneLocked(dropped);
    }
    if (status != nullptr)
        *status = result;
    return service;
}

QvResult QvDeviceDescription::ReleaseService(u32 id)
{
    std::shared_ptr<QvDeviceControlBase> control;
    {
        std::lock_guard guard(mutex);
        if (serviceControl == nullptr)
            return kQvDevErrNoDevice;
        control = serviceControl;
    }
    const QvResult result = control->ReleaseService(id);
    if (QvSucceeded(result)) {
        std::shared_ptr<QvDeviceControlBase> dropped;
        std::lock_guard guard(mutex);
        // A control swapped out meanwhile no longer counts in this description.
        if (serviceControl == control)
            DropOneLocked(dropped);
    }
    return result;
}

u32 QvDeviceDescription::ServiceCount() const
{
    std::lock_guard guard(mutex);
    return serviceCount;
}

void QvDeviceDescription::DropOneLocked(std::shared_ptr<QvDeviceControlBase>& dropped)
{
    if (serviceCount > 0)
        --serviceCount;
    if (serviceCount == 0)
        dropped = std::move(serviceControl);
}
