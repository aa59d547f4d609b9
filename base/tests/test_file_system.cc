/*
 * Tests the file system singleton against real files and folders on disk: canonical paths,
 * temporary names, deletion, renames, moves, replacement, folder creation and tree walks. A test
 * on the common fixture builds its entries in a temporary folder, calls the singleton, and then
 * checks both the result code and what is left on disk. Failures that an ordinary machine will not
 * produce on demand come from hooks given to QvScopedFaults; a hook answers an errno value to fail
 * the call, or 0 to let it go ahead. The hooks are plain functions without a context argument, so
 * tests steer them through globals that must be set before the call and reset afterwards.
 */
#include "IQvFile.h"
#include "QvFile.h"
#include "QvFileSystem.h"

#include "QvScopedFaults.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Copies exactly LengthBytes bytes instead of stopping at a terminator, so odd bytes such as \xFF,
// and anything after a NUL, take part in the comparisons.
std::string Text(const QvStringEx& text)
{
    return std::string(static_cast<const char*>(text), text.LengthBytes());
}

// Goes through c_str, so the text handed over ends at the first NUL byte.
QvStringEx Str(const std::string& text)
{
    return QvStringEx(text.c_str());
}

// Uses lstat, which looks at the entry itself: a dangling link counts as existing, and deleting a
// link can be told apart from deleting its target.
bool Exists(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool IsLink(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Resolves links and dots with realpath, which allocates the result when given a null buffer,
// hence the free. A path that cannot be resolved gives an empty string. Expected values need this
// because the temporary folder may itself lie behind a link.
std::string Canonical(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    std::string result = resolved != nullptr ? resolved : "";
    std::free(resolved);
    return result;
}

// Lists the direct entries only, links under their own names. The sort is needed because a
// directory iterator promises no order, and the tests compare whole vectors.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// GoogleTest constructs a new fixture object for each test, so the folder starts empty every time,
// while fs refers to the one instance shared by the whole process. The helpers return the full
// path of what they made.
class FileSystemTest : public testing::Test {
protected:
    // The name may contain a slash, as in "sub/temp0000"; tests make the parent folder first.
    // EXPECT is used in these helpers because the ASSERT macros only work in functions that return
    // void.
    std::string Make(const std::string& name, std::string_view content = "content")
    {
        const std::string path = folder / name;
        EXPECT_TRUE(QvWriteTestFile(path, content));
        return path;
    }
    std::string MakeFolder(const std::string& name)
    {
        const std::string path = folder / name;
        EXPECT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
        return path;
    }
    // The target is stored as given and need not exist, which is how the tests get dangling links
    // and links that point to themselves.
    std::string Link(const std::string& name, const std::string& target)
    {
        const std::string path = folder / name;
        EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
        return path;
    }
    // A file that cannot be read gives "<missing>", so it cannot be mistaken for an empty file.
    std::string Content(const std::string& path) { return QvReadTestFile(path).value_or("<missing>"); }

    QvFileSystem& fs = *QvFileSystem::GetInstance();
    QvTempFolder folder;
};

// Mode bits such as 0500 do not stop uid 0, so tests that wait for a refusal skip themselves when
// run as root.
constexpr const char* kRootIsNeverRefused = "root is never refused permission";

// --- The singleton ----------------------------------------------------------------------

TEST(FileSystemSingletonTest, ReleaseOnlyClearsThePointer)
{
    QvFileSystem* first = QvFileSystem::GetInstance();
    // Release takes the pointer by reference and nulls the caller's copy; the last check shows
    // that GetInstance still answers with one and the same object afterwards.
    QvFileSystem::Release(first);
    EXPECT_EQ(first, nullptr);
    EXPECT_EQ(QvFileSystem::GetInstance(), QvFileSystem::GetInstance());
}

// --- Existence and canonical paths ---------------------------------------------------------

TEST_F(FileSystemTest, ExistenceFollowsLinks)
{
    const std::string file = Make("file");
    const std::string sub = MakeFolder("sub");
    struct Case {
        std::string path;
        bool file;
        bool folder;
    };
    // A link takes the kind of its target, so "to-folder" is a folder and not a file. A dangling
    // link, a missing path and an empty path are neither.
    for (const Case& c : {Case{file, true, false}, Case{sub, false, true}, Case{Link("to-file", file), true, false},
                          Case{Link("to-folder", sub), false, true},
                          Case{Link("dangling", folder / "nothing"), false, false},
                          Case{folder / "missing", false, false}, Case{"", false, false}}) {
        EXPECT_EQ(fs.FileExists(Str(c.path)), c.file) << c.path;
        EXPECT_EQ(fs.DirExists(Str(c.path)), c.folder) << c.path;
    }
}

TEST_F(FileSystemTest, FixAndVerifyPathMakesCanonicalPaths)
{
    // Entries that exist come back below this resolved root. Paths to entries that do not exist
    // are expected below folder as spelled, because there is nothing to resolve.
    const std::string root = Canonical(folder.Path());
    Make("file");
    MakeFolder("sub");
    Link("link", folder / "file");
    Make("a b");
    struct Case {
        std::string path;
        bool removeTerminator;
        std::string fixed;
    };
    // The terminator flag matters for paths that do not exist yet: "new/deeper/" keeps its slash
    // with false and loses it with true. An existing "./sub/" loses the slash even with false,
    // through canonicalising, and "/" stays "/" even with true. In URLs %20 becomes a space, and
    // the host may be empty or localhost.
    for (const Case& c : {Case{folder / "sub/../file", false, root + "/file"},
                          Case{folder / "link", false, root + "/file"},
                          Case{folder / "./sub/", false, root + "/sub"},
                          Case{folder / "new-file", false, folder / "new-file"},
                          Case{folder / "new/deeper/", false, folder / "new/deeper/"},
                          Case{folder / "new/deeper/", true, folder / "new/deeper"},
                          Case{"/", true, "/"},
                          Case{"file://" + folder.Path() + "/a%20b", false, root + "/a b"},
                          Case{"file://localhost" + folder.Path() + "/sub/", true, root + "/sub"}}) {
        QvStringEx path = Str(c.path);
        ASSERT_EQ(fs.FixAndVerifyPath(path, c.removeTerminator), kQvOK) << c.path;
        EXPECT_EQ(Text(path), c.fixed) << c.path;
    }
    QvStringEx full = Str(folder / "sub/..");
    ASSERT_EQ(fs.MakeFullPath(full), kQvOK);
    EXPECT_EQ(Text(full), root);
}

TEST_F(FileSystemTest, FixAndVerifyPathRefusesRelativePathsAndBadUrls)
{
    Make("file");
    // The later entries fail for less visible reasons: a host other than localhost, an escape that
    // is not hexadecimal, an escape that would decode to NUL, a path that runs through a regular
    // file, and one of PATH_MAX + 11 bytes.
    for (const std::string& bad :
         {std::string(""), std::string("relative/path"), std::string("./x"), std::string("file:relative"),
          "file://server" + folder.Path(), "file://" + folder.Path() + "/%zz", "file://" + folder.Path() + "/%00",
          folder / "file/below", std::string("/") + std::string(PATH_MAX + 10, 'x')}) {
        QvStringEx path = Str(bad);
        // Only the first 80 characters go into the failure message, since the last path is
        // thousands of bytes long.
        EXPECT_EQ(fs.FixAndVerifyPath(path, true), kQvFsErrBadPath) << bad.substr(0, 80);
        EXPECT_EQ(Text(path), bad) << "a failure leaves the path as it was";
    }
}

TEST_F(FileSystemTest, GetFileAttrsMarksReadOnlyFiles)
{
    const std::string readOnly = Make("ro");
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    const std::string writable = Make("rw");
    // Starts at a value that neither answer uses, so a call that succeeds without writing the
    // result is noticed.
    u32 attrs = 99;
    ASSERT_EQ(fs.GetFileAttrs(Str(readOnly), &attrs), kQvOK);
    EXPECT_EQ(attrs, 1u);
    ASSERT_EQ(fs.GetFileAttrs(Str(writable), &attrs), kQvOK);
    EXPECT_EQ(attrs, 0u);
    // Attributes exist for files only: a folder gets the same answer as a missing entry.
    EXPECT_EQ(fs.GetFileAttrs(Str(folder.Path()), &attrs), kQvFsErrNotFound);
    EXPECT_EQ(fs.GetFileAttrs(Str(folder / "missing"), &attrs), kQvFsErrNotFound);
    EXPECT_EQ(fs.GetFileAttrs("relative", &attrs), kQvFsErrBadPath);
    EXPECT_EQ(fs.GetFileAttrs(Str(writable), nullptr), kQvErrInvalidParameter);
}

// --- Temporary files ---------------------------------------------------------------------

mode_t ModeOf(const std::string& path)
{
    // Zeroed so that a failed lstat, which is recorded without stopping the test, yields mode 0
    // and not garbage. A link reports its own type here, so a regular-file check on the result
    // also rules out a link.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// Names are the prefix plus a four-digit counter from 0000. The file takes 0000 and the folder
// takes 0001, so the answer is 0002, and it exists on disk by the time the call returns.
TEST_F(FileSystemTest, TempFileTakesTheFirstFreeCounterAndCreatesTheFile)
{
    Make("QvDL0000");
    MakeFolder("QvDL0001");
    QvStringEx path;
    ASSERT_EQ(fs.GetTempFilePath(Str(folder.Path()), "QvDL", path), kQvOK);
    EXPECT_EQ(Text(path), Canonical(folder.Path()) + "/QvDL0002");
    EXPECT_TRUE(S_ISREG(ModeOf(Text(path))));
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits, so the
    // file must be readable and writable by its owner and nothing more.
    EXPECT_EQ(ModeOf(Text(path)) & 07777, 0600u);
    EXPECT_EQ(Content(Text(path)), "");

    // Callers open it as before.
    QvFile file(path);
    // The file is already there, so opening with create set has to accept an existing file.
    ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK);
    EXPECT_EQ(file.Write("data", 4), 4u);
}

// Both links count as taken names, also the one whose target does not exist. Opening through the
// first would touch the victim's content, and opening through the second would create a file in
// the other folder.
TEST_F(FileSystemTest, TempFileNeverWritesThroughAPlantedLink)
{
    QvTempFolder elsewhere;
    const std::string victim = elsewhere / "victim";
    ASSERT_TRUE(QvWriteTestFile(victim, "precious"));
    Link("QvDL0000", victim);
    Link("QvDL0001", elsewhere / "would-be-created");
    QvStringEx path;
    ASSERT_EQ(fs.GetTempFilePath(Str(folder.Path()), "QvDL", path), kQvOK);
    EXPECT_EQ(Text(path), Canonical(folder.Path()) + "/QvDL0002");
    EXPECT_EQ(Content(victim), "precious");
    EXPECT_TRUE(IsLink(folder / "QvDL0000"));
    // The victim is still alone here, so the dangling link was not used to create its target.
    EXPECT_EQ(Names(elsewhere.Path()), std::vector<std::string>{"victim"});
}

TEST_F(FileSystemTest, TempFileRefusesBadPrefixesAndFolders)
{
    const std::string file = Make("plain");
    struct Case {
        std::string folder;
        const char* prefix;
        QvResult expected;
        const char* path;  // afterwards: a bad prefix is refused before the path is touched
    };
    // The text left in path shows the order of the checks. A bad prefix is refused first and
    // leaves "before", while a bad folder is found after the path has been emptied.
    for (const Case& c : {Case{folder.Path(), "", kQvFsErrBadPath, "before"},
                          Case{folder.Path(), "a/b", kQvFsErrIllegalName, "before"},
                          Case{folder.Path(), "..", kQvFsErrIllegalName, "before"},
                          Case{folder / "missing", "QvDL", kQvFsErrNotFound, ""},
                          Case{file, "QvDL", kQvFsErrNotFound, ""}, Case{"relative", "QvDL", kQvFsErrBadPath, ""}}) {
        QvStringEx path("before");
        EXPECT_EQ(fs.GetTempFilePath(Str(c.folder), c.prefix, path), c.expected) << c.folder << " " << c.prefix;
        EXPECT_EQ(Text(path), c.path);
    }
    // None of the refused calls left a file behind.
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"plain"});
}

