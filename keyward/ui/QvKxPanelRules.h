// The judgements of the main window's panels, kept apart from the widgets:
// which picture a model shows, how a serial number reads, when a device's
// firmware is too old for this program, when the server is pinged, which row
// a rebuilt device list selects and when the busy animation steps.
#pragma once

#include "QvTypes.h"

#include <string>
#include <vector>

// The picture of a model in "App.imb"; 0 for a model without one, which the
// device list leaves out.
u32 DeviceIDToImageID(u32 deviceId);
inline bool QvKxIsSupportedDevice(u32 deviceId)
{
    return DeviceIDToImageID(deviceId) != 0;
}

// A device's serial number as eight or more decimal digits, unsigned; empty
// for 0 and for a blank secure store (0xFFFFFFFF), which show the "none" text.
std::string QvKxEsnText(u32 esn);

// Firmware 1.03.00 or older (letters from 'a' on count as newer) of the
// models 0x140002 to 0x140006.
bool QvKxIsOldFirmware(u32 deviceId, u32 fwVersion);

// Whether a selection at nowSeconds pings the server, the last ping having
// been at lastPingSeconds: more than intervalSeconds passed (unsigned).
bool QvKxPingDue(u32 nowSeconds, u32 lastPingSeconds, u32 intervalSeconds);

// The row a rebuilt device list selects. rows: the entry index of each row;
// firstDevice: the first listed entry that is not the computer (-1: none);
// remembered: the entry selected before the rebuild (-1: none). The first
// rebuild selects the first device, later ones the remembered entry; a row
// that does not exist is row 0.
u32 QvKxScanSelectionRow(const std::vector<u32>& rows, i64 firstDevice, i64 remembered, bool selectedOnce);

// The busy animation's next frame at nowMs: a step only when more than 33 ms
// passed since lastStepMs; frameCount 0 counts as one frame.
struct QvKxAnimationStep {
    bool stepped;
    u32 frame;
};
QvKxAnimationStep QvKxNextFrame(u32 frame, u32 frameCount, u32 nowMs, u32 lastStepMs);
