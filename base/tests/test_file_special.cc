/*
 * Checks the user count of PzCore and the folders that GetSpecialDir answers and creates. Most
 * folder tests first set up a QvTempHome, which has to live as long as the lookups, since these
 * follow the environment. The flags given to PzCore::Init are shared by the whole process and can
 * switch the lookup to the user database. For that reason each Init here is matched by a
 * Terminate, and the last one clears the flags for the tests that follow.
 */
#include "PzCore.h"
#include "QvFileSystem.h"

#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

std::string Text(const QvStringEx& text)
{
    return std::string(static_cast<const char*>(text), text.LengthBytes());
}

mode_t ModeOf(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask keeps the permission bits with set-id and sticky, and drops the file type. If stat
    // fails, the check above reports it and the zeroed record gives 0.
    return info.st_mode & 07777;
}

bool IsFolder(const std::string& path)
{
    struct stat info {};
    // stat follows symbolic links, so a link to a folder counts as one. Any failure, such as a
    // missing path, answers false.
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// --- PzCore --------------------------------------------------------------------------

TEST(PzCoreTest, CountsUsersAndKeepsTheirFlagsUntilTheLastLeaves)
{
    // The count belongs to the process, so a user left over from an earlier test would spoil all
    // the numbers below.
    ASSERT_EQ(PzCore::GetUserCount(), 0u);
    EXPECT_EQ(PzCore::Terminate(), kQvOK) << "no user: no effect";
    EXPECT_EQ(PzCore::GetUserCount(), 0u);
    ASSERT_EQ(PzCore::Init(0), kQvOK);
    ASSERT_EQ(PzCore::Init(4), kQvOK);
    ASSERT_EQ(PzCore::Init(1), kQvOK);
    EXPECT_EQ(PzCore::GetUserCount(), 3u);
    // The flags of all users are combined bit by bit: 0 | 4 | 1 = 5.
    EXPECT_EQ(PzCore::GetInitFlags(), 5u);
    ASSERT_EQ(PzCore::Terminate(), kQvOK);
    ASSERT_EQ(PzCore::Terminate(), kQvOK);
    // One user is left, the one from Init(0) or any other; flags are not taken back one by one but
    // stay until the count is zero.
    EXPECT_EQ(PzCore::GetInitFlags(), 5u);
    ASSERT_EQ(PzCore::Terminate(), kQvOK);
    EXPECT_EQ(PzCore::GetUserCount(), 0u);
    EXPECT_EQ(PzCore::GetInitFlags(), 0u);
}

TEST(PzCoreTest, VersionIs393)
{
    char text[QvVersion::kTextSize] = {};
    PzCore::GetVersion().GetVersion(text, 4);
    EXPECT_STREQ(text, "3.93");
}

// --- Special folders under a temporary home ------------------------------------------

struct SpecialCase {
    QvFileSystem::QvFS_TYPE type;
    QvFileSystem::QvFS_DOMAIN domain;
    const char* withXdg;     // below the home
    const char* withoutXdg;  // below the home
};

class SpecialDirTest : public testing::TestWithParam<std::tuple<QvTempHome::Xdg, SpecialCase>> {};

// The loop at the end starts from the full path and cuts it at the last '/' until only the home is
// left. For .cache it checks three folders; the home itself is not checked.
TEST_P(SpecialDirTest, AnswersAndMakesTheFolder)
{
    const auto& [xdg, c] = GetParam();
    const QvTempHome home(xdg);
    const std::string expected = home / (xdg == QvTempHome::Xdg::kSet ? c.withXdg : c.withoutXdg);
    QvStringEx path;
    ASSERT_EQ(QvFileSystem::GetInstance()->GetSpecialDir(c.type, c.domain, path), kQvOK);
    EXPECT_EQ(Text(path), expected);
    ASSERT_TRUE(IsFolder(expected));
    // Every folder made on the way is private.
    for (std::string made = expected; made.size() > home.Home().size(); made.resize(made.rfind('/')))
        EXPECT_EQ(ModeOf(made), 0700u) << made;
}

// Two environments times five cases make ten tests. Temporary items share one folder between both
// domains, and documents with the domain value 5 are expected where the user domain has them.
INSTANTIATE_TEST_SUITE_P(
    Folders, SpecialDirTest,
    testing::Combine(
        testing::Values(QvTempHome::Xdg::kSet, QvTempHome::Xdg::kUnset),
        testing::Values(SpecialCase{QvFileSystem::kTemporaryItems, QvFileSystem::kUserDomain,
                                    "xdg-cache/Quorvel/TemporaryItems", ".cache/Quorvel/TemporaryItems"},
                        SpecialCase{QvFileSystem::kTemporaryItems, QvFileSystem::kLocalDomain,
                                    "xdg-cache/Quorvel/TemporaryItems", ".cache/Quorvel/TemporaryItems"},
                        SpecialCase{QvFileSystem::kApplicationSupport, QvFileSystem::kUserDomain, "xdg-data",
                                    ".local/share"},
                        SpecialCase{QvFileSystem::kDocuments, QvFileSystem::kUserDomain, "Documents", "Documents"},
                        SpecialCase{QvFileSystem::kDocuments, static_cast<QvFileSystem::QvFS_DOMAIN>(5), "Documents",
                                    "Documents"})));

TEST(SpecialDirFileTest, DocumentsComeFromUserDirs)
{
    for (const auto xdg : {QvTempHome::Xdg::kSet, QvTempHome::Xdg::kUnset}) {
        const QvTempHome home(xdg);
        const std::string config = home / (xdg == QvTempHome::Xdg::kSet ? "xdg-config" : ".config");
        ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
        // $HOME is written to the file as text, so the lookup has to replace it with the temporary
        // home.
        ASSERT_TRUE(QvWriteTestFile(config + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n"));
        QvStringEx path;
        ASSERT_EQ(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kDocuments, QvFileSystem::kUserDomain,
                                                             path),
                  kQvOK);
        EXPECT_EQ(Text(path), home / "Dokumente");
        EXPECT_TRUE(IsFolder(home / "Dokumente"));
    }
}

TEST(SpecialDirFileTest, ExistingFolderIsLeftAsItIs)
{
    const QvTempHome home(QvTempHome::Xdg::kSet);
    ASSERT_EQ(::mkdir((home / "xdg-data").c_str(), 0755), 0);
    // mkdir's mode is reduced by the umask, which could turn 0755 into 0700. That is the mode of a
    // newly made folder, and the test could then no longer tell the two apart.
    ASSERT_EQ(::chmod((home / "xdg-data").c_str(), 0755), 0);
    QvStringEx path;
    ASSERT_EQ(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kApplicationSupport,
                                                         QvFileSystem::kUserDomain, path),
              kQvOK);
    EXPECT_EQ(ModeOf(home / "xdg-data"), 0755u);
}

TEST(SpecialDirFileTest, MachineFolders)
{
    QvFileSystem* fs = QvFileSystem::GetInstance();
    // The old text shows that a refused request empties the path and does not leave a stale one
    // behind.
    QvStringEx path("before");
    EXPECT_EQ(fs->GetSpecialDir(QvFileSystem::kDocuments, QvFileSystem::kLocalDomain, path), kQvErrNotImplemented);
    EXPECT_EQ(Text(path), "");
    EXPECT_EQ(fs->GetSpecialDir(static_cast<QvFileSystem::QvFS_TYPE>(3), QvFileSystem::kUserDomain, path),
              kQvErrInvalidParameter);
    if (!IsFolder("/usr/local/share"))
        GTEST_SKIP() << "no /usr/local/share on this machine, and a test does not make one";
    ASSERT_EQ(fs->GetSpecialDir(QvFileSystem::kApplicationSupport, QvFileSystem::kLocalDomain, path), kQvOK);
    EXPECT_EQ(Text(path), "/usr/local/share");
}

TEST(SpecialDirFileTest, FolderThatCannotBeMadeAnswersItsCode)
{
    const QvTempHome home(QvTempHome::Xdg::kSet);
    // A plain file takes the place of the cache folder, so nothing can be created below it.
    ASSERT_TRUE(QvWriteTestFile(home / "xdg-cache", "a file in the way"));
    QvStringEx path("before");
    EXPECT_EQ(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kTemporaryItems, QvFileSystem::kUserDomain,
                                                         path),
              kQvFsErrBadPath);
    EXPECT_EQ(Text(path), "");

    if (::geteuid() == 0)
        GTEST_SKIP() << "root is never refused permission";
    // Without write permission on the home, no folder can be made in it. The check that follows is
    // an EXPECT, so a failure there still reaches the line that restores the mode.
    ASSERT_EQ(::chmod(home.Home().c_str(), 0500), 0);
    EXPECT_EQ(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kApplicationSupport,
                                                         QvFileSystem::kUserDomain, path),
              kQvFsErrAccessDenied);
    ASSERT_EQ(::chmod(home.Home().c_str(), 0700), 0);
}