TEST_F(FileSystemTest, TempFileAnswersExistsAfterTenThousandNames)
{
    // Fills 0000 to 9999, which is every name that four digits can form, so the search has to end
    // with an error instead of moving on to a fifth digit.
    for (int counter = 0; counter < 10000; ++counter) {
        char name[16];
        std::snprintf(name, sizeof name, "mcu%04d", counter);
        ASSERT_TRUE(QvWriteTestFile(folder / name, ""));
    }
    QvStringEx path("x");
    EXPECT_EQ(fs.GetTempFilePath(Str(folder.Path()), "mcu", path), kQvFileErrExists);
    EXPECT_EQ(Text(path), "");
}

TEST_F(FileSystemTest, TempFileWithoutFolderUsesThePrivateTemporaryItems)
{
    // With the XDG setting unset, an empty folder argument leads to .cache below the substituted
    // home. The folders on the way do not have to exist beforehand.
    const QvTempHome home(QvTempHome::Xdg::kUnset);
    QvStringEx path;
    ASSERT_EQ(fs.GetTempFilePath("", "temp", path), kQvOK);
    EXPECT_EQ(Text(path), Canonical(home.Home()) + "/.cache/Quorvel/TemporaryItems/temp0000");
    // The folder is open to its owner only, so other users cannot list or plant names in it.
    EXPECT_EQ(ModeOf(home / ".cache/Quorvel/TemporaryItems") & 07777, 0700u);
}

