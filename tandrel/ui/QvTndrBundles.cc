/*
 * Maps device ids to a transport and file kind through a table of inclusive id ranges, and builds
 * dated file names for saves. ProposeName walks DefaultName's numbered results until the caller's
 * exists test finds one free.
 */
#include "QvTndrBundles.h"

#include <iterator>

namespace QvTndrBundles {

namespace {

struct Row {
    u32 first;
    u32 last;
    DeviceRow row;
};

constexpr DeviceRow kZRBundles{true, false};
constexpr DeviceRow kUSBBundles{false, false};
constexpr DeviceRow kJ4Memory{false, true};

constexpr Row kRows[] = {
    {0x30002, 0x30002, kZRBundles}, {0x30005, 0x30007, kZRBundles}, {0x3000A, 0x3000B, kZRBundles},
    {0x30003, 0x30003, kZRBundles}, {0xC0000, 0xC0002, kJ4Memory},  {0x140002, 0x140006, kUSBBundles},
};

constexpr u32 kFamilyMask = 0x7F0000;
constexpr u32 kJ4Family = 0xC0000;
constexpr u32 kLastProposal = 9998;

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::optional<DeviceRow> FindDevice(u32 deviceId)
{
    for (const Row& row : kRows) {
        if (deviceId >= row.first && deviceId <= row.last)
            return row.row;
    }
    return std::nullopt;
}

// Wider than the table: 0xC0005 masks to 0xC0000 and passes here, yet FindDevice has no row for
// it.
bool IsMemoryFileFamily(u32 deviceId)
{
    return (deviceId & kFamilyMask) == kJ4Family;
}

const char* MonthAbbreviations(u32 month)
{
    return month < std::size(kMonths) ? kMonths[month] : "";
}

QvStringEx DefaultName(const char* model, const std::tm& local, u32 n, bool memoryFile)
{
    // tm_year counts from 1900, so 118 gives 2000 + 18 = 2018.
    const int year = 2000 + local.tm_year % 100;
    const char* month = local.tm_mon >= 0 ? MonthAbbreviations(static_cast<u32>(local.tm_mon)) : "";
    QvStringEx name;
    if (n <= 1)
        name.FormatSPrint("%s-%04d-%s-%02d", model, year, month, local.tm_mday);
    else
        name.FormatSPrint("%s-%04d-%s-%02d(%u)", model, year, month, local.tm_mday, n);
    name += memoryFile ? ".j4m" : ".qvb";
    return name;
}

QvStringEx ProposeName(const char* model, const std::tm& local, bool memoryFile, const QvStringEx& folder,
                       const std::function<bool(const QvStringEx& path)>& exists)
{
    QvStringEx name;
    // The first name has no number, so the first retry ends in (2). When every name is taken the
    // loop runs out and the last one is returned although it exists.
    for (u32 n = 1; n <= kLastProposal; ++n) {
        name = DefaultName(model, local, n, memoryFile);
        if (!exists(folder + name))
            break;
    }
    return name;
}

}  // namespace QvTndrBundles
