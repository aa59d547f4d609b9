/*
 * Turns a release list in XML into the titles and releases that suit one device and this computer.
 * LoadXML parses a file, swaps it in and walks the tree with FixElemCallback, which stores types,
 * versions, dates and OS names as hexadecimal attributes; the queries read those numbers instead
 * of the original text. Init comes first, since it empties the database and sets the OS id that
 * entries are compared with. BuildLists and LoadXML may follow in either order, as each builds the
 * software list once the other's part is there. Neither touches the known-hardware list, which
 * BuildHardwareList fills.
 */
#include "QvTndrReleaseDB.h"

#include "QvFile.h"
#include "QvKnownHardware.h"
#include "QvSystemUtils.h"
#include "QvTndrReleaseCodes.h"
#include "QvVersion.h"
#include "QvXMLFactory.h"
#include "QvXMLParser.h"
#include "QvXMLTree.h"
#include "text/QvTextAscii.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>
#include <unordered_set>

namespace {

constexpr u32 kSharedWirelessId = 0x190015;
constexpr u32 kSharedWirelessListedAs = 0x190001;
constexpr u32 kFallbackKnownHardware = 0x30002;

// "0x" and eight upper-case hexadecimal digits: the form of computed
// attributes and of the device texts a "midi_id" is compared with.
class HexText {
public:
    explicit HexText(u32 value)
    {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        text[0] = '0';
        text[1] = 'x';
        // Filled from the last digit back, lowest four bits first, so short values get leading
        // zeros: 0x30002 becomes "0x00030002".
        for (int i = 9; i >= 2; --i, value >>= 4)
            text[i] = kDigits[value & 0xF];
        text[10] = '\0';
    }
    const char* Get() const { return text; }
    // Whether other is this text in any letter case. No letter outside ASCII
    // folds to a hexadecimal digit or "x", so ASCII folding suffices.
    bool EqualsNoCase(const QvStringEx& other) const
    {
        return qvtext::EqualsNoCase(std::string_view(other, other.LengthBytes()), text);
    }

private:
    char text[11];
};

bool IsNamed(QvXMLObject* element, const char* name)
{
    const char* type = element->GetType();
    return type != nullptr && std::strcmp(type, name) == 0;
}

// Calls visit on every child of parent named name, in document order; a null
// parent has none.
template <class Visit>
void ForEachChild(QvXMLObject* parent, const char* name, Visit visit)
{
    if (parent == nullptr)
        return;
    // The count is taken once, so visit must not add or remove children of parent.
    const u32 count = parent->GetNumChildren();
    for (u32 i = 0; i < count; ++i) {
        QvXMLObject* child = parent->GetChild(i);
        if (IsNamed(child, name))
            visit(child);
    }
}

// The attribute's value read in place; "" when the element has none.
const char* AttributeText(QvXMLObject* element, const char* key)
{
    const char* value = element->FindAttribute(key);
    return value != nullptr ? value : "";
}

// A null element reads as 0, so the answer of FindXMLChild can be passed straight in.
u32 HexAttribute(QvXMLObject* element, const char* key)
{
    return element != nullptr ? element->GetAttribute(key).GetHexNum() : 0;
}

QvStringEx ChildData(QvXMLObject* element, const char* name)
{
    QvXMLObject* child = FindXMLChild(element, name);
    return child != nullptr ? child->GetData() : QvStringEx();
}

// Local date and time "YYYY-MM-DD hh:mm:ss" as seconds since 1970. Without
// year, month and day, with a field outside its calendar range or a time that
// does not fit 32 bits, 0; missing time fields count as 0.
u32 ReleaseDateSeconds(const char* text)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The count of fields read decides: "2011-05-07" gives 3 and leaves the time at midnight,
    // while "2011-05" gives 2 and is refused.
    if (std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second) < 3)
        return 0;
    // The day is not checked against its month; mktime carries the excess over, so 2011-02-30
    // becomes 2 March. Second 60 admits a leap second.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60)
        return 0;
    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // the zone's rules decide
    const std::time_t seconds = std::mktime(&local);
    // The lower test also catches the -1 that mktime returns on failure.
    if (seconds < 0 || seconds > std::time_t{0xFFFFFFFF})
        return 0;
    return static_cast<u32>(seconds);
}