TEST(SpecialDirFileTest, OptionBitZeroIgnoresTheEnvironment)
{
    const struct passwd* record = ::getpwuid(::geteuid());
    ASSERT_NE(record, nullptr);
    // The path is copied out at once, because getpwuid returns a pointer to storage that a later
    // call may overwrite.
    const std::string expected = std::string(record->pw_dir) + "/.local/share";
    if (!IsFolder(expected))
        GTEST_SKIP() << expected << " does not exist, and a test does not make folders in the real home";
    // Made only now, so that the environment and the user database name different homes and the
    // answer shows which one was used.
    const QvTempHome home(QvTempHome::Xdg::kSet);
    ASSERT_EQ(PzCore::Init(PzCore::kFolderDefaultsFromUserDatabase), kQvOK);
    QvStringEx path;
    // The result is checked only after Terminate; an ASSERT in between would leave the test with
    // the flag still set for all later ones.
    const QvResult result = QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kApplicationSupport,
                                                                       QvFileSystem::kUserDomain, path);
    ASSERT_EQ(PzCore::Terminate(), kQvOK);
    ASSERT_EQ(result, kQvOK);
    EXPECT_EQ(Text(path), expected);
    ASSERT_EQ(QvFileSystem::GetInstance()->GetSpecialDir(QvFileSystem::kApplicationSupport,
                                                         QvFileSystem::kUserDomain, path),
              kQvOK);
    EXPECT_EQ(Text(path), home / "xdg-data") << "after the last Terminate the environment counts again";
}

}  // namespace