TEST_F(FileSystemTest, TempFilesAskedForConcurrentlyAreAllDistinct)
{
    constexpr int kThreads = 8;
    constexpr int kEach = 50;
    // Sized before the threads start and never resized afterwards: each thread appends only to its
    // own element, so no lock is needed.
    std::vector<std::vector<std::string>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, because the loop goes on changing t while the threads
        // run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                QvStringEx path;
                // A failed call is not reported from the thread; it shows up below as a total
                // short of 8 * 50 = 400.
                if (fs.GetTempFilePath(Str(folder.Path()), "QvDL", path) == kQvOK)
                    made[t].push_back(Text(path));
            }
        });
    }
    // The lists may only be read once every thread has ended.
    for (std::thread& thread : threads)
        thread.join();
    std::set<std::string> distinct;
    for (const auto& paths : made) {
        for (const std::string& path : paths) {
            distinct.insert(path);
            EXPECT_EQ(ModeOf(path) & 07777, 0600u) << path;
            EXPECT_EQ(Content(path), "") << path;
        }
    }
    // Two callers given the same path would make this set smaller than 400. The folder count on
    // the next line also rules out files that no caller was told about.
    EXPECT_EQ(distinct.size(), size_t{kThreads * kEach});
    EXPECT_EQ(Names(folder.Path()).size(), size_t{kThreads * kEach});
}

// --- Delete ------------------------------------------------------------------------------

TEST_F(FileSystemTest, DelFileDeletesFilesAndLinksButNeverFolders)
{
    const std::string file = Make("file");
    const std::string sub = MakeFolder("sub");
    const std::string target = Make("target", "kept");
    const std::string toFile = Link("to-file", target);
    const std::string toFolder = Link("to-folder", sub);
    EXPECT_EQ(fs.DelFile(Str(file)), kQvOK);
    EXPECT_FALSE(Exists(file));
    // Deleting a link removes the link alone: the target keeps its content, and the link to a
    // folder below goes the same way although its target is a folder.
    EXPECT_EQ(fs.DelFile(Str(toFile)), kQvOK);
    EXPECT_FALSE(Exists(toFile));
    EXPECT_EQ(Content(target), "kept");
    EXPECT_EQ(fs.DelFile(Str(toFolder)), kQvOK);
    EXPECT_FALSE(Exists(toFolder));
    // A real folder is reported as not found, since the call looks for files. A path that leads
    // through a regular file is a bad path instead.
    EXPECT_EQ(fs.DelFile(Str(sub)), kQvFsErrNotFound);
    EXPECT_TRUE(fs.DirExists(Str(sub)));
    EXPECT_EQ(fs.DelFile(Str(folder / "missing")), kQvFsErrNotFound);
    EXPECT_EQ(fs.DelFile(Str(target + "/below")), kQvFsErrBadPath);
}

TEST_F(FileSystemTest, DelFileWithoutPermissionIsRefused)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << kRootIsNeverRefused;
    const std::string sub = MakeFolder("locked");
    ASSERT_TRUE(QvWriteTestFile(sub + "/file", "x"));
    // Removing an entry needs write permission on the folder that holds it, not on the file. Mode
    // 0500 takes that away but keeps search permission, so the file can still be looked up
    // afterwards.
    ASSERT_EQ(::chmod(sub.c_str(), 0500), 0);
    EXPECT_EQ(fs.DelFile(Str(sub + "/file")), kQvFsErrAccessDenied);
    EXPECT_TRUE(Exists(sub + "/file"));
}

// --- Rename and move --------------------------------------------------------------------

