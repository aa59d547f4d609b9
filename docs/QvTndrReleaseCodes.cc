/*
 * Turns the words of a release list into numeric codes by linear search of small constant tables,
 * and maps a platform version code into the same OS numbering. The type, action and OS lookups
 * share one search that answers 0 when no row matches, so no row may carry code 0. Nothing is kept
 * between calls.
 */
#include "QvTndrReleaseCodes.h"

#include "QvStringEx.h"
#include "text/QvTextAscii.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace QvTndrReleaseCodes {
namespace {

struct NamedCode {
    const char* name;
    u32 code;
};

constexpr NamedCode kTypes[] = {
    {"app", 4}, {"driver", 1}, {"usb", 2}, {"flash", 3}, {"tool", 5}, {"data", 6},
};

constexpr NamedCode kActions[] = {{"autorun", kActionAutorun}, {"saveas", kActionSaveAs}, {"link", kActionLink}};

// These ids are also what OwnOSId returns, so the two must change together: platform code 15 gives
// 8 there, which is "Windows 10" here.
constexpr NamedCode kOperatingSystems[] = {
    {"Windows 98SE", 1},
    {"Windows ME", 2},
    {"Windows 2000", 3},
    {"Windows XP", 4},
    {"Windows Vista", 5},
    {"Windows 7", 6},
    {"Windows 8", 7},
    {"Windows 10", 8},
    {"Mac OS 9", 9},
    {"Mac OS X", kGenericMacOSX},
    {"Mac OS Jaguar", 12},
    {"Mac OS Panther", 13},
    {"Mac OS Tiger", 14},
    {"Mac OS Leopard", 15},
    {"Mac OS Snow Leopard", 16},
    {"Mac OS Lion", 17},
    {"Mac OS Mountain Lion", 18},
    {"Mac OS Mavericks", 19},
    {"Mac OS Yosemite", 20},
    {"Mac OS El Capitan", 21},
    {"macOS Sierra", 22},
    {"macOS High Sierra", 23},
    {"macOS Mojave", kLastNamedMacOSX},
};

// The table's names are ASCII. An ASCII name is compared by ASCII letter
// case; any other goes through the full case folding, where a few other
// letters fold to ASCII ones.
template <size_t N>
u32 FindNoCase(const NamedCode (&table)[N], const char* name)
{
    const std::string_view text(name);
    // Without the cast, a byte such as 0xC3 is negative where char is signed and would pass as
    // ASCII.
    const bool ascii = std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        const QvStringEx folded(name);
        for (const NamedCode& row : table)
            if (folded.CompareNoCase(row.name) == 0)
                return row.code;
        return 0;
    }
    for (const NamedCode& row : table)
        if (qvtext::EqualsNoCase(text, row.name))
            return row.code;
    return 0;
}

// The OS id of every system the platform code cannot place.
constexpr u32 kFallbackOSId = 18;

}  // namespace

u32 TypeCode(const char* name)
{
    return FindNoCase(kTypes, name);
}

u32 ActionCode(const char* value)
{
    return FindNoCase(kActions, value);
}

u32 QuitMode(const char* value)
{
    if (std::strcmp(value, "true") == 0)
        return 1;
    if (std::strcmp(value, "prompt") == 0)
        return 2;
    return 0;
}

u32 OSId(const char* name)
{
    return FindNoCase(kOperatingSystems, name);
}

u32 OwnOSId(int platformVersionCode)
{
    switch (platformVersionCode) {
    case 6: return 1;
    case 7: return 2;
    case 8: return 3;
    // Three platform codes share the one "Windows XP" id.
    case 9:
    case 10:
    case 11: return 4;
    case 12: return 5;
    case 13: return 6;
    case 14: return 7;
    case 15: return 8;
    default: break;
    }
    // Both numberings run without gaps here, so one subtraction serves: 18 - 6 = 12 and 30 - 6 =
    // 24, the first and last named Mac ids. Codes 16 and 17 fall through to the fallback.
    if (platformVersionCode >= 18 && platformVersionCode <= 30)
        return static_cast<u32>(platformVersionCode - 6);
    return kFallbackOSId;
}

}  // namespace QvTndrReleaseCodes
