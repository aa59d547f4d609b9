/*
 * Checks how QvFilePath takes apart, joins and cleans paths and names, using tables of inputs with
 * their expected results. Where a function edits its argument, the row's text is first copied into
 * a new QvStringEx, and results are compared byte by byte through Text. Both '/' and the byte 0x7F
 * can end a path component in these tables. Several rows hold multi-byte characters or bytes that
 * are not valid UTF-8, because positions and limits count characters while file names may hold
 * arbitrary bytes.
 */
#include "QvFilePath.h"
#include "QvFileSystem.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const QvStringEx& text)
{
    // Passing the length keeps each byte as it is, so invalid UTF-8 is compared exactly.
    return std::string(static_cast<const char*>(text), text.LengthBytes());
}

struct TerminatorCase {
    const char* path;
    bool terminate;
    const char* result;
};

TEST(FilePathTest, VerifyPathTerminator)
{
    // Terminating adds '/' unless '/' or 0x7F is already at the end, and turns an empty path into
    // "/". Removing takes off one terminator only, so "/a//" becomes "/a/".
    for (const TerminatorCase& c : {TerminatorCase{"", true, "/"}, TerminatorCase{"/a", true, "/a/"},
                                    TerminatorCase{"/a/", true, "/a/"}, TerminatorCase{"/a\x7F", true, "/a\x7F"},
                                    TerminatorCase{"/a/", false, "/a"}, TerminatorCase{"/a//", false, "/a/"},
                                    TerminatorCase{"/a\x7F", false, "/a"}, TerminatorCase{"/a", false, "/a"},
                                    TerminatorCase{"", false, ""}}) {
        QvStringEx path(c.path);
        QvFilePath::VerifyPathTerminator(path, c.terminate);
        EXPECT_EQ(Text(path), c.result) << "'" << c.path << "' terminate " << c.terminate;
    }
}

TEST(FilePathTest, GetFileNameFromPath)
{
    // With nothing after the last separator there is no name to return, and "/a/" comes back
    // whole.
    for (const auto& [path, name] : {std::pair<const char*, const char*>{"/a/b.txt", "b.txt"},
                                     {"/a/", "/a/"},
                                     {"plain", "plain"},
                                     {"/top", "top"},
                                     {"/a/n\xFF\xFE", "n\xFF\xFE"}}) {
        EXPECT_EQ(Text(QvFilePath::GetFileNameFromPath(path)), name) << path;
    }
}

struct RemoveCase {
    const char* path;
    bool keepSeparator;
    // 1 means a name was removed, 0 an empty path and -1 a path without a separator. For a path
    // that ends in a separator it is that separator's position counted in characters: 2 for "/a/",
    // and 4 for the accented row, where the byte position would be 6.
    int result;
    const char* left;
    const char* name;
};

TEST(FilePathTest, RemoveFileNameFromPath)
{
    for (const RemoveCase& c :
         {RemoveCase{"/a/b.txt", false, 1, "/a", "b.txt"}, RemoveCase{"/a/b.txt", true, 1, "/a/", "b.txt"},
          RemoveCase{"/top", false, 1, "", "top"}, RemoveCase{"", false, 0, "", "-"},
          RemoveCase{"plain", false, -1, "plain", "-"}, RemoveCase{"/a/", false, 2, "/a/", "-"},
          RemoveCase{"/\xC3\xA9t\xC3\xA9/", false, 4, "/\xC3\xA9t\xC3\xA9/", "-"},
          RemoveCase{"/x\xFF/y\xFE", false, 1, "/x\xFF", "y\xFE"}}) {
        QvStringEx path(c.path);
        // The placeholder shows that the name is written only when one was really removed.
        QvStringEx name("-");
        EXPECT_EQ(QvFilePath::RemoveFileNameFromPath(path, c.keepSeparator, &name), c.result) << c.path;
        EXPECT_EQ(Text(path), c.left) << c.path;
        EXPECT_EQ(Text(name), c.name) << c.path;
    }
    // The name is optional, and a null pointer leaves the removal itself unchanged.
    QvStringEx path("/a/b");
    EXPECT_EQ(QvFilePath::RemoveFileNameFromPath(path, false, nullptr), 1);
    EXPECT_EQ(Text(path), "/a");
}