TEST_F(FileSystemTest, RenameFileNeverReplaces)
{
    const std::string old = Make("old", "old content");
    const std::string other = Make("other", "other content");
    // The second argument is a bare name within the file's own folder, not a path.
    EXPECT_EQ(fs.RenameFile(Str(old), "other"), kQvFsErrExists);
    EXPECT_EQ(Content(old), "old content");
    EXPECT_EQ(Content(other), "other content");
    Link("dangling", folder / "nowhere");
    // A dangling link still occupies its name, even though an existence check that follows links
    // would call the name free.
    EXPECT_EQ(fs.RenameFile(Str(old), "dangling"), kQvFsErrExists);
    EXPECT_EQ(fs.RenameFile(Str(old), "old"), kQvOK) << "its own name";
    EXPECT_EQ(Content(old), "old content");
    // The byte \xFF is not valid UTF-8; the name has to reach the disk byte for byte.
    EXPECT_EQ(fs.RenameFile(Str(old), "new\xFF"), kQvOK);
    EXPECT_FALSE(Exists(old));
    EXPECT_EQ(Content(folder / "new\xFF"), "old content");
}

TEST_F(FileSystemTest, RenameFileChecksTheNameBeforeTouchingTheDisk)
{
    const std::string file = Make("file");
    const std::string sub = MakeFolder("sub");
    // An empty name is a bad path, while separators and the two dot names are illegal names. The
    // first pair is spelled out so that the list's element type can be deduced for the others.
    for (const auto& [name, expected] : {std::pair<const char*, QvResult>{"", kQvFsErrBadPath},
                                         {"sub/x", kQvFsErrIllegalName},
                                         {"../escaped", kQvFsErrIllegalName},
                                         {"..", kQvFsErrIllegalName},
                                         {".", kQvFsErrIllegalName}}) {
        EXPECT_EQ(fs.RenameFile(Str(file), name), expected) << name;
    }
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"file", "sub"}));
    EXPECT_EQ(fs.RenameFile(Str(sub), "x"), kQvFsErrNotFound) << "a folder is not a file";
    EXPECT_EQ(fs.RenameFile(Str(folder / "missing"), "x"), kQvFsErrNotFound);
}

TEST_F(FileSystemTest, MvFileMovesIntoTheFolderUnderItsName)
{
    const std::string file = Make("song", "bytes");
    const std::string target = MakeFolder("target");
    ASSERT_EQ(fs.MvFile(Str(file), Str(target)), kQvOK);
    EXPECT_FALSE(Exists(file));
    EXPECT_EQ(Content(target + "/song"), "bytes");
    // Source and destination are the same entry here, which counts as success and not as a name
    // already taken.
    EXPECT_EQ(fs.MvFile(Str(target + "/song"), Str(target)), kQvOK) << "into its own folder";
    EXPECT_EQ(Content(target + "/song"), "bytes");
}

TEST_F(FileSystemTest, MvFileOntoAnExistingNameChangesNothing)
{
    const std::string file = Make("song", "new");
    const std::string target = MakeFolder("target");
    ASSERT_TRUE(QvWriteTestFile(target + "/song", "old"));
    EXPECT_EQ(fs.MvFile(Str(file), Str(target)), kQvFsErrExists);
    EXPECT_EQ(Content(file), "new");
    EXPECT_EQ(Content(target + "/song"), "old");
}

TEST_F(FileSystemTest, MvFileFailures)
{
    const std::string file = Make("file");
    const std::string sub = MakeFolder("sub");
    EXPECT_EQ(fs.MvFile(Str(sub), Str(folder.Path())), kQvFsErrNotFound) << "a folder is not a file";
    EXPECT_EQ(fs.MvFile(Str(folder / "missing"), Str(sub)), kQvFsErrNotFound);
    EXPECT_EQ(fs.MvFile(Str(file), Str(folder / "missing")), kQvFsErrNotFound);
    // A target that exists but is a file is a bad path, whereas the missing target above is not
    // found.
    EXPECT_EQ(fs.MvFile(Str(file), Str(Make("plain"))), kQvFsErrBadPath) << "the target is not a folder";
    EXPECT_TRUE(Exists(file));
}

// The seam makes the first rename of the source cross file systems.
std::string gCrossDeviceSource;

// Matches the source by its exact path, so other renames, such as a finished copy taking its final
// name, go through. An empty global matches no real path and so switches the hook off.
int CrossDevice(const char* from, const char*)
{
    return gCrossDeviceSource == from ? EXDEV : 0;
}

// Writes that start below byte 262144 succeed and later ones report a full disk. With the payload
// of 1048579 bytes the copy therefore breaks off when part of it is already written.
int FullAfterQuarterMiB(int, size_t, i64 offset)
{
    return offset >= 256 * 1024 ? ENOSPC : 0;
}

int WriteErrorAtOnce(int, size_t, i64)
{
    return EIO;
}

// Supplies a source file and an empty target folder, and aims the rename hook at the source.
// Setting the global has no effect until a test installs the hook through QvScopedFaults.
class CrossDeviceMoveTest : public FileSystemTest {
protected:
    void SetUp() override
    {
        source = Make("payload", payload);
        // Set with chmod, which the umask does not alter, so the mode of the copy can be compared
        // exactly.
        ASSERT_EQ(::chmod(source.c_str(), 0640), 0);
        target = MakeFolder("target");
        gCrossDeviceSource = source;
    }
    // The global outlives the fixture object, so it is cleared before another test can see it.
    void TearDown() override { gCrossDeviceSource.clear(); }

    // The three bytes after the full mebibyte make the length uneven, so a copy that loses its
    // last short block is noticed.
    const std::string payload = std::string(1024 * 1024, 'p') + "end";
    std::string source;
    std::string target;
};

TEST_F(CrossDeviceMoveTest, CopiesThenRemovesTheSource)
{
    const QvScopedFaults faults({.beforeRename = CrossDevice});
    ASSERT_EQ(fs.MvFile(Str(source), Str(target)), kQvOK);
    EXPECT_FALSE(Exists(source));
    EXPECT_EQ(Content(target + "/payload"), payload);
    // The copy carries over the permissions of the source, not those of a newly created file.
    EXPECT_EQ(ModeOf(target + "/payload") & 07777, 0640u);
    EXPECT_EQ(Names(target), std::vector<std::string>{"payload"}) << "no temporary copy is left";
}