// A release's "id": decimal digits only, within 32 bits; anything else is 0.
u32 ReleaseId(QvXMLObject* release)
{
    const QvStringEx text = release->GetAttribute("id");
    const std::string_view digits(text, text.LengthBytes());
    if (digits.empty())
        return 0;
    u64 value = 0;
    for (const char digit : digits) {
        if (digit < '0' || digit > '9')
            return 0;
        value = value * 10 + static_cast<u64>(digit - '0');
        // Tested after each digit, so value never exceeds 4294967295 before the next
        // multiplication and the 64-bit sum cannot overflow. "4294967296" is refused at its last
        // digit.
        if (value > 0xFFFFFFFFu)
            return 0;
    }
    return static_cast<u32>(value);
}

// Whether a release is for the device whose texts are given: its hardware
// list is empty or missing, or one entry's "midi_id" equals a text in any
// letter case.
bool IsForDevice(QvXMLObject* release, const HexText& device, const HexText& extra)
{
    QvXMLObject* hardwareList = FindXMLChild(release, "hardware_list");
    // Children of any name count here: a list that holds only elements other than "hardware" is
    // not empty and fits no device.
    if (hardwareList == nullptr || hardwareList->GetNumChildren() == 0)
        return true;
    bool found = false;
    ForEachChild(hardwareList, "hardware", [&](QvXMLObject* hardware) {
        // ForEachChild cannot be stopped early; without this return a later entry that differs
        // would overwrite the match.
        if (found)
            return;
        const QvStringEx id = hardware->GetAttribute("midi_id");
        // Text is compared, not value: device 0x190001 matches "0x00190001" but not "0x190001",
        // which lacks the leading zeros.
        found = device.EqualsNoCase(id) || extra.EqualsNoCase(id);
    });
    return found;
}

QvTndrReleaseDB::RELEASE MakeRelease(QvXMLObject* element)
{
    QvTndrReleaseDB::RELEASE release;
    release.id = ReleaseId(element);
    release.date = HexAttribute(FindXMLChild(element, "release_date"), "int_date");
    release.notes = ChildData(element, "notes");
    release.version = HexAttribute(FindXMLChild(element, "version"), "int_version");
    release.fileName = ChildData(element, "filename");
    release.buildText = ChildData(element, "build_string");
    release.action = QvTndrReleaseCodes::ActionCode(element->GetAttribute("action"));
    release.quitMode = QvTndrReleaseCodes::QuitMode(element->GetAttribute("app_quit"));
    ForEachChild(FindXMLChild(element, "hardware_list"), "hardware", [&](QvXMLObject* hardware) {
        const u32 id = HexAttribute(hardware, "midi_id");
        if (id != 0)
            release.hardwareIds.Append(id);
    });
    return release;
}

// Calls visit on every "release" of every title of the list.
template <class Visit>
void ForEachListedRelease(QvXMLObject* root, Visit visit)
{
    ForEachChild(FindXMLChild(root, "softwaredef_list"), "softwaredef", [&](QvXMLObject* software) {
        ForEachChild(FindXMLChild(software, "release_list"), "release", visit);
    });
}

}  // namespace

// The software list holds plain pointers, so its titles must be deleted by hand; the tree would
// free itself.
QvTndrReleaseDB::~QvTndrReleaseDB()
{
    ResetDB();
}

QvResult QvTndrReleaseDB::Init(const QvStringEx& webHost)
{
    return Init(webHost, QvSystemUtils::GetOSVersion(nullptr, nullptr, nullptr));
}

QvResult QvTndrReleaseDB::Init(const QvStringEx& webHost, int platformVersionCode)
{
    ResetDB();
    // The list decides which firmware and installers are offered, and the
    // addresses carry the user's server id: never over plain HTTP.
    dispatchBase = "https://";
    dispatchBase << webHost << "/dispatch/tandrel.html";
    ownOSId = QvTndrReleaseCodes::OwnOSId(platformVersionCode);
    serverListLoaded = false;
    return kQvOK;
}

// The device ids, the OS id and the dispatch base stay, so a list loaded afterwards is built for
// the same device.
void QvTndrReleaseDB::ResetDB()
{
    root.reset();
    eulaText = "";
    DeleteSoftwareList();
}

void QvTndrReleaseDB::DeleteSoftwareList()
{
    for (u32 i = 0; i < softwareList.GetCount(); ++i)
        delete *softwareList.Get(i);
    softwareList.Clear();
}

