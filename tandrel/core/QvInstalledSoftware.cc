/*
 * Finds an application and its version by reading bundle folders on disk. GetInstalledVersion
 * picks the route: the running program for its own title, a search by bundle identifier for titles
 * in the table, and a match on CFBundleName for the rest, first in the maker's folder and then in
 * a sub-folder named like the title. Folder names are sorted before use, so that among several
 * matching bundles the choice does not depend on the order the file system lists them in. Being
 * found and having a readable version are separate answers: a found application can leave version
 * at 0.
 */
#include "QvInstalledSoftware.h"

#include "QvInstalledTitles.h"
#include "QvSystemUtils.h"
#include "QvVersion.h"
#include "TandrelApp.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

// The maker's folder path must fit a 256-byte buffer with its terminator.
constexpr size_t kFolderPathBufferBytes = 256;
constexpr size_t kMaxNameBytes = 255;
constexpr size_t kMaxBundleVersionBytes = 255;
constexpr size_t kMaxKeyedVersionBytes = 31;
constexpr size_t kMaxRestChars = 15;
// Any number above this is too wide for every field; reading stops growing it.
constexpr i64 kNumberCeiling = 1'000'000;

namespace fs = std::filesystem;
using Bundles = std::vector<std::unique_ptr<QvBundle>>;

bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A decimal number as "%d" reads one (spaces, a sign, digits), held at the
// ceiling when longer. False, with at unchanged, when there is no digit.
bool ReadNumber(std::string_view& at, i64& value)
{
    // Works on a copy, so that a text such as "+x" leaves at untouched although the sign was
    // already passed.
    std::string_view text = at;
    while (!text.empty() && IsSpace(text.front()))
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !IsDigit(text.front()))
        return false;
    i64 number = 0;
    while (!text.empty() && IsDigit(text.front())) {
        // Capping after each digit keeps the product far from overflow however long the text is:
        // "12345678" reaches 1000000 at its seventh digit and stays there.
        number = std::min(number * 10 + (text.front() - '0'), kNumberCeiling);
        text.remove_prefix(1);
    }
    value = negative ? -number : number;
    at = text;
    return true;
}

// The leading number of text, 0 when it has none.
i64 LeadingNumber(std::string_view text)
{
    i64 value = 0;
    return ReadNumber(text, value) ? value : 0;
}

bool Fits(i64 value, i64 largest)
{
    return value >= 0 && value <= largest;
}

// The text of a version value: ASCII of at most maxBytes, else null.
const std::string* AsciiText(const QvBundleInfo::Value* value, size_t maxBytes)
{
    if (value == nullptr || value->kind != QvBundleInfo::Kind::kString || value->text.size() > maxBytes)
        return nullptr;
    // The cast matters where char is signed: a byte of 0x80 or above would be negative there and
    // pass as ASCII.
    const bool ascii = std::all_of(value->text.begin(), value->text.end(), [](char c) { return u8(c) < 0x80; });
    return ascii ? &value->text : nullptr;
}

u32 VersionNum(const std::string& text)
{
    QvVersion parsed;
    parsed.SetVersionNum(text.c_str());
    return parsed.GetVersion();
}

bool IsRealFolder(const fs::path& path)
{
    // symlink_status does not follow a link, so a link to a folder is refused. An error gives
    // another type than directory and counts as no folder.
    std::error_code error;
    return fs::symlink_status(path, error).type() == fs::file_type::directory;
}

// A bundle folder holds Contents/Info.plist; neither is a symbolic link.
bool IsBundleFolder(const fs::path& folder)
{
    std::error_code error;
    return IsRealFolder(folder / "Contents") &&
           fs::symlink_status(folder / "Contents" / "Info.plist", error).type() == fs::file_type::regular;
}

// The sub-folders of folder that are not symbolic links, in byte order of
// their names. False when the folder cannot be read.
bool ListSubFolders(const fs::path& folder, std::vector<fs::path>& subFolders)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return false;
    std::vector<std::string> names;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            return false;
        if (IsRealFolder(entries->path()))
            names.push_back(entries->path().filename().native());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names)
        subFolders.push_back(folder / name);
    return true;
}

