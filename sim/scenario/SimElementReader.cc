/*
 * Turns an element's attributes, data and children into typed values, and records what was asked
 * for. The typed attribute getters go through Text, which marks the key, and then through a
 * parser: a missing attribute gives nothing or the fallback, while a malformed one throws with the
 * element's line. Children are marked by address in the same way. The two Refuse checks compare
 * the element with these marks, so they belong after the last read.
 */
#include "SimElementReader.h"

#include <cinttypes>
#include <cstdio>
#include <utility>

namespace {

std::string Hex(u32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%" PRIX32, value);
    return text;
}

// Large bounds read better in hex: 65534 is shown as it is, 65535 as 0xFFFF.
std::string Bound(u32 value) { return value >= 0xFFFF ? Hex(value) : std::to_string(value); }

}  // namespace

SimElementReader::SimElementReader(SimScenarioElement& elementIn, std::string folderIn)
    : element(elementIn), folder(std::move(folderIn))
{
}

std::string SimElementReader::Name() const { return element.GetType(); }

std::optional<std::string> SimElementReader::Text(const char* key)
{
    // Marked before the search and whether or not the attribute is there; asking for a key is what
    // makes it known.
    read.insert(key);
    // Looks for the key itself, so an attribute that is present but empty gives an empty string,
    // not nothing.
    for (int i = 0; i < element.GetNumAttributes(); ++i) {
        if (element.GetAttributeKeyByIndex(i) == key)
            return std::string(static_cast<const char*>(element.GetAttribute(key)));
    }
    return std::nullopt;
}

std::string SimElementReader::Text(const char* key, const std::string& fallback)
{
    return Text(key).value_or(fallback);
}

std::optional<std::string> SimElementReader::Path(const char* key)
{
    std::optional<std::string> path = Text(key);
    // An empty path stays empty instead of becoming the folder. The parts are only joined, so
    // "../a.bin" in "/x/y" gives "/x/y/../a.bin".
    if (path && !path->empty() && path->front() != '/' && !folder.empty())
        path = folder + "/" + *path;
    return path;
}

std::string SimElementReader::RequiredText(const char* key)
{
    std::optional<std::string> text = Text(key);
    if (!text)
        FailMissing(key);
    return *text;
}

std::optional<u32> SimElementReader::Number(const char* key, u32 minimum, u32 maximum)
{
    const std::optional<std::string> text = Text(key);
    if (!text)
        return std::nullopt;
    const std::optional<u64> value = SimParseNumber(*text);
    if (!value)
        Fail("\"" + std::string(key) + "\" of <" + Name() + "> is not a number: \"" + *text + "\"");
    // Compared as u64, before narrowing, so 4294967296 is refused as out of range and does not
    // wrap to 0.
    if (*value < minimum || *value > maximum)
        Fail("\"" + std::string(key) + "\" of <" + Name() + "> is out of range (" + Bound(minimum) + " to " +
             Bound(maximum) + "): " + *text);
    return u32(*value);
}

u32 SimElementReader::Number(const char* key, u32 fallback, u32 minimum, u32 maximum)
{
    // The fallback is not held to the range, and it stands in only for a missing attribute; a bad
    // value still throws.
    return Number(key, minimum, maximum).value_or(fallback);
}

u32 SimElementReader::RequiredNumber(const char* key, u32 minimum, u32 maximum)
{
    const std::optional<u32> value = Number(key, minimum, maximum);
    // FailMissing does not return, so the value is there to be read below.
    if (!value)
        FailMissing(key);
    return *value;
}

bool SimElementReader::Bool(const char* key, bool fallback)
{
    const std::optional<std::string> text = Text(key);
    if (!text)
        return fallback;
    const std::optional<bool> value = SimParseBool(*text);
    if (!value)
        Fail("\"" + std::string(key) + "\" of <" + Name() + "> is not true or false: \"" + *text + "\"");
    return *value;
}

std::optional<SimVersion> SimElementReader::Version(const char* key)
{
    const std::optional<std::string> text = Text(key);
    if (!text)
        return std::nullopt;
    const std::optional<SimVersion> version = SimParseVersion(*text);
    if (!version)
        Fail("\"" + std::string(key) + "\" of <" + Name() + "> is not a version like 1.02b: \"" + *text + "\"");
    return version;
}

SimVersion SimElementReader::RequiredVersion(const char* key)
{
    const std::optional<SimVersion> version = Version(key);
    if (!version)
        FailMissing(key);
    return *version;
}

std::optional<std::vector<u8>> SimElementReader::HexBytes(const char* key)
{
    const std::optional<std::string> text = Text(key);
    if (!text)
        return std::nullopt;
    std::optional<std::vector<u8>> bytes = SimParseHexBytes(*text);
    if (!bytes)
        Fail("\"" + std::string(key) + "\" of <" + Name() + "> is not hexadecimal bytes: \"" + *text + "\"");
    return bytes;
}

std::vector<u8> SimElementReader::DataHexBytes()
{
    const std::string text = static_cast<const char*>(element.GetData());
    std::optional<std::vector<u8>> bytes = SimParseHexBytes(text);
    if (!bytes)
        Fail("<" + Name() + "> does not hold hexadecimal bytes");
    return *bytes;
}

std::vector<SimScenarioElement*> SimElementReader::Children(const char* name)
{
    std::vector<SimScenarioElement*> children;
    for (u32 i = 0; i < element.GetNumChildren(); ++i) {
        // The cast relies on every child in the tree having been made as a SimScenarioElement.
        auto* child = static_cast<SimScenarioElement*>(element.GetChild(i));
        if (std::string_view(child->GetType()) == name) {
            children.push_back(child);
            readChildren.insert(child);
        }
    }
    return children;
}

SimScenarioElement* SimElementReader::OptionalChild(const char* name)
{
    const std::vector<SimScenarioElement*> children = Children(name);
    // Blames the line of the second child, the first one too many.
    if (children.size() > 1)
        throw SimScenarioFault(children[1]->line, "more than one <" + std::string(name) + "> in <" + Name() + ">");
    return children.empty() ? nullptr : children[0];
}

// A key that is read only under some condition is refused as unknown when that condition did not
// hold.
void SimElementReader::RefuseUnreadAttributes() const
{
    for (int i = 0; i < element.GetNumAttributes(); ++i) {
        const std::string key = static_cast<const char*>(element.GetAttributeKeyByIndex(i));
        if (read.count(key) == 0)
            Fail("unknown attribute \"" + key + "\" of <" + Name() + ">");
    }
}

// Looks at direct children only. A child's own attributes and children need a reader and checks of
// their own.
void SimElementReader::RefuseUnreadChildren() const
{
    for (u32 i = 0; i < element.GetNumChildren(); ++i) {
        auto* child = static_cast<SimScenarioElement*>(element.GetChild(i));
        // Throws directly and not through Fail, so that the message carries the child's line, not
        // the parent's.
        if (readChildren.count(child) == 0)
            throw SimScenarioFault(child->line,
                                   "unknown element <" + std::string(child->GetType()) + "> in <" + Name() + ">");
    }
}

void SimElementReader::Fail(const std::string& message) const { throw SimScenarioFault(element.line, message); }

void SimElementReader::FailMissing(const char* key) const
{
    Fail("<" + Name() + "> needs the attribute \"" + key + "\"");
}
