// The elements of a language file: the root QvStringBox, its QvStringGroup
// children and their QvStringEntry children, made by QvStringFactory while
// QvStringManager parses the file. A tree belongs to the parse that made it.
#pragma once

#include "QvMap.h"
#include "QvStringEx.h"
#include "QvXMLFactory.h"
#include "QvXMLObject.h"

// A language code: three characters packed into 24 bits, the first in bits
// 16-23 ("eng" is 0x656e67).
constexpr u32 QvPackLanguage(char a, char b, char c)
{
    return (static_cast<u32>(static_cast<u8>(a)) << 16) | (static_cast<u32>(static_cast<u8>(b)) << 8) |
           static_cast<u8>(c);
}
inline constexpr u32 kQvLanguageEnglish = QvPackLanguage('e', 'n', 'g');

// A group or entry id as written in a language file: "0x" and hexadecimal
// digits; four one-byte characters (a decimal number when all are digits,
// else a four-character code); anything else an unsigned number, hexadecimal
// after "0x" or "0X", else decimal from its leading digits.
u32 QvParseStringId(const char* text);

// An element without "ID", or with an empty one, fails its file.
constexpr QvResult kQvErrStringIdMissing = kQvErrInvalidParameter;

class QvStringBox : public QvXMLObject {
public:
    [[nodiscard]] QvResult SetAttributes(QvXMLAttributes* attributes) override;
    const char* GetType() override { return "QvStringBox"; }

    QvStringEx fName;
    u32 fVersion = 0;  // packed QvVersion of "Version"
};

class QvStringGroup : public QvXMLObject {
public:
    [[nodiscard]] QvResult SetAttributes(QvXMLAttributes* attributes) override;
    const char* GetType() override { return "QvStringGroup"; }

    u32 fID = 0;
    QvStringEx fName;
};

class QvStringEntry : public QvXMLObject {
public:
    [[nodiscard]] QvResult SetAttributes(QvXMLAttributes* attributes) override;
    const char* GetType() override { return "QvStringEntry"; }
    u32 GetId() const { return fID; }
    // The text for language when the entry has that attribute (even an empty
    // one), else the fallback language's, else "".
    QvStringEx GetString(u32 language, u32 fallback) const;

    u32 fID = 0;
    bool fEncoded = false;
    QvMap<u32, QvStringEx> fTexts;  // by packed language code
};

// Makes the three elements by their names and fails every other name.
class QvStringFactory : public QvXMLFactory {
public:
    QvXMLObject* CreateObject(const char* name) override;
};
