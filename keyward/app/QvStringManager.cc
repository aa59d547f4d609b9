/*
 * Loads language files into one table of texts and answers lookups from it, filling in numbered
 * arguments on request. AddLanguageFile only notes a path; Parse reads the noted files through
 * ParseFile, orders the resulting boxes by version and copies their texts into fStrings through
 * StoreBox. Lookups then read fStrings alone. The file list and the table are used under fLock,
 * while Format works on its arguments without it.
 */
#include "QvStringManager.h"

#include "QvFile.h"
#include "QvLockHold.h"
#include "QvTrace.h"
#include "QvXMLParser.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr u32 FourCC(const char (&code)[5])
{
    return (static_cast<u32>(static_cast<u8>(code[0])) << 24) | (static_cast<u32>(static_cast<u8>(code[1])) << 16) |
           (static_cast<u32>(static_cast<u8>(code[2])) << 8) | static_cast<u8>(code[3]);
}

u32 LanguageFromText(const char* code)
{
    if (code == nullptr || QvStringEx(code).LengthChars() != 3 || QvStringEx::GetLength(code) != 3)
        return kQvLanguageEnglish;
    return QvPackLanguage(code[0], code[1], code[2]);
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// An "Encoded" text: two hexadecimal digits a byte, unscrambled, up to its
// first zero byte.
QvStringEx DecodeText(const QvStringEx& hex)
{
    const char* digits = hex;
    const u32 count = hex.LengthBytes() / 2;
    // Five digits yield two bytes; the odd one is dropped. The extra zero byte stays outside the
    // count given to QvStringDecode, so the string ends even when no decoded byte is zero.
    std::vector<char> bytes(count + 1, 0);
    for (u32 i = 0; i < count; ++i)
        bytes[i] = static_cast<char>(HexValue(digits[2 * i]) * 16 + HexValue(digits[2 * i + 1]));
    QvStringDecode(bytes.data(), static_cast<int>(count));
    return QvStringEx(bytes.data());
}

// The number between a placeholder's brackets: decimal, or hexadecimal after
// "0x"; anything else reads as 0.
u32 PlaceholderNumber(const std::string& inside)
{
    if (inside.size() > 2 && inside[0] == '0' && inside[1] == 'x')
        return static_cast<u32>(std::strtoul(inside.c_str() + 2, nullptr, 16));
    // Reading stops at the first non-digit, so "2nd" gives 2 and an empty placeholder gives 0,
    // which Format treats as out of range.
    u32 value = 0;
    for (char c : inside) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        value = value * 10 + static_cast<u32>(c - '0');
    }
    return value;
}

}  // namespace

QvStringManager::QvStringManager(const char* languageCode) : fLanguage(LanguageFromText(languageCode)), fFiles(8, 8) {}

QvStringManager::QvStringManager(u32 languageId)
    : fLanguage(languageId == 0 ? kQvLanguageEnglish : languageId), fFiles(8, 8)
{
}

QvResult QvStringManager::AddLanguageFile(const char* path)
{
    QvLockHold hold(fLock);
    const QvStringEx added(path);
    for (u32 i = 0; i < fFiles.GetCount(); ++i)
        if (fFiles.Get(i)->CompareNoCase(added) == 0)
            return kQvOK;
    fFiles.Append(added);
    return kQvOK;
}

QvResult QvStringManager::Parse()
{
    QvLockHold hold(fLock);
    // The table is not emptied first: a key that no file fills keeps its earlier text, such as one
    // added by Insert.
    QvResult result = kQvOK;
    std::vector<QvStringBox*> boxes;
    for (u32 i = 0; i < fFiles.GetCount(); ++i) {
        const QvResult fileResult = ParseFile(*fFiles.Get(i), boxes);
        if (QvFailed(fileResult))
            result = fileResult;
    }
    // The stable sort keeps equal versions in the order added. With A at version 2, B at 1 and C
    // at 2, the order is B, A, C, and C's texts win.
    std::stable_sort(boxes.begin(), boxes.end(),
                     [](const QvStringBox* a, const QvStringBox* b) { return a->fVersion < b->fVersion; });
    for (QvStringBox* box : boxes) {
        // Takes over the ownership ParseFile released, so each box is freed after its texts are
        // stored.
        std::unique_ptr<QvStringBox> owned(box);
        StoreBox(*owned);
    }
    return result;
}

QvResult QvStringManager::ParseFile(const QvStringEx& path, std::vector<QvStringBox*>& boxes)
{
    QvFile file(path);
    if (QvFailed(file.Open(true, 0, false, false)))
        return kQvOK;
    QvStringFactory factory;
    QvXMLObject* root = nullptr;
    const QvResult result = QvXMLParser::ParseStream(&file, &factory, root, false, true);
    static_cast<void>(file.Close());  // read-only: nothing to lose
    if (QvFailed(result))
        return result;
    std::unique_ptr<QvXMLObject> tree(root);
    if (auto* box = dynamic_cast<QvStringBox*>(tree.get())) {
        // The pointer is stored before the tree lets go of it, so a push_back that throws does not
        // leak the box. A root of another type is freed here and adds nothing.
        boxes.push_back(box);
        static_cast<void>(tree.release());
    }
    return kQvOK;
}

