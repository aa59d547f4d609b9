// Reads arbitrary bytes as an Info.plist, and reads the same bytes as a list
// of entries that a tiny builder writes into one. Checks: a text that is not
// such a list holds no values; a built list is valid, and every key gives the
// value of its first entry, a number only when its text is a decimal in 64
// bits, and nothing for a key that is not there.
#include "QvBundleInfo.h"
#include "QvTrace.h"

#include <charconv>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {

using Kind = QvBundleInfo::Kind;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "Info.plist property broken: %s\n", what);
        std::abort();
    }
}

// The elements a built value is written as; the last three are of a kind the
// reader does not keep.
enum class Element { kString, kInteger, kTrue, kFalse, kData, kArray, kDict };

// How each element is written around the value's text, in the order above;
// the truth values hold none.
struct Form {
    const char* open;
    const char* close;
};
constexpr Form kForms[] = {
    {"<string>", "</string>"}, {"<integer>", "</integer>"}, {"<true/>", nullptr}, {"<false/>", nullptr},
    {"<data>", "</data>"}, {"<array><string>", "</string></array>"}, {"<dict><key>", "</key><true/></dict>"},
};

struct Entry {
    Element element;
    std::string key;   // as the reader gives it back
    std::string text;  // likewise, for string and integer values
};

// One input byte as XML character data, and what the reader makes of it:
// bytes past ASCII are written as the code points U+0080-U+00FF, a CR as a
// reference so that line-end handling keeps it, and the controls XML cannot
// carry are left out.
void AppendByte(unsigned char byte, std::string& xml, std::string& text)
{
    if (byte >= 0x80) {
        char reference[16];
        std::snprintf(reference, sizeof reference, "&#x%X;", byte);
        xml += reference;
        text += char(0xC0 | (byte >> 6));
        text += char(0x80 | (byte & 0x3F));
        return;
    }
    switch (byte) {
    case '<': xml += "&lt;"; break;
    case '>': xml += "&gt;"; break;
    case '&': xml += "&amp;"; break;
    case '\r': xml += "&#13;"; break;
    default:
        if (byte < 0x20 && byte != '\t' && byte != '\n')
            return;
        xml += char(byte);
    }
    text += char(byte);
}

// Bytes up to the next NUL (or the end), consumed.
std::string_view TakeField(std::string_view& bytes)
{
    const std::size_t end = bytes.find('\0');
    const std::string_view field = bytes.substr(0, end);
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    return field;
}

// Appends the field as character data to xml; text gets what the reader
// makes of it, trimmed at both ends as the XML tree trims element data.
void AppendField(std::string_view field, std::string& xml, std::string& text)
{
    for (const char c : field)
        AppendByte(static_cast<unsigned char>(c), xml, text);
    constexpr const char* kTrimmed = "\t\n\r ";
    text.erase(0, text.find_first_not_of(kTrimmed));
    text.erase(text.find_last_not_of(kTrimmed) + 1);
}

// Entries of one kind byte, a key and a value, each field ending at a NUL;
// the document they are written into goes to xml. More than kMostEntries
// would only make each run slower.
std::vector<Entry> BuildList(std::string_view bytes, std::string& xml)
{
    constexpr std::size_t kMostEntries = 8;
    std::vector<Entry> entries;
    xml.reserve(6 * bytes.size() + 128);
    xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    while (!bytes.empty() && entries.size() < kMostEntries) {
        const std::size_t form = static_cast<unsigned char>(bytes[0]) % std::size(kForms);
        bytes.remove_prefix(1);
        Entry entry{Element(form), {}, {}};
        xml += "\t<key>";
        AppendField(TakeField(bytes), xml, entry.key);
        xml += "</key>\n\t";
        xml += kForms[form].open;
        const std::string_view value = TakeField(bytes);
        if (kForms[form].close != nullptr) {
            AppendField(value, xml, entry.text);
            xml += kForms[form].close;
        }
        xml += '\n';
        entries.push_back(std::move(entry));
    }
    xml += "</dict>\n</plist>\n";
    return entries;
}

void CheckValue(const QvBundleInfo& info, const Entry& entry)
{
    const QvBundleInfo::Value* value = info.Find(entry.key.c_str());
    Check(value != nullptr, "every key written is found");
    switch (entry.element) {
    case Element::kString:
        Check(value->kind == Kind::kString && value->text == entry.text, "a string keeps its text");
        Check(info.FindString(entry.key.c_str()) == &value->text, "FindString gives a string's text");
        return;
    case Element::kInteger: {
        i64 number = 0;
        const char* end = entry.text.data() + entry.text.size();
        const auto [stop, error] = std::from_chars(entry.text.data(), end, number);
        const bool decimal = error == std::errc() && stop == end;
        Check(decimal ? value->kind == Kind::kInteger && value->number == number : value->kind == Kind::kOther,
              "an integer is kept when its text is a decimal in 64 bits");
        break;
    }
    case Element::kTrue:
    case Element::kFalse:
        Check(value->kind == Kind::kBoolean && value->flag == (entry.element == Element::kTrue),
              "a truth value is kept");
        break;
    default: Check(value->kind == Kind::kOther, "other elements are of another kind"); break;
    }
    Check(info.FindString(entry.key.c_str()) == nullptr, "FindString gives nothing for another kind");
}

void CheckBuiltList(std::string_view bytes)
{
    std::string xml;
    const std::vector<Entry> entries = BuildList(bytes, xml);
    const QvBundleInfo info = QvBundleInfo::Parse(xml.data(), xml.size());
    Check(info.IsValid(), "a built list is valid");
    std::unordered_set<std::string_view> seen;
    for (const Entry& entry : entries) {
        // The reader answers with the first entry of a key; the builder's
        // texts hold no control byte, so a key ending in one is not there.
        if (!seen.insert(entry.key).second)
            continue;
        CheckValue(info, entry);
        Check(info.Find((entry.key + '\x01').c_str()) == nullptr, "a key not written is not found");
    }
}

void CheckText(std::string_view bytes)
{
    const QvBundleInfo info = QvBundleInfo::Parse(bytes.data(), bytes.size());
    if (info.IsValid())
        return;
    for (const char* key : {"", "CFBundleName", "CFBundleIdentifier", "QvAppID", "LSRequiresCarbon"})
        Check(info.Find(key) == nullptr, "a text that is no such list holds no values");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    QvSetConsoleTrace(false);
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    CheckText(bytes);
    CheckBuiltList(bytes);
    return 0;
}
