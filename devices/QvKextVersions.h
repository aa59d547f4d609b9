// The installed driver versions the device manager knows: the table of the
// maker's products with the bundle id of the kernel extension that serves
// each (DriverIDStrTable, 31 rows, as data), and the version of an installed
// bundle read through the device registry. Plain data and functions; any
// thread.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

class QvIORegistry;

// The version of a bundle that is not installed.
inline constexpr u32 kQvKextNotInstalled = 0xFFFFFFFF;
// At most this many characters of a bundle's version text are parsed.
inline constexpr u32 kQvKextVersionTextChars = 31;

struct QvDriverIdRow {
    u16 productId;
    const char* kextId;
    const char* familyId;  // kept for completeness; nothing reads it
};

inline constexpr u32 kQvDriverIdRows = 31;
extern const QvDriverIdRow DriverIDStrTable[kQvDriverIdRows];

// The "CFBundleVersion" of the installed bundle, parsed as a packed version;
// kQvKextNotInstalled when the bundle is not installed. The first form asks
// the process's registry.
QvVersion GetKextVersionFromBundleId(const char* bundleId);
QvVersion GetKextVersionFromBundleId(QvIORegistry& registry, const char* bundleId);
