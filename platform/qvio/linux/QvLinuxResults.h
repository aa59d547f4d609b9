// The translation of the Linux backend's failures into the device layer's
// results: libusb's error numbers, the states a finished libusb transfer
// reports, and errno values of device node calls. Pure functions; any thread.
#pragma once

#include "QvIOReturn.h"

// A libusb call's result: 0 and more is success, each LIBUSB_ERROR_* has its
// device-layer failure, and an unknown one is kQvIOReturnError.
QvIOReturn QvIOReturnFromLibusb(int error);

// A finished transfer's LIBUSB_TRANSFER_* state.
QvIOReturn QvIOReturnFromTransferStatus(int status);

// An errno value of an open, read, write or ioctl on a device node.
QvIOReturn QvIOReturnFromErrno(int error);
