// The second program's command-line options: "-tolvex=", "-http=" and
// "-group=" (also with "/", the name in any letter case). The hosts keep only
// the part between a scheme's "://" and the first "/" of a path. Values are
// taken as bytes and never traced.
#pragma once

#include "QvArray.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <string>
#include <vector>

struct QvKxOptions {
    static constexpr u32 kTolvexHostGiven = 8;
    static constexpr u32 kWebHostGiven = 4;
    u32 flags = 0;
    std::string tolvexHost;
    std::string httpHost;
    std::string group;
    // The maker's home page, the first web link.
    std::string homePage = "https://www.quorvel.invalid/";
};

// The value when argument is "/" or "-", name (any case) and "=" followed by
// it; false when the argument is another option or none.
bool QvKxCheckArg(const std::string& argument, const char* name, std::string& value);
// A host option's value cut to its host: the scheme up to "://" goes, then
// everything from a "/" that stands after the first character.
std::string QvKxCutHost(const std::string& value);
// Reads every argument into options; the hosts start from the defaults
// given, and an argument that names no option is ignored. The first
// argument (the program) is read like the others, as it names no option.
void QvKxReadCommandLine(const QvArray<QvStringEx>& arguments, QvKxOptions& options);
// The options the updater needs, when the hand-over starts it, to reach the
// same servers: "-tolvex=" and "-http=" with the hosts given on this
// program's command line; none for a host left at its default.
std::vector<std::string> QvKxHandOverArguments(const QvKxOptions& options);
