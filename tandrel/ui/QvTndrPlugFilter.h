// QvTndrPlugFilter: which USB arrivals and removals concern the main window's
// current device. The USB notification thread only posts what it saw; the
// window asks this on the UI thread, where the current device cannot change
// under it. A pure function; any thread.
#pragma once

#include "QvTypes.h"

struct QvTndrPlug {
    const void* device = nullptr;  // the USB device object that came or went
    bool added = false;
    u16 vendorId = 0;
    u16 productId = 0;
    const void* currentUSB = nullptr;  // the current device's USB device object, or null
    u32 currentId = 0xFFFFFFFF;
    bool currentConnected = false;
};

namespace QvTndrPlugFilter {

// A device reached over USB hears only of its own object; one reached over
// MIDI alone (or none) hears of the arrival of the maker's device whose
// product maps to its id while it is not connected.
bool Concerns(const QvTndrPlug& plug);

}  // namespace QvTndrPlugFilter
