/*
 * Opens and closes the metering channel, reducing the driver's code to true for success.
 */
#include "kio/QvKIOMeterSys.h"

bool QvKIOMeterSys::OpenMeteringChannel(QvKIOCallback callback, void* context)
{
    return CallAsync(kOpenMeteringChannel, callback, context, {}) == kQvIOReturnSuccess;
}

bool QvKIOMeterSys::CloseMeteringChannel()
{
    return CallScalar(kCloseMeteringChannel) == kQvIOReturnSuccess;
}
