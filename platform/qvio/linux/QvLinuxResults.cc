/*
 * Three switch tables turn libusb error numbers, finished transfer states and errno values into
 * QvIOReturn codes; they keep no state, and a failure without a case of its own becomes
 * kQvIOReturnError.
 */
#include "QvLinuxResults.h"

#include <libusb.h>

#include <cerrno>

QvIOReturn QvIOReturnFromLibusb(int error)
{
    // libusb calls that return a byte count also land here, so a caller that needs the count must
    // keep it before translating.
    if (error >= 0)
        return kQvIOReturnSuccess;
    switch (error) {
    case LIBUSB_ERROR_NO_MEM: return kQvIOReturnNoMemory;
    case LIBUSB_ERROR_NO_DEVICE: return kQvIOReturnNoDevice;
    case LIBUSB_ERROR_TIMEOUT: return kQvIOReturnNotResponding;
    case LIBUSB_ERROR_INVALID_PARAM: return kQvIOReturnBadArgument;
    case LIBUSB_ERROR_BUSY:
    case LIBUSB_ERROR_ACCESS: return kQvIOReturnExclusiveAccess;
    case LIBUSB_ERROR_PIPE: return kQvIOUSBPipeStalled;
    default: return kQvIOReturnError;
    }
}

QvIOReturn QvIOReturnFromTransferStatus(int status)
{
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return kQvIOReturnSuccess;
    case LIBUSB_TRANSFER_CANCELLED: return kQvIOReturnAborted;
    case LIBUSB_TRANSFER_NO_DEVICE: return kQvIOReturnNoDevice;
    case LIBUSB_TRANSFER_TIMED_OUT: return kQvIOReturnNotResponding;
    case LIBUSB_TRANSFER_STALL: return kQvIOUSBPipeStalled;
    default: return kQvIOReturnError;
    }
}

QvIOReturn QvIOReturnFromErrno(int error)
{
    // Takes the positive errno value of a call that has already failed: 0 has no case and would
    // come out as kQvIOReturnError.
    switch (error) {
    case EACCES:
    case EPERM:
    case EBUSY:
    case EWOULDBLOCK: return kQvIOReturnExclusiveAccess;
    case ENOENT:
    case ENODEV:
    case ENXIO: return kQvIOReturnNoDevice;
    case ENOMEM: return kQvIOReturnNoMemory;
    case ETIMEDOUT: return kQvIOReturnNotResponding;
    case EPIPE: return kQvIOUSBPipeStalled;
    case EINVAL: return kQvIOReturnBadArgument;
    default: return kQvIOReturnError;
    }
}