TEST_F(CrossDeviceMoveTest, FailedCopyLeavesTheSourceWholeAndNoPartialFile)
{
    struct Case {
        int (*beforeWrite)(int, size_t, i64);
        QvResult expected;
    };
    for (const Case& c : {Case{FullAfterQuarterMiB, kQvFsErrFull}, Case{WriteErrorAtOnce, kQvFsErrWrite}}) {
        // Declared inside the loop so that the hooks of one case are gone before the next case
        // installs its own.
        const QvScopedFaults faults({.beforeWrite = c.beforeWrite, .beforeRename = CrossDevice});
        EXPECT_EQ(fs.MvFile(Str(source), Str(target)), c.expected);
        EXPECT_EQ(Content(source), payload);
        // The target has neither a partial file under the final name nor a temporary copy under
        // another one.
        EXPECT_TRUE(Names(target).empty());
    }
}

TEST_F(CrossDeviceMoveTest, ExistingTargetIsNeverReplaced)
{
    ASSERT_TRUE(QvWriteTestFile(target + "/payload", "old"));
    const QvScopedFaults faults({.beforeRename = CrossDevice});
    // The answer matches that of a move within one file system, although the first rename was
    // refused with EXDEV.
    EXPECT_EQ(fs.MvFile(Str(source), Str(target)), kQvFsErrExists);
    EXPECT_EQ(Content(target + "/payload"), "old");
    EXPECT_EQ(Content(source), payload);
}

TEST_F(CrossDeviceMoveTest, OnlyRegularFilesAreCopied)
{
    const std::string link = Link("link", source);
    // Aims the hook at the link in place of the payload that SetUp chose. A link can be moved by
    // rename alone, so the device error reaches the caller and the link stays where it was.
    gCrossDeviceSource = link;
    const QvScopedFaults faults({.beforeRename = CrossDevice});
    EXPECT_EQ(fs.MvFile(Str(link), Str(target)), kQvFsErrCrossDevice);
    EXPECT_TRUE(IsLink(link));
    EXPECT_TRUE(Names(target).empty());
}

// The rename seam of the free-name moves: the first rename of the source
// crosses file systems, and the first landing on a "QvDL" name finds it just
// taken, as by another program.
bool gTakeTheTarget = false;
// SetUp always fills gCrossDeviceSource for these tests, so this flag decides whether the hook
// below acts on it.
bool gMoveCrossesFileSystems = false;

int CrossDeviceOrTakeTheTarget(const char* from, const char* to)
{
    // Comes before the check for a taken name, so when both flags are set the name is taken later,
    // as the finished copy lands, and not at the first attempt.
    if (gMoveCrossesFileSystems && gCrossDeviceSource == from)
        return EXDEV;
    // Looks at the destination, so a copy being prepared under another name does not set this off.
    if (gTakeTheTarget && std::string(to).find("/target/QvDL") != std::string::npos) {
        // Cleared at once so that one name only is taken: QvDL0000 is lost and the next attempt
        // gets QvDL0001. Returning 0 afterwards lets the real rename run into the new file.
        gTakeTheTarget = false;
        EXPECT_TRUE(QvWriteTestFile(to, "taken meanwhile"));
    }
    return 0;
}