QvResult QvTndrReleaseDB::LoadXML(const QvStringEx& path)
{
    QvXMLObject* parsed = nullptr;
    QvResult result = kQvOK;
    {
        QvFile file(path);
        result = file.Open(true, 0, false, false);
        if (QvFailed(result))
            return result;
        i64 size = 0;
        result = file.GetSize(size);
        if (QvFailed(result) || size > kLargestListBytes) {
            static_cast<void>(file.Close());  // read only: nothing to lose
            return QvFailed(result) ? result : kQvTndrErrListTooLarge;
        }
        QvXMLFactoryFull factory;
        result = QvXMLParser::ParseStream(&file, &factory, parsed, true, true);
        static_cast<void>(file.Close());  // read only: nothing to lose
    }
    if (QvFailed(result))
        return result;
    std::unique_ptr<QvXMLObject> list(parsed);
    if (list == nullptr || !IsNamed(list.get(), "tandrel"))
        return kQvErrXMLNotWellFormed;

    // The old list goes only now that every check has passed. The returns above have touched
    // locals alone, which is how a failed load leaves the database unchanged.
    ResetDB();
    root = std::move(list);
    // Must run before BuildSoftwareList, which filters and sorts by the attributes added here.
    WalkXMLTree(root.get(), FixElemCallback, nullptr);
    if (currentDeviceId != kNoDevice || extraDeviceId != kNoDevice)
        BuildSoftwareList();
    if (QvXMLObject* eula = FindXMLChild(root.get(), "eula"))
        eulaText = eula->GetData();
    return result;
}

bool QvTndrReleaseDB::FixElemCallback(QvXMLObject* element, void* /*context*/)
{
    const char* type = element->GetType();
    if (type == nullptr)
        return true;
    const char* key = nullptr;
    u32 value = 0;
    if (std::strcmp(type, "softwaredef") == 0) {
        key = "int_type";
        value = QvTndrReleaseCodes::TypeCode(AttributeText(element, "type"));
    } else if (std::strcmp(type, "version") == 0) {
        key = "int_version";
        QvVersion version;
        version.SetVersionNum(element->GetData());
        value = version.GetVersion();
    } else if (std::strcmp(type, "release_date") == 0) {
        key = "int_date";
        // A date that cannot be read is stored as 0, so the release counts as the oldest and
        // GetReleasesSince passes it over for any date given.
        value = ReleaseDateSeconds(element->GetData());
    } else if (std::strcmp(type, "os") == 0 || std::strcmp(type, "hw_os") == 0) {
        key = "int_name";
        value = QvTndrReleaseCodes::OSId(AttributeText(element, "name"));
    } else {
        return true;
    }
    // A full element refuses only null texts, and neither is null.
    static_cast<void>(element->AddAttribute(key, HexText(value).Get()));
    return true;
}

void QvTndrReleaseDB::BuildLists(u32 deviceId, u32 extraId)
{
    currentDeviceId = deviceId == kSharedWirelessId ? kSharedWirelessListedAs : deviceId;
    extraDeviceId = extraId;
    // Without a list the ids are simply kept, and the next LoadXML builds with them.
    if (root != nullptr)
        BuildSoftwareList();
}

void QvTndrReleaseDB::BuildSoftwareList()
{
    DeleteSoftwareList();
    if (root == nullptr)
        return;
    // An unset id becomes the text "0xFFFFFFFF", which matches only an entry that spells out that
    // value; releases without a hardware list still pass.
    const HexText device(currentDeviceId);
    const HexText extra(extraDeviceId);
    QvArray<QvXMLObject*> osEntries(8, 8);
    ForEachChild(FindXMLChild(root.get(), "softwaredef_list"), "softwaredef", [&](QvXMLObject* definition) {
        auto software = std::make_unique<SOFTWARE>();
        software->name = definition->GetAttribute("name");
        software->type = HexAttribute(definition, "int_type");
        ForEachChild(FindXMLChild(definition, "release_list"), "release", [&](QvXMLObject* release) {
            // The two lists treat absence differently: a release without a hardware list fits
            // every device, but one without an "os_list" fits no computer.
            if (IsForDevice(release, device, extra) &&
                AcceptsThisComputer(FindXMLChild(release, "os_list"), "os", osEntries))
                software->releases.Append(MakeRelease(release));
        });
        if (software->releases.GetCount() == 0)
            return;
        software->releases.Sort(ReleaseSortCallback, nullptr);
        // The pointer is given up only after the append, so the title is still freed if the append
        // throws.
        softwareList.Append(software.get());
        software.release();  // the list owns it now
    });
    softwareList.Sort(SoftwareSortCallback, nullptr);
}

