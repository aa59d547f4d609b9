// The driver bundle behind a USB device: the bundle id found in the device's
// registry entries, and the installed version of a bundle. Any thread.
#pragma once

#include "QvPlatformString.h"
#include "QvVersion.h"

#include <memory>

class QvIORegistryEntry;

// The first "CFBundleIdentifier" text on the device entry or below it (depth
// first, the device's own subtree, then each child's) that is not the
// system's composite-device driver; null when none. The caller releases it.
QvPlatformString* GetDriverBundleID(const std::shared_ptr<QvIORegistryEntry>& usbDevice);

// The installed bundle's "CFBundleVersion" parsed as a packed version;
// 0xFFFFFFFF when it is not installed or bundleId is null.
QvVersion GetKextVersionFromBundleId(const QvPlatformString* bundleId);