struct ExtensionCase {
    const char* fileName;
    // Counted in characters, not bytes: the two accented letters take four bytes and still fit a
    // limit of 2.
    u32 maxExtension;
    bool result;
    const char* name;
    const char* extension;
};

TEST(FilePathTest, GetFileNameAndExtension)
{
    // The last dot splits the name. An extension over the limit counts as none, so "a.b.tar" with
    // limit 2 stays whole, while a final dot gives an empty extension and still succeeds.
    for (const ExtensionCase& c :
         {ExtensionCase{"a.b.tar", 3, true, "a.b", "tar"}, ExtensionCase{"a.b.tar", 2, false, "a.b.tar", ""},
          ExtensionCase{"noext", 3, false, "noext", ""}, ExtensionCase{"trail.", 3, true, "trail", ""},
          ExtensionCase{"song.\xC3\xA9\xC3\xA9", 2, true, "song", "\xC3\xA9\xC3\xA9"}}) {
        QvStringEx name("-");
        // Starting from a placeholder shows that a failed split empties the extension and does not
        // just leave it alone.
        QvStringEx extension("-");
        EXPECT_EQ(QvFilePath::GetFileNameAndExtension(c.fileName, name, extension, c.maxExtension), c.result)
            << c.fileName;
        EXPECT_EQ(Text(name), c.name) << c.fileName;
        EXPECT_EQ(Text(extension), c.extension) << c.fileName;
    }
    // Here the first output is the input as well, so writing the name before the extension has
    // been read would lose the extension.
    QvStringEx same("x.y");
    QvStringEx extension;
    EXPECT_TRUE(QvFilePath::GetFileNameAndExtension(same, same, extension, 3)) << "name may be the input";
    EXPECT_EQ(Text(same), "x");
}

TEST(FilePathTest, GetDisplayName)
{
    struct DisplayCase {
        const char* path;
        bool withoutExtension;
        const char* shown;
    };
    // "%0020" is an escape with four hex digits and shows as a space. Asking for no extension
    // drops "txt" and "c" but keeps the four letters of "tone". After 0x7F comes the name inside
    // the bundle, and a 0x7F at the very end is dropped.
    for (const DisplayCase& c :
         {DisplayCase{"/x/My%0020Song.txt", true, "My Song"}, DisplayCase{"/x/My%0020Song.txt", false, "My Song.txt"},
          DisplayCase{"/x/Song.tone", true, "Song.tone"}, DisplayCase{"/x/Song.c", true, "Song"},
          DisplayCase{"/x/bundle.zip\x7Finner.txt", true, "inner"}, DisplayCase{"/x/bundle\x7F", false, "bundle"},
          DisplayCase{"plain", false, "plain"}, DisplayCase{"/x/", false, ""}}) {
        EXPECT_EQ(Text(QvFilePath::GetDisplayName(c.path, c.withoutExtension)), c.shown) << c.path;
    }
    // Bytes that are no UTF-8 must not crash the unescaping.
    EXPECT_NO_FATAL_FAILURE(QvFilePath::GetDisplayName("/x/\xFF\xFE%zz.txt", true));
}

TEST(FilePathTest, VerifyNameRefusesWhatWouldLeaveTheFolder)
{
    // A '/' anywhere, "." or ".." would make the name mean something other than one entry in its
    // folder. "..." and ".hidden" only look similar and are ordinary names. The empty name has an
    // error code of its own.
    for (const auto& [name, result] : {std::pair<const char*, QvResult>{"", kQvFsErrBadPath},
                                       {"/", kQvFsErrIllegalName},
                                       {"a/b", kQvFsErrIllegalName},
                                       {"/etc", kQvFsErrIllegalName},
                                       {".", kQvFsErrIllegalName},
                                       {"..", kQvFsErrIllegalName},
                                       {"...", kQvOK},
                                       {".hidden", kQvOK},
                                       {"tone 1", kQvOK},
                                       {"n\xFF", kQvOK}}) {
        EXPECT_EQ(QvFilePath::VerifyName(name), result) << "'" << name << "'";
    }
}