void QvTndrReleaseDB::BuildHardwareList()
{
    // Returns before the clearing, so without a list the known hardware stays as it was.
    if (root == nullptr)
        return;
    ClearKnownHardwareIDs();
    QvArray<QvXMLObject*> osEntries(8, 8);
    ForEachChild(FindXMLChild(root.get(), "hardwaredef_list"), "hardwaredef", [&](QvXMLObject* definition) {
        QvXMLObject* osList = FindXMLChild(definition, "hw_os_list");
        // Unlike a release's "os_list", a missing list here accepts every computer; one that is
        // present but has no "hw_os" entry accepts none.
        if (osList != nullptr && !AcceptsThisComputer(osList, "hw_os", osEntries))
            return;
        const u32 id = HexAttribute(definition, "midi_id");
        if (id != 0)
            AddKnownHardwareID(id);
    });
    if (GetKnownHardwareIDCount() == 0)
        AddKnownHardwareID(kFallbackKnownHardware);
}

bool QvTndrReleaseDB::AcceptsThisComputer(QvXMLObject* osList, const char* entryName,
                                          QvArray<QvXMLObject*>& entries) const
{
    if (osList == nullptr)
        return false;
    GetAllElements(osList, entryName, "", "", entries, false);
    // Worked out over the whole list before the first entry is judged, because a generic entry's
    // meaning depends on what the others name.
    const bool loneGeneric = LoneOSXIDFound(entries);
    for (u32 i = 0; i < entries.GetCount(); ++i) {
        if (ValidateOSID(HexAttribute(*entries.Get(i), "int_name"), loneGeneric))
            return true;
    }
    return false;
}

void QvTndrReleaseDB::GetAllElements(QvXMLObject* parent, const char* elementName, const char* attributeName,
                                     const char* attributeValue, QvArray<QvXMLObject*>& out, bool append)
{
    if (!append)
        out.Clear();
    const QvStringEx wanted(attributeValue);
    // No element has an attribute without a name: it reads as "".
    const bool anyAttribute = attributeName == nullptr || attributeName[0] == '\0';
    ForEachChild(parent, elementName, [&](QvXMLObject* child) {
        // With no attribute name, an empty value takes every child of that name and any other
        // value takes none; the OS checks rely on the former by passing "" twice.
        const bool matches =
            anyAttribute ? wanted.IsEmpty() : child->GetAttribute(attributeName).CompareNoCase(wanted) == 0;
        if (matches)
            out.Append(child);
    });
}

bool QvTndrReleaseDB::ValidateOSID(u32 osId, bool loneGeneric) const
{
    using namespace QvTndrReleaseCodes;
    if (osId == ownOSId)
        return true;
    // A list with the generic entry alone covers every named Mac OS X. Once it also names one
    // version, loneGeneric is false and a computer with another version is refused.
    return loneGeneric && osId == kGenericMacOSX && ownOSId >= kFirstNamedMacOSX && ownOSId <= kLastNamedMacOSX;
}

bool QvTndrReleaseDB::LoneOSXIDFound(QvArray<QvXMLObject*>& entries)
{
    using namespace QvTndrReleaseCodes;
    bool generic = false;
    u32 macEntries = 0;
    for (u32 i = 0; i < entries.GetCount(); ++i) {
        const u32 id = HexAttribute(*entries.Get(i), "int_name");
        generic = generic || id == kGenericMacOSX;
        if (id >= kGenericMacOSX && id <= kLastNamedMacOSX)
            ++macEntries;
    }
    // The generic id lies in the counted range itself, so a count of 1 means it stands alone.
    // Generic plus one named version counts 2 and fails, as do two generic entries; ids outside
    // the range do not matter.
    return generic && macEntries == 1;
}

i32 QvTndrReleaseDB::ReleaseSortCallback(const RELEASE& a, const RELEASE& b, void* /*context*/)
{
    if (a.version == b.version)
        return 0;
    // Compared rather than subtracted, since an unsigned difference wraps: 1 - 2 gives 4294967295.
    return a.version > b.version ? -1 : 1;
}