// A folder that yields no bundle is left out, so the lists built here hold no null and the
// searches can use each entry unchecked.
void AddBundle(const fs::path& folder, Bundles& bundles)
{
    if (std::unique_ptr<QvBundle> bundle = QvBundle::Open(folder.c_str()))
        bundles.push_back(std::move(bundle));
}

// The bundles of folder. False when it cannot be read.
bool BundlesOf(const fs::path& folder, Bundles& bundles)
{
    std::vector<fs::path> subFolders;
    if (!ListSubFolders(folder, subFolders))
        return false;
    for (const fs::path& subFolder : subFolders) {
        if (IsBundleFolder(subFolder))
            AddBundle(subFolder, bundles);
    }
    return true;
}

// The bundles of folder and of its sub-folders that are not bundles, in
// path order.
Bundles BundlesTwoLevelsDeep(const fs::path& folder)
{
    Bundles bundles;
    std::vector<fs::path> subFolders;
    if (!ListSubFolders(folder, subFolders))
        return bundles;
    // A bundle is not searched for further bundles inside it. An unreadable sub-folder adds
    // nothing and does not end the search.
    for (const fs::path& subFolder : subFolders) {
        if (IsBundleFolder(subFolder))
            AddBundle(subFolder, bundles);
        else
            static_cast<void>(BundlesOf(subFolder, bundles));
    }
    std::sort(bundles.begin(), bundles.end(), [](const auto& a, const auto& b) { return a->GetPath() < b->GetPath(); });
    return bundles;
}

// A null identifier matches nothing, which lets a row go without a second one.
const QvBundle* FindByIdentifier(const Bundles& bundles, const char* identifier)
{
    if (identifier == nullptr)
        return nullptr;
    for (const auto& bundle : bundles) {
        const std::string* found = bundle->GetInfo().FindString("CFBundleIdentifier");
        if (found != nullptr && *found == identifier)
            return bundle.get();
    }
    return nullptr;
}

// The whole list is searched for the first identifier before the second is tried, so the row's
// order outranks path order. A bundle without the version key counts as not found; one whose value
// is no string, too long or not ASCII counts as found and leaves version at the 0 the caller set.
bool FindTitleRow(const QvInstalledTitle& row, const fs::path& makerFolder, u32& version)
{
    const Bundles bundles = BundlesTwoLevelsDeep(makerFolder);
    const QvBundle* bundle = FindByIdentifier(bundles, row.identifiers[0]);
    if (bundle == nullptr)
        bundle = FindByIdentifier(bundles, row.identifiers[1]);
    if (bundle == nullptr)
        return false;
    const QvBundleInfo::Value* value = bundle->GetInfo().Find(row.versionKey);
    if (value == nullptr)
        return false;
    if (const std::string* text = AsciiText(value, kMaxKeyedVersionBytes)) {
        if (row.parser == QvInstalledTitle::Parser::kVersionText)
            ParseVersionText(text->c_str(), version);
        else
            version = VersionNum(*text);
    }
    return true;
}

// A title names one folder inside the maker's folder, never a way out of it.
bool IsFolderName(std::string_view title)
{
    // Joining a path that starts with "/" would drop the maker's folder altogether, and "." would
    // name that folder itself.
    return !title.empty() && title != "." && title != ".." && title.find('/') == std::string_view::npos;
}

}  // namespace

