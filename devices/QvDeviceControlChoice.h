// Which control stands for an arrival the device manager sees: a plain USB
// device, an instance of the maker's kernel driver or a modelling-guitar
// interface, by the USB product id. A plain function for the device
// manager's thread.
#pragma once

#include "QvTypes.h"

#include <memory>

class QvDeviceControlBaseMac;
class QvIORegistryEntry;

enum class QvDeviceArrival {
    kUSBDevice,        // a USB device of the maker: QvSeaTandrelControlMac or QvStelkoControlMac
    kDriverInstance,   // an instance of "com_quorvel_audio": QvZRAudioControlMac
    kGuitarInterface,  // interface 1 of configuration 1: QvLQControlMac
};

// The product sets of the choice.
bool QvIsSecureElementProduct(u16 productId);
bool QvIsDriverProduct(u16 productId);
bool QvIsGuitarInterfaceProduct(u16 productId);

// A new, uninitialised control for the arrival over entry (the driver
// control gets appId), or null when no control fits the product id.
std::unique_ptr<QvDeviceControlBaseMac> QvMakeDeviceControl(QvDeviceArrival arrival, u16 productId,
                                                            std::shared_ptr<QvIORegistryEntry> entry, u32 appId);
