#include "itf/QvItfServices.h"

#include "QvDeviceCodes.h"
#include "QvDeviceDescription.h"

#include <cstdlib>

QvItfServices::QvItfServices(QvDeviceDescription* description, std::initializer_list<u32> ids)
    : description(description)
{
    // A class lists its services once, in code: more than fit is a broken build.
    if (ids.size() > kMostServices)
        std::abort();
    for (const u32 id : ids)
        this->ids[idCount++] = id;
}

QvItfServices::~QvItfServices()
{
    while (openCount > 0)
        static_cast<void>(Close());
}

QvResult QvItfServices::Open()
{
    if (openCount > 0) {
        ++openCount;
        return kQvOK;
    }
    if (!description)
        return kQvDevErrNoDevice;
    QvResult status = kQvOK;
    for (u32 i = 0; i < idCount; ++i) {
        status = kQvErrFailure;
        held[i] = description->AcquireService(ids[i], &status);
        if (QvFailed(status) || !held[i]) {
            // The description keeps no acquisition that came back empty.
            ReleaseFirst(i);
            return QvFailed(status) ? status : kQvDevErrUnavailable;
        }
    }
    openCount = 1;
    return status;
}

QvResult QvItfServices::Close(const std::function<void()>& beforeRelease)
{
    if (openCount == 0)
        return kQvOK;
    if (openCount == 1) {
        if (beforeRelease)
            beforeRelease();
        ReleaseFirst(idCount);
    }
    --openCount;
    return kQvOK;
}

void QvItfServices::ReleaseFirst(u32 n)
{
    for (u32 i = 0; i < n; ++i) {
        // Giving back what this object acquired cannot fail in a way it could mend.
        static_cast<void>(description->ReleaseService(ids[i]));
    }
    held.fill(nullptr);
}
