/*
 * Takes paths apart by searching their bytes for separators and dots, which works in UTF-8 because
 * ASCII bytes do not occur inside longer characters. Bytes gives a view of a string and FromBytes
 * turns a piece of it back into a string. A view must not be used after its string changes, so the
 * functions build their results first and assign them last, or take a new view. The joining
 * functions rest on VerifyPathTerminator, and the folder swap on GetFileNameFromPath as well.
 */
#include "QvFilePath.h"

#include "QvFileSystem.h"

#include <string>
#include <string_view>
#include <utility>

namespace {

constexpr char kSeparator = QvFileSystem::kPathSeparator;
constexpr char kArchiveSeparator = QvFileSystem::kArchivePathSeparator;

std::string_view Bytes(const QvStringEx& text)
{
    return {static_cast<const char*>(text), text.LengthBytes()};
}

QvStringEx FromBytes(std::string_view bytes)
{
    // The copy into std::string supplies the terminating zero that a view into the middle of a
    // path lacks.
    return QvStringEx(std::string(bytes).c_str());
}

// Characters of a UTF-8 text: the bytes that begin one.
u32 CharCount(std::string_view bytes)
{
    u32 count = 0;
    for (const char c : bytes)
        count += (static_cast<u8>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

bool IsSeparator(char c)
{
    return c == kSeparator || c == kArchiveSeparator;
}

}  // namespace

void QvFilePath::VerifyPathTerminator(QvStringEx& path, bool terminate)
{
    const std::string_view bytes = Bytes(path);
    if (terminate) {
        if (bytes.empty())
            path = "/";
        else if (!IsSeparator(bytes.back()))
            path += kSeparator;
    } else if (!bytes.empty() && IsSeparator(bytes.back())) {
        // FromBytes copies before the assignment, so the view into path is still good when read.
        path = FromBytes(bytes.substr(0, bytes.size() - 1));
    }
}

QvStringEx QvFilePath::GetFileNameFromPath(const QvStringEx& path)
{
    const std::string_view bytes = Bytes(path);
    const auto slash = bytes.rfind(kSeparator);
    // A path such as "/a/b/" has nothing after its last '/', so it comes back whole rather than as
    // an empty name.
    if (slash == std::string_view::npos || slash + 1 == bytes.size())
        return path;
    return FromBytes(bytes.substr(slash + 1));
}

int QvFilePath::RemoveFileNameFromPath(QvStringEx& path, bool keepSeparator, QvStringEx* name)
{
    const std::string_view bytes = Bytes(path);
    if (bytes.empty())
        return 0;
    const auto slash = bytes.rfind(kSeparator);
    if (slash == std::string_view::npos)
        return -1;
    if (slash + 1 == bytes.size())
        return static_cast<int>(path.LengthChars()) - 1;
    // Both pieces are copied out while bytes still views the unchanged path. "/a/b.txt" gives
    // "/a", or "/a/" with keepSeparator; "/b.txt" without it gives an empty path.
    QvStringEx folder = FromBytes(bytes.substr(0, keepSeparator ? slash + 1 : slash));
    if (name != nullptr)
        *name = FromBytes(bytes.substr(slash + 1));
    path = std::move(folder);
    return 1;
}

bool QvFilePath::GetFileNameAndExtension(const QvStringEx& fileName, QvStringEx& name, QvStringEx& extension,
                                         u32 maxExtension)
{
    const std::string_view bytes = Bytes(fileName);
    const auto dot = bytes.rfind('.');
    // The limit counts characters, not bytes. With maxExtension 3, "x.wav" splits into "x" and
    // "wav", while "x.tone" is left whole.
    if (dot == std::string_view::npos || CharCount(bytes.substr(dot + 1)) > maxExtension) {
        name = fileName;
        extension = "";
        return false;
    }
    // The stem is copied before the outputs are written, so name or extension may be the same
    // object as fileName.
    QvStringEx stem = FromBytes(bytes.substr(0, dot));
    extension = FromBytes(bytes.substr(dot + 1));
    name = std::move(stem);
    return true;
}

QvStringEx QvFilePath::GetDisplayName(const QvStringEx& path, bool withoutExtension)
{
    const std::string_view bytes = Bytes(path);
    const auto slash = bytes.rfind(kSeparator);
    QvStringEx text = FromBytes(slash == std::string_view::npos ? bytes : bytes.substr(slash + 1));
    // Unescaping comes after the split at '/', so an escaped "%2F" in the name does not act as a
    // separator.
    text.FilterEscChars(false, nullptr);
    if (withoutExtension) {
        const std::string_view shown = Bytes(text);
        const auto dot = shown.rfind('.');
        if (dot != std::string_view::npos) {
            const u32 extensionChars = CharCount(shown.substr(dot + 1));
            // "Tone.wav" becomes "Tone"; "Tone.tone" has four characters after the dot and "Tone."
            // has none, so both stay.
            if (extensionChars >= 1 && extensionChars <= 3)
                text = FromBytes(shown.substr(0, dot));
        }
    }
    // A fresh view is needed, as text may have been replaced just above.
    const std::string_view shown = Bytes(text);
    const auto archive = shown.rfind(kArchiveSeparator);
    if (archive != std::string_view::npos)
        text = FromBytes(archive + 1 == shown.size() ? shown.substr(0, archive) : shown.substr(archive + 1));
    return text;
}

QvResult QvFilePath::VerifyName(const QvStringEx& name)
{
    const std::string_view bytes = Bytes(name);
    if (bytes.empty())
        return kQvFsErrBadPath;
    // Only the exact names "." and ".." are refused; "a..b" or ".hidden" pass.
    if (bytes.find(kSeparator) != std::string_view::npos || bytes == "." || bytes == "..")
        return kQvFsErrIllegalName;
    return kQvOK;
}

void QvFilePath::VerifyAddStringSuffix(QvStringEx& text, const QvStringEx& suffix)
{
    const u32 textChars = text.LengthChars();
    const u32 suffixChars = suffix.LengthChars();
    if (suffixChars == 0)
        return;
    // The length test must come first, or the unsigned subtraction would wrap. For "file.WAV" and
    // ".wav" the comparison starts at character 8 - 4 = 4 and matches.
    if (textChars >= suffixChars && text.CompareNoCase(suffix, suffixChars, textChars - suffixChars) == 0)
        return;
    text += suffix;
}

void QvFilePath::AppendNameToPath(QvStringEx& path, const QvStringEx& name)
{
    // An empty path turns into "/" here, so appending "a" to it gives "/a" and not a relative "a".
    VerifyPathTerminator(path, true);
    path += name;
}

QvStringEx QvFilePath::MakePath(const QvStringEx& folder, const QvStringEx& name)
{
    QvStringEx path(folder);
    AppendNameToPath(path, name);
    return path;
}

bool QvFilePath::CleanseString(QvStringEx& text, bool keepSeparators, bool keepDots)
{
    constexpr std::string_view kAlways = "<>?\"*^|";
    constexpr std::string_view kSeparators = "\\/:";
    std::string kept;
    bool removed = false;
    for (const char c : Bytes(text)) {
        const bool drop = kAlways.find(c) != std::string_view::npos ||
                          (!keepSeparators && kSeparators.find(c) != std::string_view::npos) ||
                          (!keepDots && c == '.');
        if (drop)
            removed = true;
        else
            kept += c;
    }
    // Text that lost nothing is left unassigned.
    if (removed)
        text = kept.c_str();
    return removed;
}

void QvFilePath::RemoveExtensionAndNumerator(QvStringEx& name, const QvStringEx& extension)
{
    std::string_view wanted = Bytes(extension);
    // Drops one leading dot, so ".wav" and "wav" act alike.
    if (!wanted.empty() && wanted.front() == '.')
        wanted.remove_prefix(1);
    std::string text(Bytes(name));
    auto dot = text.rfind('.');
    // Only the beginning is compared, so extension "wav" also cuts "a.wave". An empty extension
    // matches whatever follows the last dot.
    if (dot != std::string::npos && std::string_view(text).substr(dot + 1, wanted.size()) == wanted)
        text.erase(dot);
    dot = text.rfind('.');
    // Searches the shortened text again: "Tone.001" loses its number, "Tone.2024" has four digits
    // and stays. A bare dot at the end is cut as well, since no digit is required.
    if (dot != std::string::npos && text.size() - dot - 1 <= 3 &&
        text.find_first_not_of("0123456789", dot + 1) == std::string::npos)
        text.erase(dot);
    name = text.c_str();
}

QvStringEx QvFilePath::SwapFilenameOntoPath(const QvStringEx& path, const QvStringEx& name)
{
    if (path.IsEmpty() || name.IsEmpty())
        return QvStringEx("");
    const std::string_view bytes = Bytes(path);
    const auto slash = bytes.rfind(kSeparator);
    // A path without '/' has no folder part, so the result is just the name.
    QvStringEx result = FromBytes(slash == std::string_view::npos ? std::string_view() : bytes.substr(0, slash + 1));
    result += name;
    return result;
}

QvStringEx QvFilePath::SwapFileDirectory(const QvStringEx& path, const QvStringEx& folder)
{
    if (path.IsEmpty() || folder.IsEmpty())
        return QvStringEx("");
    QvStringEx result(folder);
    VerifyPathTerminator(result, true);
    result += GetFileNameFromPath(path);
    return result;
}
