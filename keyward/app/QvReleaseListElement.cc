/*
 * Turns the elements of a release list into tagged objects and gives some of them a number
 * computed from their text. The factory creates each element, the constructor fixes its tag from
 * the name, and ParseAttributes computes the number and marks it held. The overrides that look at
 * or change attributes first call SettleDerived where the held number could matter, which moves it
 * into the base's map once. GetDerived reads the number without that step.
 */
#include "QvReleaseListElement.h"

#include "QvTndrReleaseCodes.h"
#include "QvVersion.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

struct NamedTag {
    const char* name;
    QvReleaseTag tag;
};

// Names are compared whole, so the order of the rows does not matter, even for "hw_os" and
// "hw_os_list".
constexpr NamedTag kTags[] = {
    {"hardwaredef_list", QvReleaseTag::kHardwareDefList},
    {"hardwaredef", QvReleaseTag::kHardwareDef},
    {"hw_os_list", QvReleaseTag::kHwOsList},
    {"hw_os", QvReleaseTag::kHwOs},
    {"softwaredef_list", QvReleaseTag::kSoftwareDefList},
    {"softwaredef", QvReleaseTag::kSoftwareDef},
    {"release_list", QvReleaseTag::kReleaseList},
    {"release", QvReleaseTag::kRelease},
    {"version", QvReleaseTag::kVersion},
    {"release_date", QvReleaseTag::kReleaseDate},
    {"filename", QvReleaseTag::kFilename},
    {"build_string", QvReleaseTag::kBuildString},
    {"notes", QvReleaseTag::kNotes},
    {"hardware_list", QvReleaseTag::kHardwareList},
    {"hardware", QvReleaseTag::kHardware},
    {"os_list", QvReleaseTag::kOsList},
    {"os", QvReleaseTag::kOs},
};

QvReleaseTag TagOf(const char* name)
{
    // The first byte rules out most rows before a whole comparison.
    for (const NamedTag& row : kTags)
        if (row.name[0] == name[0] && std::strcmp(row.name, name) == 0)
            return row.tag;
    return QvReleaseTag::kOther;
}

// The derived attribute's key; null for elements without one.
const char* DerivedKey(QvReleaseTag tag)
{
    // The tags with a key here must be the ones ParseAttributes computes a number for:
    // HoldsDerived and SettleDerived use the key without a null check once a number is held.
    switch (tag) {
    case QvReleaseTag::kSoftwareDef: return "int_type";
    case QvReleaseTag::kVersion: return "int_version";
    case QvReleaseTag::kReleaseDate: return "int_date";
    case QvReleaseTag::kOs:
    case QvReleaseTag::kHwOs: return "int_name";
    default: return nullptr;
    }
}

// The number of the two decimal digits at text.
int TwoDigits(const char* text)
{
    return (text[0] - '0') * 10 + (text[1] - '0');
}

// "YYYY-MM-DD hh:mm:ss" exactly, read by hand: the form every list writes,
// which gives the fields the scan below would.
bool ReadPlainDate(const char* text, std::tm& when)
{
    static constexpr char kShape[] = "DDDD-DD-DD DD:DD:DD";
    // Checks the 19 characters before the shape's NUL. A shorter text fails at its own NUL, so
    // nothing past its end is read; whatever follows the 19th character is ignored.
    for (size_t i = 0; i + 1 < sizeof kShape; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'D' ? !digit : text[i] != kShape[i])
            return false;
    }
    // Fields are stored as written, year in full and month from 1, to match what the scan stores;
    // "2024" gives 20 * 100 + 24.
    when.tm_year = TwoDigits(text) * 100 + TwoDigits(text + 2);
    when.tm_mon = TwoDigits(text + 5);
    when.tm_mday = TwoDigits(text + 8);
    when.tm_hour = TwoDigits(text + 11);
    when.tm_min = TwoDigits(text + 14);
    when.tm_sec = TwoDigits(text + 17);
    return true;
}

// The date as local time in seconds since 1970; 0 when it does not read or
// lies before 1970.
u32 LocalSeconds(const char* text)
{
    std::tm when{};
    // The scan catches looser forms such as "2024-3-5 7:08:09". All six fields must be read, or
    // the date counts as unreadable.
    if (!ReadPlainDate(text, when) && std::sscanf(text, "%4d-%2d-%2d %2d:%2d:%2d", &when.tm_year, &when.tm_mon,
                                                  &when.tm_mday, &when.tm_hour, &when.tm_min, &when.tm_sec) != 6)
        return 0;
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    // -1 lets mktime work out whether summer time applied on that date. It also normalises fields
    // out of range: 30 February 2024 becomes 1 March.
    when.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&when);
    return seconds < 0 ? 0 : static_cast<u32>(seconds);
}

