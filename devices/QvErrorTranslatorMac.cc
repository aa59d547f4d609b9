/*
 * Translates device-layer results through a single switch that keeps no state; a result without a
 * case of its own gives back the caller's defaultResult unchanged.
 */
#include "QvErrorTranslatorMac.h"

#include "QvDeviceCodes.h"

QvResult QvErrorTranslatorMac(QvIOReturn ioResult, QvResult defaultResult)
{
    switch (ioResult) {
    case kQvIOReturnSuccess: return kQvOK;
    case kQvIOReturnNoMemory: return kQvErrOutOfMemory;
    case kQvIOReturnNoDevice:
    case kQvIOReturnNotResponding: return kQvDevErrNoDevice;
    case kQvIOReturnBadArgument: return kQvErrInvalidParameter;
    case kQvIOReturnNotOpen: return kQvDevErrNotOpen;
    default: return defaultResult;
    }
}