TEST_F(CrossDeviceMoveTest, MvFileUnderFreeNamePassesOverEveryTakenName)
{
    const struct {
        const char* name;
        std::vector<std::string> leftovers;  // files made before the move
        bool dangling;                       // QvDL0000 is a link to nothing
        bool acrossFileSystems;
        bool takenMeanwhile;
        std::string expected;
    } cases[] = {
        {"an empty folder", {}, false, false, false, "QvDL0000"},
        {"leftovers", {"QvDL0000", "QvDL0001"}, false, false, false, "QvDL0002"},
        {"a dangling link", {}, true, false, false, "QvDL0001"},
        {"a leftover, across file systems", {"QvDL0000"}, false, true, false, "QvDL0001"},
        {"a name taken while moving", {}, false, false, true, "QvDL0001"},
        {"a name taken while copying", {}, false, true, true, "QvDL0001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case moved the source away and left files in the target, so both are made
        // anew for each row.
        std::filesystem::remove_all(target);
        MakeFolder("target");
        ASSERT_TRUE(QvWriteTestFile(source, payload));
        for (const std::string& leftover : c.leftovers)
            ASSERT_TRUE(QvWriteTestFile(target + "/" + leftover, "leftover"));
        if (c.dangling) {
            ASSERT_EQ(::symlink((folder / "nothing").c_str(), (target + "/QvDL0000").c_str()), 0);
        }
        gMoveCrossesFileSystems = c.acrossFileSystems;
        gTakeTheTarget = c.takenMeanwhile;
        const QvScopedFaults faults({.beforeRename = CrossDeviceOrTakeTheTarget});
        QvStringEx moved;
        ASSERT_EQ(fs.MvFileUnderFreeName(Str(source), Str(target), "QvDL", moved), kQvOK);
        EXPECT_EQ(Text(moved), target + "/" + c.expected);
        EXPECT_EQ(Content(target + "/" + c.expected), payload);
        EXPECT_FALSE(Exists(source));
        for (const std::string& leftover : c.leftovers)
            EXPECT_EQ(Content(target + "/" + leftover), "leftover");
        if (c.dangling) {
            EXPECT_TRUE(IsLink(target + "/QvDL0000"));
        }
        if (c.takenMeanwhile) {
            EXPECT_EQ(Content(target + "/QvDL0000"), "taken meanwhile");
        }
        // Requires each remaining name to start with the prefix; a temporary copy under another
        // name would fail here.
        for (const std::string& name : Names(target))
            EXPECT_EQ(name.rfind("QvDL", 0), 0u) << "a copy was left: " << name;
    }
    // TearDown clears only the source path, so the two flags are reset here.
    gTakeTheTarget = false;
    gMoveCrossesFileSystems = false;
}

TEST_F(CrossDeviceMoveTest, MvFileUnderFreeNameFailuresLeaveTheSource)
{
    // Unlike GetTempFilePath, which empties its result when the folder is bad, these failures must
    // leave the caller's text alone.
    QvStringEx moved = "unchanged";
    EXPECT_EQ(fs.MvFileUnderFreeName(Str(source), Str(folder / "missing"), "QvDL", moved), kQvFsErrNotFound);
    EXPECT_EQ(fs.MvFileUnderFreeName(Str(source), Str(target), "", moved), kQvFsErrBadPath);
    EXPECT_EQ(fs.MvFileUnderFreeName(Str(folder / "missing"), Str(target), "QvDL", moved), kQvFsErrNotFound);
    // Installed only now, so the three failures above come from the real file system and this last
    // one from the hook.
    const QvScopedFaults faults({.beforeWrite = WriteErrorAtOnce, .beforeRename = CrossDevice});
    EXPECT_EQ(fs.MvFileUnderFreeName(Str(source), Str(target), "QvDL", moved), kQvFsErrWrite);
    EXPECT_EQ(Text(moved), "unchanged");
    EXPECT_EQ(Content(source), payload);
    EXPECT_TRUE(Names(target).empty());
}

TEST_F(FileSystemTest, RealMoveToAnotherFileSystem)
{
    struct stat here {};
    struct stat shm {};
    // Different device numbers show that a rename between the two folders would really cross file
    // systems; without that the test proves nothing and is skipped.
    if (::stat(folder.Path().c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "/dev/shm is not another file system here";
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/dev/shm/qvtest-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string shmFolder = pattern;
    const std::string source = Make("moved", "across");
    const QvResult result = fs.MvFile(Str(source), Str(shmFolder));
    const std::string content = Content(shmFolder + "/moved");
    // Removed before the first assertion on the result, since a failed ASSERT leaves the function
    // and this folder lies outside the fixture's own.
    std::filesystem::remove_all(shmFolder);
    ASSERT_EQ(result, kQvOK);
    EXPECT_EQ(content, "across");
    EXPECT_FALSE(Exists(source));
}

// On Linux a file system without support for the no-replace flag answers renameat2 with EINVAL, so
// this forces the fallback for each rename.
int NoRenameNoReplace(const char*, const char*)
{
    return EINVAL;
}

nlink_t LinkCount(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_nlink;
}

TEST_F(FileSystemTest, WithoutNoReplaceRenameTheFallbacksNeverReplaceEither)
{
    const QvScopedFaults faults({.beforeRename = NoRenameNoReplace});
    const std::string old = Make("old", "old content");
    const std::string other = Make("other", "other content");
    EXPECT_EQ(fs.RenameFile(Str(old), "other"), kQvFsErrExists);
    EXPECT_EQ(Content(old), "old content");
    EXPECT_EQ(Content(other), "other content");
    // Renaming a file to its own name has to succeed here too, although making a hard link under
    // that name would fail because it exists.
    EXPECT_EQ(fs.RenameFile(Str(old), "old"), kQvOK);
    ASSERT_EQ(fs.RenameFile(Str(old), "new"), kQvOK);
    EXPECT_FALSE(Exists(old));
    EXPECT_EQ(Content(folder / "new"), "old content");
    // A count of 2 would mean that the file was linked under the new name while another link to it
    // remained.
    EXPECT_EQ(LinkCount(folder / "new"), 1u);

    // Folders have no hard links: the name is tested just before a rename.
    const std::string sub = MakeFolder("sub");
    MakeFolder("taken");
    EXPECT_EQ(fs.RenameDir(Str(sub), "taken"), kQvFsErrExists);
    EXPECT_EQ(fs.RenameDir(Str(sub), "sub"), kQvOK);
    ASSERT_EQ(fs.RenameDir(Str(sub), "renamed"), kQvOK);
    EXPECT_TRUE(fs.DirExists(Str(folder / "renamed")));
    EXPECT_FALSE(Exists(sub));
}

TEST_F(FileSystemTest, FolderMovesAndRenamesNeverReplaceOrCopy)
{
    const std::string sub = MakeFolder("sub");
    ASSERT_TRUE(QvWriteTestFile(sub + "/inside", "x"));
    const std::string target = MakeFolder("target");
    const std::string taken = MakeFolder("taken");
    const std::string file = Make("file");

    EXPECT_EQ(fs.RenameDir(Str(sub), "taken"), kQvFsErrExists);
    EXPECT_EQ(fs.RenameDir(Str(sub), "a/b"), kQvFsErrIllegalName);
    EXPECT_EQ(fs.RenameDir(Str(file), "x"), kQvFsErrNotFound);
    EXPECT_EQ(fs.MoveDir(Str(file), Str(target)), kQvFsErrNotFound);
    // A file as the target is not found here, whereas MvFile calls the same mistake a bad path.
    EXPECT_EQ(fs.MoveDir(Str(sub), Str(file)), kQvFsErrNotFound);
    EXPECT_EQ(fs.MoveDir(Str(sub), Str(sub)), kQvErrInvalidParameter) << "into itself";
    {
        // This fixture has no TearDown, so the global is set and cleared by hand around the block
        // that bounds the hook's life.
        gCrossDeviceSource = sub;
        const QvScopedFaults faults({.beforeRename = CrossDevice});
        // Folders are moved by rename alone: there is no fallback that copies a tree, so the error
        // reaches the caller and the content stays in place.
        EXPECT_EQ(fs.MoveDir(Str(sub), Str(target)), kQvFsErrCrossDevice);
        gCrossDeviceSource.clear();
    }
    EXPECT_EQ(Content(sub + "/inside"), "x");

    // A trailing slash on the source is accepted and does not turn the new name into a child of
    // the folder.
    ASSERT_EQ(fs.RenameDir(Str(sub + "/"), "renamed"), kQvOK);
    ASSERT_EQ(fs.MoveDir(Str(folder / "renamed"), Str(target)), kQvOK);
    EXPECT_EQ(Content(target + "/renamed/inside"), "x");
    ASSERT_EQ(::mkdir((taken + "/renamed").c_str(), 0755), 0);
    EXPECT_EQ(fs.MoveDir(Str(target + "/renamed"), Str(taken)), kQvFsErrExists);
}

// --- Replace --------------------------------------------------------------------------

TEST_F(FileSystemTest, ReplaceFilePutsTheNewFileInPlace)
{
    const std::string document = Make("document", "old");
    const std::string temporary = Make("temp0000", "new");
    // The new file comes first and the one to be replaced second. Here overwriting is the purpose,
    // unlike in the renames and moves above.
    ASSERT_EQ(fs.ReplaceFile(Str(temporary), Str(document)), kQvOK);
    EXPECT_EQ(Content(document), "new");
    EXPECT_FALSE(Exists(temporary));

    const std::string second = Make("temp0001", "first save");
    ASSERT_EQ(fs.ReplaceFile(Str(second), Str(folder / "fresh")), kQvOK) << "no old file yet";
    EXPECT_EQ(Content(folder / "fresh"), "first save");
}

TEST_F(FileSystemTest, ReplaceFileFailuresKeepTheOldFile)
{
    const std::string document = Make("document", "old");
    const std::string sub = MakeFolder("sub");
    const std::string elsewhere = Make("sub/temp0000", "new");
    // Both files must be in the same folder; a new file in a subfolder is refused before anything
    // changes.
    EXPECT_EQ(fs.ReplaceFile(Str(elsewhere), Str(document)), kQvErrInvalidParameter);
    EXPECT_EQ(fs.ReplaceFile(Str(folder / "missing"), Str(document)), kQvFsErrNotFound);
    EXPECT_EQ(fs.ReplaceFile(Str(sub), Str(document)), kQvFsErrNotFound);
    EXPECT_EQ(fs.ReplaceFile(Str(Make("temp0001", "new")), Str(sub)), kQvFsErrNotFound);
    EXPECT_EQ(Content(document), "old");
    EXPECT_EQ(Content(elsewhere), "new");
}

// --- Folder creation ---------------------------------------------------------------------

TEST_F(FileSystemTest, CreateDirMakesOneNamedFolder)
{
    const std::string file = Make("file");
    ASSERT_EQ(fs.CreateDir(Str(folder.Path()), "made"), kQvOK);
    EXPECT_TRUE(fs.DirExists(Str(folder / "made")));
    EXPECT_EQ(fs.CreateDir(Str(folder.Path()), "made"), kQvFsErrExists);
    // A file occupies the name just as a folder does.
    EXPECT_EQ(fs.CreateDir(Str(folder.Path()), "file"), kQvFsErrExists);
    EXPECT_EQ(fs.CreateDir(Str(file), "x"), kQvFsErrNotFound);
    EXPECT_EQ(fs.CreateDir(Str(folder / "missing"), "x"), kQvFsErrNotFound);
    for (const auto& [name, expected] : {std::pair<const char*, QvResult>{"", kQvFsErrBadPath},
                                         {"../escape", kQvFsErrIllegalName},
                                         {"..", kQvFsErrIllegalName},
                                         {"a/b", kQvFsErrIllegalName}}) {
        // Runs inside "made" so that an accepted "../escape" would appear beside it, where the
        // last check of the test would see it.
        EXPECT_EQ(fs.CreateDir(Str(folder / "made"), name), expected) << name;
    }
    EXPECT_TRUE(Names(folder / "made").empty());
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"file", "made"}));
}

