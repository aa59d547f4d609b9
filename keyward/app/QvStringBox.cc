/*
 * Turns the attributes of a language file's elements into ids, versions and texts. CreateObject
 * makes an empty object for an element name, and SetAttributes fills it, taking ownership of the
 * attribute list and freeing it on every path. Group and entry ids both go through
 * QvParseStringId, so they accept the same spellings. GetString then picks an entry's text by
 * packed language code.
 */
#include "QvStringBox.h"

#include "QvVersion.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

bool IsHexDigitsOnly(const char* text)
{
    for (; *text != 0; ++text)
        if (!std::isxdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

bool AllDecimal(const char* text, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    return true;
}

u32 ReadUnsigned(const char* text)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        return static_cast<u32>(std::strtoul(text + 2, nullptr, 16));
    // Stops at the first character that is not a digit, so "12ab" gives 12 and "ab" gives 0.
    // Larger numbers wrap modulo 2^32.
    u32 value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        value = value * 10 + static_cast<u32>(*text - '0');
    return value;
}

// The "ID" attribute read by QvParseStringId; kQvErrStringIdMissing when it
// is absent or empty.
[[nodiscard]] QvResult ReadId(const QvXMLAttributes& attributes, u32& id)
{
    auto found = attributes.find(QvStringEx("ID"));
    if (found == attributes.end() || found->value.IsEmpty())
        return kQvErrStringIdMissing;
    // id is written only on success, so a failing element keeps the fID it had.
    id = QvParseStringId(found->value);
    return kQvOK;
}

QvStringEx ReadText(const QvXMLAttributes& attributes, const char* key)
{
    auto found = attributes.find(QvStringEx(key));
    return found == attributes.end() ? QvStringEx() : found->value;
}

bool IsTrueText(const char* text)
{
    // The match is exact and case-sensitive: "true" and the "" of an absent attribute both count
    // as false.
    for (const char* yes : {"True", "Yes", "Y", "T", "1"})
        if (std::strcmp(text, yes) == 0)
            return true;
    return false;
}

}  // namespace

u32 QvParseStringId(const char* text)
{
    // Hexadecimal is tested before the length, because "0x1F" also has four characters and must
    // give 31, not a character code.
    if (text[0] == '0' && text[1] == 'x' && IsHexDigitsOnly(text + 2))
        return text[2] == 0 ? 0 : static_cast<u32>(std::strtoul(text + 2, nullptr, 16));
    if (std::strlen(text) == 4) {
        bool oneByte = true;
        for (int i = 0; i < 4; ++i)
            oneByte = oneByte && static_cast<unsigned char>(text[i]) < 0x80;
        if (oneByte) {
            // "1234" gives the number 1234, while "ABCD" packs to 0x41424344, first character
            // highest.
            if (AllDecimal(text, 4))
                return ReadUnsigned(text);
            return (static_cast<u32>(static_cast<u8>(text[0])) << 24) |
                   (static_cast<u32>(static_cast<u8>(text[1])) << 16) |
                   (static_cast<u32>(static_cast<u8>(text[2])) << 8) | static_cast<u8>(text[3]);
        }
    }
    return ReadUnsigned(text);
}

QvResult QvStringBox::SetAttributes(QvXMLAttributes* attributes)
{
    std::unique_ptr<QvXMLAttributes> owned(attributes);
    if (!owned)
        return kQvOK;
    fName = ReadText(*owned, "Name");
    QvVersion version;
    version.SetVersionNum(ReadText(*owned, "Version"));
    fVersion = version.GetVersion();
    return kQvOK;
}

QvResult QvStringGroup::SetAttributes(QvXMLAttributes* attributes)
{
    std::unique_ptr<QvXMLAttributes> owned(attributes);
    if (!owned)
        return kQvErrStringIdMissing;
    // The name is read even when the id fails; the id's failure is still the answer.
    QvResult result = ReadId(*owned, fID);
    fName = ReadText(*owned, "Name");
    return result;
}

QvResult QvStringEntry::SetAttributes(QvXMLAttributes* attributes)
{
    std::unique_ptr<QvXMLAttributes> owned(attributes);
    if (!owned)
        return kQvErrStringIdMissing;
    QvResult result = ReadId(*owned, fID);
    if (QvFailed(result))
        return result;
    fEncoded = IsTrueText(ReadText(*owned, "Encoded"));
    for (auto it = owned->begin(); it != owned->end(); ++it) {
        const char* key = it->key;
        // Any attribute with a three-byte key is taken as a language, which leaves out "ID" and
        // "Encoded". Case counts: "eng" packs to 0x656e67, "ENG" to another key.
        if (it->key.LengthBytes() == 3)
            fTexts[QvPackLanguage(key[0], key[1], key[2])] = it->value;
    }
    return kQvOK;
}

QvStringEx QvStringEntry::GetString(u32 language, u32 fallback) const
{
    auto found = fTexts.find(language);
    if (found == fTexts.end())
        found = fTexts.find(fallback);
    return found == fTexts.end() ? QvStringEx() : found->value;
}

QvXMLObject* QvStringFactory::CreateObject(const char* name)
{
    if (std::strcmp(name, "QvStringEntry") == 0)
        return new QvStringEntry;
    if (std::strcmp(name, "QvStringGroup") == 0)
        return new QvStringGroup;
    if (std::strcmp(name, "QvStringBox") == 0)
        return new QvStringBox;
    return nullptr;
}
