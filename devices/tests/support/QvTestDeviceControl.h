// A device control for the description's tests: it serves the service
// numbers it is given with plain service objects, made at the first
// acquisition and deleted at the last release, and can be told to refuse
// making them. Services are acquired and released from any thread.
#pragma once

#include "QvDeviceControlBase.h"
#include "QvDeviceCodes.h"
#include "QvLockHold.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <memory>
#include <vector>

class QvTestDeviceControl final : public QvDeviceControlBase {
public:
    explicit QvTestDeviceControl(std::initializer_list<u32> supportedIds) : supported(supportedIds) {}

    // While set, a service that does not exist yet cannot be made.
    void RefuseNewServices(bool refuse) { refusing.store(refuse); }

    bool IsServiceSupported(u32 id) override
    {
        return std::find(supported.begin(), supported.end(), id) != supported.end();
    }

    QvBaseService* AcquireService(u32 id, QvResult* status) override
    {
        QvLockHold hold(lock);
        if (IsServiceSupported(id) && id < kQvServiceSlots && !services[id] && !refusing.load())
            services[id] = std::make_unique<QvBaseService>();
        return QvDeviceControlBase::AcquireService(id, status);
    }

    QvResult ReleaseService(u32 id) override
    {
        QvLockHold hold(lock);
        const QvResult result = QvDeviceControlBase::ReleaseService(id);
        if (QvSucceeded(result) && id < kQvServiceSlots && useCounts[id] == 0)
            DeleteService(id);
        return result;
    }

private:
    const std::vector<u32> supported;
    std::atomic<bool> refusing{false};
};