TEST_F(FileSystemTest, CreateDirWithoutPermissionIsRefused)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << kRootIsNeverRefused;
    const std::string locked = MakeFolder("locked");
    ASSERT_EQ(::chmod(locked.c_str(), 0500), 0);
    EXPECT_EQ(fs.CreateDir(Str(locked), "x"), kQvFsErrAccessDenied);
}

TEST_F(FileSystemTest, CreateDirTreeMakesTheMissingFolders)
{
    MakeFolder("a");
    ASSERT_EQ(fs.CreateDirTree(Str(folder / "a/b/c")), kQvOK);
    EXPECT_TRUE(fs.DirExists(Str(folder / "a/b/c")));
    EXPECT_EQ(fs.CreateDirTree(Str(folder / "a/b/c")), kQvOK) << "an existing tree";
    // Doubled and trailing slashes add no empty components: "x//y/" makes x and then y.
    ASSERT_EQ(fs.CreateDirTree(Str(folder / "x//y/")), kQvOK);
    EXPECT_TRUE(fs.DirExists(Str(folder / "x/y")));
    EXPECT_EQ(fs.CreateDirTree("relative/path"), kQvFsErrBadPath);
    EXPECT_EQ(fs.CreateDirTree(""), kQvFsErrBadPath);
    Make("a/file");
    EXPECT_EQ(fs.CreateDirTree(Str(folder / "a/file/below")), kQvFsErrExists) << "a file in the way";
}

TEST_F(FileSystemTest, CreateDirTreePastTheSystemsLimitCreatesNothing)
{
    // The last component is one byte over the limit while "new" alone would be fine. The folder
    // must still end up empty, so lengths have to be checked before the first folder is made.
    EXPECT_EQ(fs.CreateDirTree(Str(folder / "new/" + std::string(NAME_MAX + 1, 'n'))), kQvFsErrBadPath);
    std::string deep = folder / "deep";
    // Here each component is short and only the total passes the limit, which tests the other of
    // the two checks.
    while (deep.size() < PATH_MAX)
        deep += "/level";
    EXPECT_EQ(fs.CreateDirTree(Str(deep)), kQvFsErrBadPath);
    EXPECT_TRUE(Names(folder.Path()).empty());
}