// Reads major and minor from the text, then splits a bounded rest at its first letter. "4.1.2b3"
// gives 4 and 1, then the rest "2b3" gives sub 2, letter 'b' and build 3. "4.1" has no second dot
// and keeps sub and build at 0.
void ParseVersionText(const char* text, u32& version)
{
    version = 0;
    std::string_view at = text != nullptr ? text : "";
    i64 major = 0;
    i64 minor = 0;
    i64 sub = 0;
    i64 build = 0;
    char letter = 0;
    // Each dot is removed only after it was seen, and the first missing piece ends the reading
    // with the numbers read so far kept.
    if (ReadNumber(at, major) && at.starts_with('.') && (at.remove_prefix(1), ReadNumber(at, minor)) &&
        at.starts_with('.')) {
        at.remove_prefix(1);
        while (!at.empty() && IsSpace(at.front()))
            at.remove_prefix(1);
        size_t restLength = 0;
        while (restLength < at.size() && restLength < kMaxRestChars && !IsSpace(at[restLength]))
            ++restLength;
        const std::string_view rest = at.substr(0, restLength);
        // Without a letter this is the length of the rest, so all of it is read as the sub number.
        const size_t letterAt = std::find_if(rest.begin(), rest.end(), IsLetter) - rest.begin();
        sub = LeadingNumber(rest.substr(0, letterAt));
        if (letterAt < rest.size()) {
            letter = rest[letterAt];
            size_t buildAt = letterAt;
            while (buildAt < rest.size() && IsLetter(rest[buildAt]))
                ++buildAt;
            build = LeadingNumber(rest.substr(buildAt));
        }
    }
    // One field out of range discards the whole version: "4.16.0" gives 0 because 16 does not fit
    // the minor field. The narrowing casts below rely on this check.
    if (!Fits(major, 255) || !Fits(minor, 15) || !Fits(sub, 15) || !Fits(build, 255))
        return;
    QvVersion parsed;
    parsed.SetVersionNum(u8(major), u8(minor), u8(sub), u8(build), letter);
    version = parsed.GetVersion();
}

bool FindBundleVersionByName(const std::vector<std::unique_ptr<QvBundle>>& bundles, const char* title, u32& version)
{
    version = 0;
    if (title == nullptr || title[0] == '\0')
        return false;
    for (const auto& bundle : bundles) {
        const std::string* name = bundle->GetInfo().FindString("CFBundleName");
        if (name == nullptr || name->size() > kMaxNameBytes || *name != title)
            continue;
        // The first equal name settles the search even when its version text is missing or
        // unusable; later bundles of that name are not tried.
        if (const std::string* text = AsciiText(bundle->GetInfo().Find("CFBundleVersion"), kMaxBundleVersionBytes))
            version = VersionNum(*text);
        return true;
    }
    return false;
}

bool GetInstalledVersion(const char* title, u32& version)
{
    version = 0;
    if (title == nullptr)
        return false;
    const QvInstalledTitle* row = FindInstalledTitle(title);
    // The mapping row has no identifiers of its own, so the row is fetched again under the new
    // title. Only one such step is taken.
    if (row != nullptr && row->lookUpAs != nullptr) {
        title = row->lookUpAs;
        row = FindInstalledTitle(title);
    }
    if (std::strcmp(title, kQvTandrelTitle) == 0) {
        version = theApp != nullptr ? theApp->GetVersion() : 0;
        return true;
    }
    // Must outlive folder, which is a view into its text.
    const QvStringEx folderText = QvSystemUtils::GetApplicationsFolder();
    const std::string_view folder = static_cast<const char*>(folderText);
    if (folder.empty() || folder.size() >= kFolderPathBufferBytes)
        return false;
    const fs::path makerFolder(folder);
    // A title in the table is decided by its identifiers alone; a miss does not fall back to the
    // name search below.
    if (row != nullptr)
        return FindTitleRow(*row, makerFolder, version);

    Bundles bundles;
    if (BundlesOf(makerFolder, bundles) && FindBundleVersionByName(bundles, title, version))
        return true;
    if (!IsFolderName(title) || !IsRealFolder(makerFolder / title))
        return false;
    // A folder of the right name is not enough: a bundle directly inside it must carry the title
    // as its CFBundleName.
    bundles.clear();
    static_cast<void>(BundlesOf(makerFolder / title, bundles));
    return FindBundleVersionByName(bundles, title, version);
}
