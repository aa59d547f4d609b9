/*
 * Builds the text that opens and closes a run's log and deletes logs that have grown too old. Age
 * is judged by the date in the file name, not by the file's own timestamps. RemoveOldLogs passes
 * the current time through the enumeration's context pointer to a filter, which does the deleting
 * as it visits the entries.
 */
#include "QvTndrLogFiles.h"

#include "QvFileSystem.h"

#include <ctime>
#include <regex>
#include <string>

namespace {

constexpr u32 kBannerDashes = 47;
constexpr u32 kTrailerTildes = 43;

// The local midnight of the date in an old log's name; false for any other name.
bool LogDate(const char* name, std::time_t& midnight)
{
    // Compiled once, on the first call. The whole name has to match, so "Tandrel-3-5-2024.log.bak"
    // is left alone.
    static const std::regex pattern("Tandrel-([0-9]{1,2})-([0-9]{1,2})-([0-9]{1,4})\\.log");
    std::cmatch parts;
    if (!std::regex_match(name, parts, pattern))
        return false;
    std::tm date{};
    // std::tm counts months from 0 and years from 1900: "Tandrel-03-05-2024.log" gives month 2,
    // day 5, year 124. mktime carries over values out of range, so month 13 becomes January of the
    // next year.
    date.tm_mon = std::stoi(parts[1].str()) - 1;
    date.tm_mday = std::stoi(parts[2].str());
    date.tm_year = std::stoi(parts[3].str()) - 1900;
    date.tm_isdst = 0;
    midnight = std::mktime(&date);
    return midnight != static_cast<std::time_t>(-1);
}

struct Removal {
    i64 nowSeconds;
};

bool OldLogFileFilter(const QvStringEx& path, const QvStringEx& name, bool isFolder, void* context)
{
    const Removal& removal = *static_cast<const Removal*>(context);
    std::time_t midnight = 0;
    // LogDate has to come before the subtraction because it fills midnight. The limit is ten days
    // of 86400 seconds plus one: an age of 864000 keeps the file, 864001 deletes it.
    if (!isFolder && LogDate(name, midnight) && removal.nowSeconds - midnight >= QvTndrLogFiles::kMaxAgeSeconds)
        static_cast<void>(QvFileSystem::GetInstance()->DelFile(path));
    return true;
}

}  // namespace

QvStringEx QvTndrLogFiles::Banner(i64 unixSeconds, const QvStringEx& splashText)
{
    const std::time_t seconds = static_cast<std::time_t>(unixSeconds);
    std::tm local{};
    localtime_r(&seconds, &local);
    char when[64] = "\n";
    // asctime_r ends its text with a line end, so the closing dashes start on their own line
    // without another one.
    asctime_r(&local, when);
    const QvStringEx dashes('-', kBannerDashes);
    QvStringEx banner;
    banner << dashes << "\n- Tandrel started: " << when << dashes << "\n" << splashText << "\n";
    return banner;
}

QvStringEx QvTndrLogFiles::Trailer()
{
    QvStringEx trailer("Tandrel ended.\n");
    trailer << QvStringEx('~', kTrailerTildes) << "\n\n\n\n";
    return trailer;
}

void QvTndrLogFiles::RemoveOldLogs(const QvStringEx& folder, i64 nowSeconds)
{
    Removal removal{nowSeconds};
    static_cast<void>(QvFileSystem::GetInstance()->EnumDir(folder, false, OldLogFileFilter, &removal));
}