// --- Enumeration -------------------------------------------------------------------------

struct Visit {
    std::string path;
    std::string name;
    bool isFolder;
    // Compares path, name and kind together, which lets whole walks be compared as vectors.
    bool operator==(const Visit& other) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable entries when a comparison
// fails, instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Visit& visit)
{
    return out << visit.path << " (" << visit.name << (visit.isFolder ? ", folder)" : ")");
}

// The context must point to a vector of Visit, as the cast is unchecked. Answering true keeps the
// walk going.
bool Record(const QvStringEx& path, const QvStringEx& name, bool isFolder, void* context)
{
    static_cast<std::vector<Visit>*>(context)->push_back({Text(path), Text(name), isFolder});
    return true;
}

class EnumDirTest : public FileSystemTest {
protected:
    void SetUp() override
    {
        root = MakeFolder("root");
        Make("root/C.txt");
        MakeFolder("root/a");
        Make("root/a/x.txt");
        MakeFolder("root/a/y");
        Make("root/a/y/z.txt");
        Make("root/b.txt");
        // A link to a sibling folder, one to itself and one to its own parent: a walk that
        // followed them would report entries twice, fail or never end.
        Link("root/link-to-a", root + "/a");
        Link("root/loop", root + "/loop");
        Link("root/up", root);
        Make("root/n\xFF");
    }

    // Builds the expected entry from a path below root: "a/y/z.txt" gives the name "z.txt", and a
    // path without a slash is its own name.
    Visit At(const std::string& relative, bool isFolder) const
    {
        const auto slash = relative.rfind('/');
        return {root + "/" + relative, slash == std::string::npos ? relative : relative.substr(slash + 1), isFolder};
    }

    std::string root;
};

TEST_F(EnumDirTest, VisitsEveryEntryOnceInNameOrderWithoutFollowingLinks)
{
    std::vector<Visit> visits;
    ASSERT_EQ(fs.EnumDir(Str(root), true, Record, &visits), kQvOK);
    // Order is by byte value, so "C.txt" comes before "a", and a folder comes just before its
    // content. Links to folders are reported as non-folders.
    const std::vector<Visit> expected = {At("C.txt", false),   At("a", true),          At("a/x.txt", false),
                                         At("a/y", true),      At("a/y/z.txt", false), At("b.txt", false),
                                         At("link-to-a", false), At("loop", false),      At("n\xFF", false),
                                         At("up", false)};
    EXPECT_EQ(visits, expected);
}

TEST_F(EnumDirTest, FlatWalkStaysInTheFolder)
{
    std::vector<Visit> visits;
    // The root is given with a trailing slash, yet the reported paths must not contain a double
    // one.
    ASSERT_EQ(fs.EnumDir(Str(root + "/"), false, Record, &visits), kQvOK);
    const std::vector<Visit> expected = {At("C.txt", false),     At("a", true),       At("b.txt", false),
                                         At("link-to-a", false), At("loop", false),   At("n\xFF", false),
                                         At("up", false)};
    EXPECT_EQ(visits, expected);
}

TEST_F(EnumDirTest, CallbackThatAnswersFalseStopsTheWalk)
{
    int calls = 0;
    // Captures nothing, so it converts to the plain function pointer that EnumDir takes; the
    // counter has to travel through the context.
    const auto stop = [](const QvStringEx&, const QvStringEx&, bool, void* context) {
        ++*static_cast<int*>(context);
        return false;
    };
    EXPECT_EQ(fs.EnumDir(Str(root), true, stop, &calls), kQvFsErrNotFound);
    EXPECT_EQ(calls, 1);
}

TEST_F(EnumDirTest, CallbackMayDeleteWhatItIsGiven)
{
    MakeFolder("root/empty");
    const auto prune = [](const QvStringEx& path, const QvStringEx&, bool isFolder, void*) {
        // A folder is reported before its content, so rmdir meets a full "a" and "a/y", and
        // ENOTEMPTY is let pass. "empty" really goes, and the walk must then cope with a folder
        // that has vanished. Links arrive as non-folders, so unlink removes them and not their
        // targets.
        return isFolder ? ::rmdir(path) == 0 || errno == ENOTEMPTY : ::unlink(path) == 0;
    };
    ASSERT_EQ(fs.EnumDir(Str(root), true, prune, nullptr), kQvOK);
    EXPECT_EQ(Names(root), std::vector<std::string>{"a"});
    EXPECT_EQ(Names(root + "/a"), std::vector<std::string>{"y"});
    EXPECT_TRUE(Names(root + "/a/y").empty());
}

TEST_F(EnumDirTest, RefusesWhatIsNoFolder)
{
    std::vector<Visit> visits;
    EXPECT_EQ(fs.EnumDir(Str(root + "/b.txt"), true, Record, &visits), kQvFsErrNotFound);
    EXPECT_EQ(fs.EnumDir(Str(root + "/missing"), true, Record, &visits), kQvFsErrNotFound);
    EXPECT_EQ(fs.EnumDir(Str(root), true, nullptr, nullptr), kQvErrInvalidParameter);
    EXPECT_TRUE(visits.empty());
}

TEST_F(EnumDirTest, UnreadableFolderStopsTheWalkWithItsCode)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << kRootIsNeverRefused;
    // With no permission bits the folder can still be seen from its parent but not opened.
    ASSERT_EQ(::chmod((root + "/a/y").c_str(), 0), 0);
    std::vector<Visit> visits;
    EXPECT_EQ(fs.EnumDir(Str(root), true, Record, &visits), kQvFsErrAccessDenied);
    ASSERT_FALSE(visits.empty());
    // The folder is reported before it is opened, so the walk ends after C.txt, a, a/x.txt and
    // a/y; b.txt, which would follow, is not reached.
    EXPECT_EQ(visits.back(), At("a/y", true));
}

}  // namespace
