// QvTndrFileRules: the decisions of the main window's update from a file and
// rollback as pure functions: the file dialog's filter text, the flash rows
// the flash flow refuses before any file is chosen, the KELzr refusal, the
// releases a rollback offers and their menu texts. Any thread.
#pragma once

#include "QvStringEx.h"
#include "QvTndrDeviceFacts.h"
#include "QvTndrReleaseDB.h"
#include "QvTypes.h"

#include <vector>

namespace QvTndrFileRules {

// The open dialog's filter of an engine's file description and extension:
// "<description> (*.<ext>)|*.<ext>|All Files (*.*)|*.*||", or the all-files
// filter alone when either is empty.
QvStringEx FilterText(const QvStringEx& description, const QvStringEx& extension);

// Whether the engine table names a flash engine for the id that the flash
// flow has none for: choosing a file would only lead to its refusal.
bool FlashFlowRefuses(u32 deviceID);

// Whether a file of the software type may not be written into the device:
// a flash file into a KELzr (0x30002) at 1.02 over the maker's USB port.
bool RefusesFileOverUSB(u32 softwareType, const QvTndrDeviceFacts& device);

// The indices of entry's releases a rollback offers, in list order: those
// whose version is not above the installed one (unsigned comparison).
std::vector<u32> RollbackCandidates(const QvTndrReleaseDB::SOFTWARE& entry);

// A rollback menu item's text of a release version: form 0 for firmware
// (types 2 and 3), form 4 for every other type.
QvStringEx RollbackItemText(u32 version, u32 softwareType);

}  // namespace QvTndrFileRules