i32 QvTndrReleaseDB::SoftwareSortCallback(SOFTWARE* const& a, SOFTWARE* const& b, void* /*context*/)
{
    if (a->type == b->type)
        return 0;
    return a->type < b->type ? -1 : 1;
}

void QvTndrReleaseDB::SOFTWARE::KeepReleasesSince(u32 version)
{
    // Runs from the end so that a deletion shifts only entries already checked. The test comes
    // before the decrement: three releases are visited as 2, 1, 0, and an empty array ends the
    // loop at once.
    for (u32 i = releases.GetCount(); i-- > 0;) {
        if (releases.Get(i)->version < version)
            releases.Delete(i);
    }
}

u32 QvTndrReleaseDB::GetMostRecentReleaseDate()
{
    u32 newest = 0;
    ForEachListedRelease(root.get(), [&](QvXMLObject* release) {
        newest = std::max(newest, HexAttribute(FindXMLChild(release, "release_date"), "int_date"));
    });
    return newest;
}

void QvTndrReleaseDB::GetReleasesSince(u32 date, QvArray<u32>& releaseIds, QvArray<u32>& hardwareIds)
{
    releaseIds.Clear();
    hardwareIds.Clear();
    std::unordered_set<u32> releasesSeen;
    std::unordered_set<u32> hardwareSeen;
    ForEachListedRelease(root.get(), [&](QvXMLObject* release) {
        // Strictly later only: given the answer of GetMostRecentReleaseDate for the same list,
        // nothing is collected.
        if (HexAttribute(FindXMLChild(release, "release_date"), "int_date") <= date)
            return;
        const u32 id = ReleaseId(release);
        // insert reports true only for an id not seen before, which keeps document order without
        // repeats. A release without a usable id is left out, yet its hardware is still collected
        // below.
        if (id != 0 && releasesSeen.insert(id).second)
            releaseIds.Append(id);
        ForEachChild(FindXMLChild(release, "hardware_list"), "hardware", [&](QvXMLObject* hardware) {
            const u32 hardwareId = HexAttribute(hardware, "midi_id");
            if (hardwareId != 0 && hardwareSeen.insert(hardwareId).second)
                hardwareIds.Append(hardwareId);
        });
    });
}

u32 QvTndrReleaseDB::IsNewerTandrelAvailable(bool* required)
{
    QvXMLObject* titles = FindXMLChild(root.get(), "softwaredef_list");
    if (titles == nullptr)
        return 0;
    // The server marks a required update by listing the updater alone.
    const bool isRequired = titles->GetNumChildren() == 1;
    QvArray<QvXMLObject*> updaters(2, 2);
    GetAllElements(titles, "softwaredef", "name", kUpdaterTitle, updaters, false);
    // Two entries with the updater's title give no answer, just as none does.
    if (updaters.GetCount() != 1)
        return 0;

    // Without a host the own version is 0, so any listed version above 0 counts as newer.
    const u32 ownVersion = host != nullptr ? host->GetOwnVersion() : 0;
    u32 answer = 0;
    QvArray<QvXMLObject*> osEntries(8, 8);
    ForEachChild(FindXMLChild(*updaters.Get(0), "release_list"), "release", [&](QvXMLObject* release) {
        if (answer != 0)
            return;
        // A release without an "os_list" leaves the array empty and is passed over.
        GetAllElements(FindXMLChild(release, "os_list"), "os", "", "", osEntries, false);
        const bool loneGeneric = LoneOSXIDFound(osEntries);
        const u32 version = HexAttribute(FindXMLChild(release, "version"), "int_version");
        const u32 id = ReleaseId(release);
        for (u32 i = 0; i < osEntries.GetCount() && answer == 0; ++i) {
            // The first fitting release in document order wins, not the highest version: with own
            // version 5 and releases 6 and 7 in that order, the id of 6 is returned. A fitting
            // release whose id reads 0 leaves answer at 0, so the search goes on.
            if (ValidateOSID(HexAttribute(*osEntries.Get(i), "int_name"), loneGeneric) && version > ownVersion)
                answer = id;
        }
    });
    if (answer != 0 && required != nullptr)
        *required = isRequired;
    return answer;
}
