// QvFilePath: static text operations on slash-separated UTF-8 paths held in
// QvStringEx: separators, file names, extensions, display names and the check
// of a single name that comes from outside. Paths are taken apart by their
// bytes, so a name that is not valid UTF-8 passes through unchanged. Pure
// functions on the caller's strings; any thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

class QvFilePath {
public:
    // With terminate, makes the path end with '/' (an empty path becomes "/";
    // one ending in '/' or the archive separator stays); without, removes one
    // trailing '/' or archive separator.
    static void VerifyPathTerminator(QvStringEx& path, bool terminate);

    // The text after the last '/'; the whole path when it has none or ends
    // with one.
    static QvStringEx GetFileNameFromPath(const QvStringEx& path);

    // Cuts the file name off: 0 for an empty path; -1 and no change without a
    // '/'; the character count - 1 and no change when the path ends with '/';
    // otherwise the path ends just before its last '/' (keeping it when
    // keepSeparator), name (when given) receives what followed, and 1.
    static int RemoveFileNameFromPath(QvStringEx& path, bool keepSeparator, QvStringEx* name);

    // Splits at the last '.': false, the whole text and an empty extension
    // when there is none or more than maxExtension characters follow it.
    static bool GetFileNameAndExtension(const QvStringEx& fileName, QvStringEx& name, QvStringEx& extension,
                                        u32 maxExtension);

    // The last component, percent-unescaped; withoutExtension drops an
    // extension of one to three characters. Of a text holding the archive
    // separator, only what follows it is kept (a trailing one is dropped).
    static QvStringEx GetDisplayName(const QvStringEx& path, bool withoutExtension);

    // Whether a name from outside may become one path component:
    // kQvFsErrBadPath when empty, kQvFsErrIllegalName when it holds '/' or is
    // "." or "..", else 0.
    [[nodiscard]] static QvResult VerifyName(const QvStringEx& name);

    // Appends suffix unless the text already ends with it, letter case aside.
    static void VerifyAddStringSuffix(QvStringEx& text, const QvStringEx& suffix);

    // path with a terminating '/', then name.
    static void AppendNameToPath(QvStringEx& path, const QvStringEx& name);
    static QvStringEx MakePath(const QvStringEx& folder, const QvStringEx& name);

    // Removes < > ? " * ^ | always, \ / : unless keepSeparators and '.'
    // unless keepDots; true when something was removed.
    static bool CleanseString(QvStringEx& text, bool keepSeparators, bool keepDots);

    // Cuts the text at its last '.' when what follows begins with extension
    // (given with or without its dot), then at a last '.' followed by at most
    // three decimal digits and nothing else: "Tone.001.tone" gives "Tone".
    static void RemoveExtensionAndNumerator(QvStringEx& name, const QvStringEx& extension);

    // The path's folder part with its '/', then name; empty when either is.
    static QvStringEx SwapFilenameOntoPath(const QvStringEx& path, const QvStringEx& name);
    // folder with a terminating '/', then the path's file name; empty when
    // either is.
    static QvStringEx SwapFileDirectory(const QvStringEx& path, const QvStringEx& folder);
};
