// The values of a pseudo-bundle's Info.plist: an XML property list whose root
// "plist" holds one "dict", whose children are pairs of a "key" element and a
// value element. Texts ("string"), decimal numbers ("integer") and truth
// values ("true", "false") are kept; a value of any other kind is held as
// kOther. Read once by QvBundle, read-only afterwards: any thread (the texts
// are kept as std::string, whose reads change nothing).
#pragma once

#include "QvStringEx.h"

#include <cstddef>
#include <string>
#include <vector>

class QvBundleInfo {
public:
    // Bytes of an Info.plist read at most; a bigger file counts as damaged.
    static constexpr size_t kMaxFileBytes = size_t{1} << 20;

    enum class Kind { kString, kInteger, kBoolean, kOther };

    struct Value {
        Kind kind = Kind::kOther;
        std::string text;  // kString
        i64 number = 0;    // kInteger
        bool flag = false; // kBoolean
    };

    // An info that holds nothing and is not valid.
    QvBundleInfo() = default;

    // A text that is not such a property list gives an invalid, empty info.
    static QvBundleInfo Parse(const char* text, size_t length);
    // The file at path; missing, unreadable, too big or damaged gives an
    // invalid, empty info.
    static QvBundleInfo Read(const QvStringEx& path);

    // The text had the shape above.
    bool IsValid() const { return valid; }
    // The value of the first entry with that key; null when there is none.
    const Value* Find(const char* key) const;
    // The text of a string value; null when absent or of another kind.
    const std::string* FindString(const char* key) const;

private:
    struct Entry {
        std::string key;
        Value value;
    };

    std::vector<Entry> entries;
    bool valid = false;
};