TEST(FilePathTest, VerifyAddStringSuffix)
{
    // The suffix is compared without regard to case, and one already there keeps its spelling.
    // "SL" is shorter than the suffix and must not pass for its tail.
    for (const auto& [text, result] : {std::pair<const char*, const char*>{"tone", "tone.TSL"},
                                       {"tone.tsl", "tone.tsl"},
                                       {"tone.Tsl", "tone.Tsl"},
                                       {"", ".TSL"},
                                       {"SL", "SL.TSL"}}) {
        QvStringEx value(text);
        QvFilePath::VerifyAddStringSuffix(value, ".TSL");
        EXPECT_EQ(Text(value), result) << text;
    }
    QvStringEx unchanged("x");
    QvFilePath::VerifyAddStringSuffix(unchanged, "");
    EXPECT_EQ(Text(unchanged), "x");
}

TEST(FilePathTest, JoiningAndSwapping)
{
    // The separator is added only where the folder does not already end in one.
    EXPECT_EQ(Text(QvFilePath::MakePath("/a", "b")), "/a/b");
    EXPECT_EQ(Text(QvFilePath::MakePath("/a/", "b")), "/a/b");
    QvStringEx path("/a");
    QvFilePath::AppendNameToPath(path, "c");
    EXPECT_EQ(Text(path), "/a/c");

    EXPECT_EQ(Text(QvFilePath::SwapFilenameOntoPath("/a/b.txt", "c.txt")), "/a/c.txt");
    // Without a folder in the old path, the new name stands alone.
    EXPECT_EQ(Text(QvFilePath::SwapFilenameOntoPath("b.txt", "c.txt")), "c.txt");
    // An empty path or an empty name gives an empty result, not half a path.
    EXPECT_EQ(Text(QvFilePath::SwapFilenameOntoPath("", "c.txt")), "");
    EXPECT_EQ(Text(QvFilePath::SwapFilenameOntoPath("/a/b", "")), "");
    EXPECT_EQ(Text(QvFilePath::SwapFileDirectory("/a/b.txt", "/z")), "/z/b.txt");
    EXPECT_EQ(Text(QvFilePath::SwapFileDirectory("/a/b.txt", "/z/")), "/z/b.txt");
    EXPECT_EQ(Text(QvFilePath::SwapFileDirectory("", "/z")), "");
}

TEST(FilePathTest, CleanseString)
{
    struct CleanseCase {
        const char* text;
        bool keepSeparators;
        bool keepDots;
        const char* result;
        bool removed;
    };
    // The characters in the first row go whatever the flags say. '/', '\\' and ':' all count as
    // separators and depend on the first flag, dots on the second. The answer tells whether
    // anything was removed.
    for (const CleanseCase& c : {CleanseCase{"a<b>c?d\"e*f^g|h", true, true, "abcdefgh", true},
                                 CleanseCase{"dir/sub\\x:y.z", false, false, "dirsubxyz", true},
                                 CleanseCase{"dir/sub\\x:y.z", true, true, "dir/sub\\x:y.z", false},
                                 CleanseCase{"v1.2", true, false, "v12", true}}) {
        QvStringEx text(c.text);
        EXPECT_EQ(QvFilePath::CleanseString(text, c.keepSeparators, c.keepDots), c.removed) << c.text;
        EXPECT_EQ(Text(text), c.result) << c.text;
    }
}

TEST(FilePathTest, RemoveExtensionAndNumerator)
{
    // The extension, given with or without its dot, goes first and then a numerator:
    // "Tone.001.tone" becomes "Tone.001" and then "Tone". Numerators of one and three digits are
    // removed, even with no extension behind them, but "1234" and "12a" stay.
    for (const auto& [name, extension, result] :
         {std::tuple<const char*, const char*, const char*>{"Tone.001.tone", "tone", "Tone"},
          {"Tone.001.tone", ".tone", "Tone"},
          {"Tone.tone", "tone", "Tone"},
          {"Tone.1234", "tone", "Tone.1234"},
          {"Tone.12a", "tone", "Tone.12a"},
          {"Tone.txt", "tone", "Tone.txt"},
          {"Tone.7", "tone", "Tone"}}) {
        QvStringEx text(name);
        QvFilePath::RemoveExtensionAndNumerator(text, extension);
        EXPECT_EQ(Text(text), result) << name << " / " << extension;
    }
}

}  // namespace