void QvStringManager::StoreBox(QvStringBox& box)
{
    for (u32 g = 0; g < box.GetNumChildren(); ++g) {
        auto* group = dynamic_cast<QvStringGroup*>(box.GetChild(g));
        if (group == nullptr)
            continue;
        for (u32 e = 0; e < group->GetNumChildren(); ++e) {
            auto* entry = dynamic_cast<QvStringEntry*>(group->GetChild(e));
            if (entry == nullptr)
                continue;
            QvStringEx text = entry->GetString(fLanguage, kQvLanguageEnglish);
            // An empty text is skipped so that it does not overwrite one stored from an earlier
            // box.
            if (text.IsEmpty())
                continue;
            fStrings[Key(group->fID, entry->fID)] = entry->fEncoded ? DecodeText(text) : text;
        }
    }
}

QvResult QvStringManager::SetPreferredLanguageId(u32 languageId)
{
    QvLockHold hold(fLock);
    fLanguage = languageId;
    // Parse takes fLock again inside this hold, so the lock must let its owner re-enter it.
    return Parse();
}

QvStringEx QvStringManager::GetString(u32 group, u32 entry, const char* defaultText)
{
    QvLockHold hold(fLock);
    auto found = fStrings.find(Key(group, entry));
    if ((found == fStrings.end() || found->second.IsEmpty()) && defaultText != nullptr)
        return QvStringEx(defaultText);
    return found == fStrings.end() ? QvStringEx() : found->second;
}

QvStringEx QvStringManager::GetStringAndFormat(u32 group, u32 entry, const std::vector<QvStringEx>& args,
                                               const char* defaultText)
{
    return Format(GetString(group, entry, defaultText), args);
}

QvStringEx QvStringManager::Format(const QvStringEx& source, const std::vector<QvStringEx>& args)
{
    std::string text(static_cast<const char*>(source), source.LengthBytes());
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c != '[' && c != ']') {
            ++i;
            continue;
        }
        // A bracket at the very end has no partner and is dropped, be it "[" or "]".
        if (i + 1 == text.size()) {
            text.erase(i, 1);
            break;
        }
        if (text[i + 1] == c) {
            text.erase(i, 1);
            ++i;
            continue;
        }
        if (c == ']') {
            text.erase(i, 1);
            continue;
        }
        const size_t close = text.find(']', i + 1);
        if (close == std::string::npos)
            break;
        const u32 n = PlaceholderNumber(text.substr(i + 1, close - i - 1));
        const std::string inserted = (n >= 1 && n <= args.size())
                                         ? std::string(static_cast<const char*>(args[n - 1]), args[n - 1].LengthBytes())
                                         : std::string();
        text.replace(i, close - i + 1, inserted);
        // Steps past the inserted text, so brackets inside an argument are not taken as
        // placeholders. "Hi [1]" with "Bo" replaces positions 3 to 5 and goes on at 5 in "Hi Bo".
        i += inserted.size();
    }
    return QvStringEx(text.c_str());
}

QvStringEx QvStringManager::GetQvResultString(QvResult result)
{
    QvLockHold hold(fLock);
    auto found = fStrings.find(Key(FourCC("RESL"), static_cast<u32>(result)));
    if (found != fStrings.end() && !found->second.IsEmpty())
        return found->second;
    const u32 unknown = QvFailed(result) ? FourCC("RUNK") : FourCC("SUNK");
    found = fStrings.find(Key(FourCC("STRM"), unknown));
    if (found == fStrings.end())
        return QvStringEx();
    // Room for eight digits and the final zero. The fallback text receives them as "[1]", so
    // 0x80003028 shows as "80003028".
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08X", static_cast<u32>(result));
    return Format(found->second, {QvStringEx(hex)});
}

bool QvStringManager::Insert(const char* text, u32 group, u32 entry, u32 language)
{
    QvLockHold hold(fLock);
    // try_emplace leaves an existing text alone, so a first text is accepted in any language and a
    // later one replaces it only in the preferred one. The answer tells whether text was stored.
    auto [it, added] = fStrings.try_emplace(Key(group, entry), text);
    if (!added && language == fLanguage) {
        it->second = text;
        added = true;
    }
    return added;
}

u32 QvStringManager::GetAllStrings(std::vector<QvSTRENTRY>& entries)
{
    QvLockHold hold(fLock);
    // Undoes Key: group in the upper 32 bits, entry in the lower. The table is unordered, so
    // callers must not rely on the order.
    for (const auto& [key, text] : fStrings)
        entries.push_back({static_cast<u32>(key >> 32), static_cast<u32>(key), text});
    return static_cast<u32>(fStrings.size());
}
