// Which of the device manager's descriptions a USB device of the maker is
// served through. Of the descriptions with the device's vendor and product
// ids that the caller's rule accepts, the one whose current control sits at
// the device's USB location wins; failing that, the first one that is not
// connected (a unit coming back before its description reconnects, or while
// it still holds the control of the unit's previous plug). A
// description connected at another location never fits, so two identical
// units each bind their own. Walks the descriptions through GetDeviceDesc;
// any thread.
#pragma once

#include "usb/QvUSBINFO.h"

#include "QvTypes.h"

class QvDeviceDescription;
class QvDeviceMgrBase;

// Whether a description of the device's ids may serve it at all.
using QvDescriptionRule = bool (*)(const QvDeviceDescription& description, const QvUSBINFO& info);

QvDeviceDescription* QvBindDescription(const QvDeviceMgrBase& manager, const QvUSBINFO& info, QvDescriptionRule rule);

// The USB location of the description's current control; false when it has
// none (the device is not connected) or when the control's registry entry has
// been terminated (the device has left, the device manager not yet told).
bool QvConnectedLocation(const QvDeviceDescription& description, u32& location);