const char* OrEmpty(const char* text)
{
    return text != nullptr ? text : "";
}

}  // namespace

// The base is constructed before the tag, so GetType can already be asked here.
QvReleaseListElement::QvReleaseListElement(const char* name) : QvXMLObjectFull(name), tag(TagOf(GetType())) {}

QvReleaseListElement* QvReleaseListElement::GetListChild(u32 index) const
{
    // The cast is unchecked and holds only while the children come from QvReleaseListFactory.
    return static_cast<QvReleaseListElement*>(GetChild(index));
}

QvResult QvReleaseListElement::ParseAttributes()
{
    const QvResult result = QvXMLObjectFull::ParseAttributes();
    if (QvFailed(result))
        return result;
    namespace codes = QvTndrReleaseCodes;
    // derivedHeld is still false during the first parse, so FindAttribute reads the list's own
    // attributes without settling anything.
    switch (tag) {
    case QvReleaseTag::kSoftwareDef: derived = codes::TypeCode(OrEmpty(FindAttribute("type"))); break;
    case QvReleaseTag::kVersion: {
        QvVersion version;
        version.SetVersionNum(GetDataInPlace());
        derived = version.GetVersion();
        break;
    }
    case QvReleaseTag::kReleaseDate: derived = LocalSeconds(GetDataInPlace()); break;
    case QvReleaseTag::kOs:
    case QvReleaseTag::kHwOs: derived = codes::OSId(OrEmpty(FindAttribute("name"))); break;
    default: return result;
    }
    // Set even when the number is 0: a date that does not read still appears as int_date
    // "0x00000000".
    derivedHeld = true;
    return result;
}

void QvReleaseListElement::SettleDerived()
{
    if (!derivedHeld)
        return;
    // "0x" and eight upper-case hexadecimal digits.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    char text[11] = {'0', 'x'};
    // Takes the highest four bits first: for 0x0001A2B3 the shift is 28 for the first digit, '0',
    // and 0 for the last, '3'.
    for (u32 digit = 0; digit < 8; ++digit)
        text[2 + digit] = kDigits[(derived >> (28 - 4 * digit)) & 0xFu];
    text[10] = '\0';
    // Calls the base directly, because this class's override would call SettleDerived again while
    // the number is still held, without end.
    static_cast<void>(QvXMLObjectFull::AddAttribute(DerivedKey(tag), text));  // both texts are given
    derivedHeld = false;
}

bool QvReleaseListElement::HoldsDerived(const char* key) const
{
    return derivedHeld && key != nullptr && std::strcmp(key, DerivedKey(tag)) == 0;
}

QvResult QvReleaseListElement::AddAttribute(const char* key, const char* value)
{
    // Settled before the caller's value goes in, so a value given for the derived key is not
    // overwritten by the held number later.
    SettleDerived();
    return QvXMLObjectFull::AddAttribute(key, value);
}

int QvReleaseListElement::GetNumAttributes()
{
    SettleDerived();
    return QvXMLObjectFull::GetNumAttributes();
}

QvStringEx QvReleaseListElement::GetAttributeKeyByIndex(int index)
{
    SettleDerived();
    return QvXMLObjectFull::GetAttributeKeyByIndex(index);
}

QvStringEx QvReleaseListElement::GetAttribute(const char* key)
{
    // Reading another attribute leaves the number held, which spares the map entry.
    if (HoldsDerived(key))
        SettleDerived();
    return QvXMLObjectFull::GetAttribute(key);
}

const char* QvReleaseListElement::FindAttribute(const char* key)
{
    if (HoldsDerived(key))
        SettleDerived();
    return QvXMLObjectFull::FindAttribute(key);
}

QvResult QvReleaseListElement::SetAttributes(QvXMLAttributes* attributes)
{
    // Drops the held number instead of settling it, or it would reappear in the new map;
    // GetDerived still answers it.
    derivedHeld = false;
    return QvXMLObjectFull::SetAttributes(attributes);
}

QvResult QvReleaseListElement::WriteToStream(IQvFile* stream, u32 level)
{
    SettleDerived();
    return QvXMLObjectFull::WriteToStream(stream, level);
}

QvXMLObject* QvReleaseListFactory::CreateObject(const char* name)
{
    return new QvReleaseListElement(name);
}
