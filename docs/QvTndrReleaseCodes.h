// The name tables of the release list format, which both programs read:
// software types, release actions, quit modes and operating systems, and the
// OS id the updater goes by. Pure functions over constant tables; any thread.
// The texts are NUL-terminated UTF-8, never null, read in place.
#pragma once

#include "QvTypes.h"

namespace QvTndrReleaseCodes {

// OS ids of the Mac OS X releases: 11 is the generic id that stands for any
// of them, 12 to 24 the named releases from Jaguar to Mojave.
constexpr u32 kGenericMacOSX = 11;
constexpr u32 kFirstNamedMacOSX = 12;
constexpr u32 kLastNamedMacOSX = 24;

// "app" 4, "driver" 1, "usb" 2, "flash" 3, "tool" 5, "data" 6, in any letter
// case; 0 for anything else.
u32 TypeCode(const char* name);

// A release's action: what the updater does with its download.
constexpr u32 kActionNone = 0;
constexpr u32 kActionAutorun = 1;
constexpr u32 kActionSaveAs = 2;
constexpr u32 kActionLink = 3;

// "autorun", "saveas" and "link" in any letter case; kActionNone otherwise.
u32 ActionCode(const char* value);

// "true" 1, "prompt" 2, exactly as written; 0 otherwise.
u32 QuitMode(const char* value);

// The id of an OS name ("Windows 98SE" 1 to "macOS Mojave" 24, no 10), in
// any letter case; 0 for a name not in the table.
u32 OSId(const char* name);

// The updater's OS id of a platform version code (QvSystemUtils::GetOSVersion): the
// Windows codes 6 to 15 give 1 to 8, the Mac OS X codes 18 to 30 give 12 to
// 24, and every other code 18.
u32 OwnOSId(int platformVersionCode);

}  // namespace QvTndrReleaseCodes
