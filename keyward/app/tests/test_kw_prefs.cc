// The preference store: values through a flush and a new store, numbers,
// domains, file modes and a flush that fails.
#include "QvPrefStorage.h"
#include "QvScopedFaults.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

class KwPrefs : public ::testing::Test {
protected:
    std::string ConfigFile(const char* domain) const { return home.Home() + "/xdg-config/Quorvel/" + domain + ".conf"; }
    // A file that cannot be opened reads as an empty string, so a missing file shows up in the
    // comparisons and not as an error here.
    static std::string ReadAll(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // As a fixture member it is set up before a test body creates its stores and outlives them, so
    // the stores work in the temporary home.
    QvTempHome home{QvTempHome::Xdg::kSet};
};

TEST_F(KwPrefs, ValuesSurviveAFlush)
{
    {
        // The inner scope destroys this store before the second one is created, so the values read
        // below can come only from the file.
        QvPrefStorage prefs("com.quorvel.tandrelcore");
        // Quotes, a line break and a non-ASCII letter must all come back unchanged from a text
        // file.
        EXPECT_TRUE(prefs.SetPreference("LastUser", "UserName", "Zoë \"quoted\"\nsecond line"));
        // The number does not fit in 32 bits, so a narrowing anywhere on the way would change it.
        EXPECT_TRUE(prefs.SetPreference("Window", "Left", i64{-1234567890123}));
        EXPECT_TRUE(prefs.SetPreference("Window", "Hex", "0x1F"));
        EXPECT_TRUE(prefs.SetPreference("Window", "Word", "twelve"));
        EXPECT_TRUE(prefs.SetPreference("LastUser", "UserID", ""));
        ASSERT_TRUE(prefs.FlushToDisk());
    }
    QvPrefStorage prefs("com.quorvel.tandrelcore");
    QvStringEx text;
    EXPECT_TRUE(prefs.GetPreference("LastUser", "UserName", "", text));
    EXPECT_STREQ(text, "Zoë \"quoted\"\nsecond line");
    i64 number = 0;
    EXPECT_TRUE(prefs.GetPreference("Window", "Left", 5, number));
    EXPECT_EQ(number, -1234567890123);
    EXPECT_TRUE(prefs.GetPreference("Window", "Hex", 5, number));
    // Stored as text and parsed on reading: 0x1F is 1 * 16 + 15 = 31.
    EXPECT_EQ(number, 31);
    // The entry exists, so the call succeeds and the default of 5 is not used, even though the
    // text is no number.
    EXPECT_TRUE(prefs.GetPreference("Window", "Word", 5, number));
    EXPECT_EQ(number, 0);  // a text that does not parse reads as 0
    // An empty text is absent: the default stays.
    EXPECT_FALSE(prefs.GetPreference("LastUser", "UserID", "default", text));
    EXPECT_STREQ(text, "default");
    EXPECT_FALSE(prefs.GetPreference("Window", "Missing", 7, number));
    EXPECT_EQ(number, 7);
}

TEST_F(KwPrefs, NamesThatCannotBeStoredAreRefused)
{
    QvPrefStorage prefs("com.quorvel.keyward");
    // Refused are empty names, square brackets, an equals sign, a line break and the byte 0xFF,
    // which never occurs in UTF-8.
    const struct {
        const char* section;
        const char* entry;
    } cases[] = {{"", "x"}, {"a", ""}, {"a]b", "x"}, {"a", "x=y"}, {"a", "x[y]"}, {"a\nb", "x"}, {"a", "\xff"}};
    for (const auto& c : cases)
        EXPECT_FALSE(prefs.SetPreference(c.section, c.entry, "v")) << c.section << ":" << c.entry;
    // The names are fine here, but the value is a lone UTF-8 lead byte without its continuation,
    // so values are checked too.
    EXPECT_FALSE(prefs.SetPreference("a", "x", "\xc3"));
}

TEST_F(KwPrefs, TwoDomainsTwoFilesPrivateFolder)
{
    QvPrefStorage core("com.quorvel.tandrelcore");
    // An empty domain stands for com.quorvel.keyward, as the file read below shows.
    QvPrefStorage shell("");
    ASSERT_TRUE(core.SetPreference("S", "E", "core"));
    ASSERT_TRUE(shell.SetPreference("S", "E", "shell"));
    ASSERT_TRUE(core.FlushToDisk());
    ASSERT_TRUE(shell.FlushToDisk());
    EXPECT_NE(ReadAll(ConfigFile("com.quorvel.tandrelcore")).find("core"), std::string::npos);
    EXPECT_NE(ReadAll(ConfigFile("com.quorvel.keyward")).find("shell"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(ConfigFile("com.quorvel.keyward").c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others. The folder adds the owner's search bit, giving 0700.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((home.Home() + "/xdg-config/Quorvel").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(KwPrefs, FailedFlushKeepsTheOldFile)
{
    QvPrefStorage prefs("com.quorvel.tandrelcore");
    ASSERT_TRUE(prefs.SetPreference("S", "E", "old"));
    ASSERT_TRUE(prefs.FlushToDisk());
    const std::string before = ReadAll(ConfigFile("com.quorvel.tandrelcore"));
    ASSERT_TRUE(prefs.SetPreference("S", "E", "new"));
    // A hook makes its step fail with the errno value it returns. The two cover different moments:
    // one stops the flush while writing, the other when the new file is about to take the old
    // one's place.
    const qvfs::FaultHooks diskFull{.beforeWrite = [](int, std::size_t, std::int64_t) { return ENOSPC; }};
    const qvfs::FaultHooks renameFails{.beforeRename = [](const char*, const char*) { return EIO; }};
    for (const auto& hooks : {diskFull, renameFails}) {
        {
            // The faults apply for this block only, so the file is read back, and later flushed,
            // without them.
            QvScopedFaults faults(hooks);
            EXPECT_FALSE(prefs.FlushToDisk());
        }
        EXPECT_EQ(ReadAll(ConfigFile("com.quorvel.tandrelcore")), before);
    }
    // Nothing but the domain's file is left in the folder.
    int files = 0;
    for (const char* name : {".prefs-0000", ".prefs-0001"})
        files += std::ifstream(home.Home() + "/xdg-config/Quorvel/" + name).good() ? 1 : 0;
    EXPECT_EQ(files, 0);
    // Nothing is set again before this flush, so the changed value must have stayed pending
    // through both failures.
    ASSERT_TRUE(prefs.FlushToDisk());
    EXPECT_NE(ReadAll(ConfigFile("com.quorvel.tandrelcore")).find("new"), std::string::npos);
}

}  // namespace
