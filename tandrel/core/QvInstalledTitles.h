// The title table of installed-software detection: the maker's applications
// that are found by bundle identifier rather than by the folder scan, and the
// older titles that are looked up under a newer one. Constant data; any thread.
#pragma once

#include "QvTypes.h"

struct QvInstalledTitle {
    enum class Parser { kVersionText, kVersionNum };  // ParseVersionText, QvVersion::SetVersionNum

    const char* title;
    // Looked up in this order; the second may be null. Null for a mapping row.
    const char* identifiers[2];
    const char* versionKey;
    Parser parser;
    // For a mapping row, the title to look up instead; else null.
    const char* lookUpAs;
};

// The row of title (letter case counts), or null.
const QvInstalledTitle* FindInstalledTitle(const char* title);
