// Helpers shared by the system-utility tests: the fixture folder (data/), a
// string's text, an Info.plist text, and the processes whose parent is this
// one. Used from the test's main thread.
#pragma once

#include "QvStringEx.h"

#include <string>
#include <sys/types.h>
#include <vector>

inline const std::string kData = QV_TEST_DATA_DIR;

inline std::string Text(const QvStringEx& text)
{
    return std::string(static_cast<const char*>(text), text.LengthBytes());
}

// An Info.plist holding the given dict entries.
std::string Plist(const std::string& entries);

// Processes whose parent is this one. A started program must never be one,
// nor leave one behind.
std::vector<pid_t> ChildProcesses();
