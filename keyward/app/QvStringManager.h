// QvStringManager: every text the second program shows, read once from its
// language files into one table of (group, entry) -> text in the chosen
// language, falling back to English, with numbered "[n]" placeholders. The
// shell owns it; any thread may ask it, and a lookup waits for a running
// Parse.
#pragma once

#include "QvArray.h"
#include "QvLock.h"
#include "QvStringBox.h"
#include "QvStringEx.h"

#include <unordered_map>
#include <vector>

struct QvSTRENTRY {
    u32 group;
    u32 entry;
    QvStringEx text;
};

class QvStringManager {
public:
    // A text that is not three characters long gives "eng".
    explicit QvStringManager(const char* languageCode);
    // A packed code; 0 gives "eng".
    explicit QvStringManager(u32 languageId);

    // Adds the path unless one equal to it without regard to case is there.
    [[nodiscard]] QvResult AddLanguageFile(const char* path);
    // Reads every file in the order added into the table, files with a higher
    // "Version" last so that they win. A file that cannot be opened is
    // skipped; one that does not parse adds nothing and its failure is the
    // answer (the last such file's), while the other files still load.
    [[nodiscard]] QvResult Parse();
    // Sets the language and reads every file again.
    [[nodiscard]] QvResult SetPreferredLanguageId(u32 languageId);

    // The table's text; defaultText when there is none or it is empty and
    // defaultText is not null.
    QvStringEx GetString(u32 group, u32 entry, const char* defaultText = nullptr);
    // GetString with each "[n]" replaced by args[n - 1] (nothing when out of
    // range); "[[" and "]]" stand for one bracket, a lone "]" is dropped, an
    // unterminated "[" leaves the rest of the text as it is.
    QvStringEx GetStringAndFormat(u32 group, u32 entry, const std::vector<QvStringEx>& args,
                                  const char* defaultText = nullptr);
    // The text of (RESL, result); else of (STRM, RUNK) for a failure or
    // (STRM, SUNK) otherwise, formatted with the result as eight upper-case
    // hexadecimal digits; else "".
    QvStringEx GetQvResultString(QvResult result);

    // Stores text when (group, entry) has none yet or language is the
    // preferred one.
    bool Insert(const char* text, u32 group, u32 entry, u32 language);
    // Appends every entry; answers the count appended.
    u32 GetAllStrings(std::vector<QvSTRENTRY>& entries);

    // The placeholder replacement of GetStringAndFormat on any text.
    static QvStringEx Format(const QvStringEx& text, const std::vector<QvStringEx>& args);

private:
    [[nodiscard]] QvResult ParseFile(const QvStringEx& path, std::vector<QvStringBox*>& boxes);
    void StoreBox(QvStringBox& box);
    static u64 Key(u32 group, u32 entry) { return (static_cast<u64>(group) << 32) | entry; }

    QvLock fLock;
    u32 fLanguage;
    QvArray<QvStringEx> fFiles;
    std::unordered_map<u64, QvStringEx> fStrings;
};
