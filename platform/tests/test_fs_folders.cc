/*
 * Checks where the folder lookup takes its paths from and how the documents line of a user-dirs
 * text is read. The FolderSourcesTest cases set real environment variables through a local
 * QvScopedVariables and compare what CurrentFolderSources makes of them. The later tests pass a
 * hand-built FolderSources or a literal text instead, so their results do not depend on the
 * account that runs them.
 */
#include "fs/QvFsFolders.h"
#include "QvScopedVariables.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// The expected fallback home, read separately from the code under test through the effective
// user's password record. An account with no record or no directory gives "", so a null pointer
// never reaches std::string.
std::string DatabaseHome()
{
    const struct passwd* record = ::getpwuid(::geteuid());
    return record != nullptr && record->pw_dir != nullptr ? record->pw_dir : "";
}

TEST(FolderSourcesTest, EnvironmentGivesHomeAndOnlyAbsoluteXdgValues)
{
    QvScopedVariables environment;
    environment.Set("HOME", "/home/someone");
    environment.Set("XDG_CACHE_HOME", "/var/cache/someone");
    // A relative and an empty value both come back as "", which SpecialFolderPath treats as not
    // given, falling back to the default below home.
    environment.Set("XDG_DATA_HOME", "relative/data");
    environment.Set("XDG_CONFIG_HOME", "");
    const qvfs::FolderSources sources = qvfs::CurrentFolderSources(false);
    EXPECT_EQ(sources.home, "/home/someone");
    EXPECT_EQ(sources.cacheHome, "/var/cache/someone");
    EXPECT_EQ(sources.dataHome, "");
    EXPECT_EQ(sources.configHome, "");
    EXPECT_TRUE(sources.readUserDirs);
}

TEST(FolderSourcesTest, MissingOrRelativeHomeFallsBackToTheUserDatabase)
{
    // The cast gives the list one element type; a bare nullptr beside string literals would leave
    // it undeducible. The null entry is the missing HOME.
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/home"}) {
        QvScopedVariables environment;
        environment.Set("HOME", value);
        EXPECT_EQ(qvfs::CurrentFolderSources(false).home, DatabaseHome());
    }
}

TEST(FolderSourcesTest, UserDatabaseOnlyIgnoresTheEnvironment)
{
    QvScopedVariables environment;
    // All four values are absolute and so pass the normal check; only the argument true can be
    // what keeps them out of the result.
    environment.Set("HOME", "/home/someone-else");
    environment.Set("XDG_CACHE_HOME", "/elsewhere/cache");
    environment.Set("XDG_DATA_HOME", "/elsewhere/data");
    environment.Set("XDG_CONFIG_HOME", "/elsewhere/config");
    const qvfs::FolderSources sources = qvfs::CurrentFolderSources(true);
    EXPECT_EQ(sources.home, DatabaseHome());
    EXPECT_EQ(sources.cacheHome, "");
    EXPECT_EQ(sources.dataHome, "");
    EXPECT_EQ(sources.configHome, "");
    EXPECT_FALSE(sources.readUserDirs);
}

TEST(SpecialFolderPathTest, DefaultsBelowHomeAndXdgOverrides)
{
    qvfs::FolderSources sources;
    sources.home = "/h";
    sources.readUserDirs = false;
    EXPECT_EQ(qvfs::SpecialFolderPath(qvfs::SpecialFolder::kUserTemporaryItems, sources),
              "/h/.cache/Quorvel/TemporaryItems");
    EXPECT_EQ(qvfs::SpecialFolderPath(qvfs::SpecialFolder::kUserApplicationSupport, sources), "/h/.local/share");
    EXPECT_EQ(qvfs::SpecialFolderPath(qvfs::SpecialFolder::kUserDocuments, sources), "/h/Documents");
    EXPECT_EQ(qvfs::SpecialFolderPath(qvfs::SpecialFolder::kMachineApplicationSupport, sources),
              "/usr/local/share");

    // An XDG value replaces the whole default base, not just the home part: /h/.cache becomes /c
    // with Quorvel/TemporaryItems still appended, and /h/.local/share becomes plain /d.
    sources.cacheHome = "/c";
    sources.dataHome = "/d";
    EXPECT_EQ(qvfs::SpecialFolderPath(qvfs::SpecialFolder::kUserTemporaryItems, sources),
              "/c/Quorvel/TemporaryItems");
    EXPECT_EQ(qvfs::SpecialFolderPath(qvfs::SpecialFolder::kUserApplicationSupport, sources), "/d");

    // With no home, a folder below it must give "" rather than "/Documents" at the root; the
    // machine folder does not depend on home and stays.
    sources.home.clear();
    EXPECT_EQ(qvfs::SpecialFolderPath(qvfs::SpecialFolder::kUserDocuments, sources), "");
    EXPECT_EQ(qvfs::SpecialFolderPath(qvfs::SpecialFolder::kMachineApplicationSupport, sources),
              "/usr/local/share");
}

struct UserDirsCase {
    const char* text;
    const char* documents;  // null: no usable value
};

class UserDirsTest : public testing::TestWithParam<UserDirsCase> {};

TEST_P(UserDirsTest, ReadsTheDocumentsLine)
{
    const auto documents = qvfs::DocumentsFromUserDirs(GetParam().text, "/home/u");
    if (GetParam().documents == nullptr) {
        // The streamed text is evaluated only when the expectation fails, which is when documents
        // holds a value, so the dereference is valid.
        EXPECT_FALSE(documents.has_value()) << *documents;
    } else {
        ASSERT_TRUE(documents.has_value());
        EXPECT_EQ(*documents, GetParam().documents);
    }
}

// Of two documents lines the later wins, giving /home/u/b, and a trailing slash is dropped, so
// "$HOME/" gives /home/u. $HOME counts only as a whole name, so $HOMEWORK is not home plus "WORK".
// Relative, empty, unquoted and unterminated values are refused, as is a commented line.
INSTANTIATE_TEST_SUITE_P(
    Lines, UserDirsTest,
    testing::Values(
        UserDirsCase{"# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                     "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
                     "/home/u/Dokumente"},
        UserDirsCase{"  XDG_DOCUMENTS_DIR=\"/srv/docs/\"", "/srv/docs"},
        UserDirsCase{"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", "/home/u/My \"Docs\""},
        UserDirsCase{"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", "/home/u"},
        UserDirsCase{"XDG_DOCUMENTS_DIR=\"$HOME/a\"\nXDG_DOCUMENTS_DIR=\"$HOME/b\"\n", "/home/u/b"},
        UserDirsCase{"XDG_DOCUMENTS_DIR=\"relative/docs\"\n", nullptr},
        UserDirsCase{"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", nullptr},
        UserDirsCase{"XDG_DOCUMENTS_DIR=$HOME/unquoted\n", nullptr},
        UserDirsCase{"XDG_DOCUMENTS_DIR=\"$HOME/unterminated\n", nullptr},
        UserDirsCase{"XDG_DOCUMENTS_DIR=\"\"\n", nullptr},
        UserDirsCase{"# XDG_DOCUMENTS_DIR=\"/commented\"\n", nullptr},
        UserDirsCase{"", nullptr}));

}  // namespace
