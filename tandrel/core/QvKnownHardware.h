// The known-hardware list: the program-wide list of the device ids the
// updater offers, filled by the release database from the hardware the
// release list names for this computer, and never holding an id outside the
// built-in table of supported ids. Lives from first use to exit; used on the
// user-interface thread only.
#pragma once

#include "QvTypes.h"

#include <span>

// Appends id when it is a supported id not yet in the list; ignores it otherwise.
void AddKnownHardwareID(u32 id);
bool IsKnownHardwareID(u32 id);
u32 GetKnownHardwareIDCount();
// The id at index, or 0xFFFFFFFF when index is not below the count.
u32 GetKnownHardwareID(u32 index);
void ClearKnownHardwareIDs();

// The built-in table of supported ids, ascending.
std::span<const u32> GetSupportedHardwareIDs();
