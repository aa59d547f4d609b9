// The proxy credentials: SetProxyAuth and the Proxy-Authorization line, the
// stored pair restored by a later Init, the per-user settings file, the move
// of an older file's password into the store, damaged files, and traces that
// never hold a secret.
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvNetworkMac.h"
#include "QvNetworkSettingsFile.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "support/QvTestSecretStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* kSettingsName = "QvNetworkSettings.xml";

// A settings file as an older version wrote it: the password in the file.
std::string OlderFile(const std::string& user, const std::string& password)
{
    // The values go in without XML escaping, so callers must pass text free of characters such as
    // & and <. ProxyAuth holds the password as plain text.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\"\n"
           "  \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>ProxyAuth</key>\n\t<string>" + password + "</string>\n"
           "\t<key>ProxyUser</key>\n\t<string>" + user + "</string>\n"
           "</dict>\n</plist>\n";
}

// Copies the characters, so the result outlives a temporary QvStringEx and compares by content
// rather than by address.
std::string Text(const QvStringEx& text)
{
    return static_cast<const char*>(text);
}

u32 ModeOf(const std::string& path)
{
    struct stat info {};
    // The mask drops the file type and keeps the permission bits: a regular file's 0100600 becomes
    // 0600. A failed stat gives all ones, which no masked mode can equal.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0xFFFFFFFFu;
}

size_t Occurrences(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    // The search moves on by one character after a hit, so overlapping hits count: "aa" is found
    // twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

class NetCredentialsTest : public QvClockScaleTest {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }

    // A network object over the test store, initialised as a program's first.
    std::unique_ptr<QvNetworkMac> StartNetwork()
    {
        // Each network gets the same store, so starting a second one after StopNetwork plays a
        // later run of the program that finds what the first one saved.
        auto network = std::make_unique<QvNetworkMac>(store);
        network->SetProxy("", 0, false);
        EXPECT_EQ(network->Init(nullptr), kQvOK);
        return network;
    }

    // Taken by reference so that the caller's pointer is null afterwards. UnInit runs before the
    // object is destroyed, as at a normal program end.
    static void StopNetwork(std::unique_ptr<QvNetworkMac>& network)
    {
        EXPECT_EQ(network->UnInit(), kQvOK);
        network.reset();
    }

    std::string SettingsFolder() const { return home / "xdg-config/Quorvel"; }
    std::string SettingsPath() const { return SettingsFolder() + "/" + kSettingsName; }

    bool WriteSettings(const std::string& text) const
    {
        // The folder does not exist until something has been saved, and the file cannot be written
        // without it. An existing folder is fine.
        std::filesystem::create_directories(SettingsFolder());
        return QvWriteTestFile(SettingsPath(), text);
    }

    // Whether the log names the settings file as one that was not used.
    bool TracedUnusable() const
    {
        // Matched as a whole line together with its level, so rewording the trace or changing its
        // level makes this answer false.
        const std::string line =
            "The network settings file " + SettingsPath() + " could not be read; its settings are not used.\n";
        for (const QvCaptureSink::Line& traced : traces.Lines())
            if (traced.level == 2 && traced.text == line)
                return true;
        return false;
    }

    // A missing file reads as "<missing>", which keeps it apart from an empty one, a case the
    // damaged-file test needs.
    std::string ReadSettings() const { return QvReadTestFile(SettingsPath()).value_or("<missing>"); }

    // The settings folder lies below this temporary home, so the tests do not work on the settings
    // of the person who runs them.
    QvTempHome home{QvTempHome::Xdg::kSet};
    // Shared with the networks, so a test can look into the store, empty it or make it fail while
    // a network uses it and after that network is gone.
    std::shared_ptr<QvTestSecretStore> store = std::make_shared<QvTestSecretStore>();
    QvCaptureSink traces;
};

struct AuthStep {
    const char* user;
    const char* password;
    const char* scheme;
    bool accepted;
    const char* header;  // GetProxyAuthHeader afterwards
};

TEST_F(NetCredentialsTest, SetProxyAuthTakesBasicOnlyAndBothEmptyClear)
{
    // The steps build on one another: a refused one must leave the header of the last accepted
    // one. "Bas" is too short to match, while case and text after the word do not matter. Two
    // empty strings clear the pair under any scheme listed, but an empty user with a password is a
    // pair: ":pw" encodes to OnB3. The non-ASCII pair is encoded from its UTF-8 bytes.
    const AuthStep steps[] = {
        {"ann", "secret", "Basic", true, "Proxy-Authorization: Basic YW5uOnNlY3JldA=="},
        {"bob", "other", "Digest", false, "Proxy-Authorization: Basic YW5uOnNlY3JldA=="},
        {"bob", "other", "NTLM", false, "Proxy-Authorization: Basic YW5uOnNlY3JldA=="},
        {"bob", "other", "Bas", false, "Proxy-Authorization: Basic YW5uOnNlY3JldA=="},
        {"bob", "other", "", false, "Proxy-Authorization: Basic YW5uOnNlY3JldA=="},
        {"bob", "other", "basic realm=\"corp\"", true, "Proxy-Authorization: Basic Ym9iOm90aGVy"},
        {"Zo\u00eb", "p\u00e4:ss", "BASIC", true, "Proxy-Authorization: Basic Wm/Dqzpww6Q6c3M="},
        {"", "", "Digest", true, ""},
        {"", "pw", "Basic", true, "Proxy-Authorization: Basic OnB3"},
        {"", "", "", true, ""},
    };
    // One network for the whole table, since the refused steps are checked against what the
    // earlier ones left behind.
    auto network = StartNetwork();
    EXPECT_EQ(Text(network->GetProxyAuthHeader()), "");
    for (const AuthStep& step : steps) {
        SCOPED_TRACE(std::string(step.user) + ":" + step.password + " " + step.scheme);
        EXPECT_EQ(network->SetProxyAuth(step.user, step.password, step.scheme), step.accepted);
        EXPECT_EQ(Text(network->GetProxyAuthHeader()), step.header);
    }
}

TEST_F(NetCredentialsTest, TheSavedPairIsInTheStoreAndItsUserInTheFile)
{
    auto network = StartNetwork();
    ASSERT_TRUE(network->SetProxyAuth("ann", "secret", "Basic"));
    // The whole map is compared, so a password left under another user would fail the check as
    // well as a missing one.
    EXPECT_EQ(store->passwords, (std::map<std::string, std::string>{{"ann", "secret"}}));
    EXPECT_NE(ReadSettings().find("<string>ann</string>"), std::string::npos);

    ASSERT_FALSE(network->SetProxyAuth("bob", "other", "Digest"));
    EXPECT_EQ(store->passwords, (std::map<std::string, std::string>{{"ann", "secret"}}))
        << "a refused pair is not saved";

    ASSERT_TRUE(network->SetProxyAuth("bob", "other", "Basic"));
    EXPECT_EQ(store->passwords, (std::map<std::string, std::string>{{"bob", "other"}}))
        << "the replaced user's password leaves the store";

    // Clearing must reach both places: the password leaves the store and the user name leaves the
    // file.
    ASSERT_TRUE(network->SetProxyAuth("", "", "Basic"));
    EXPECT_TRUE(store->passwords.empty());
    EXPECT_EQ(ReadSettings().find("bob"), std::string::npos);
}

TEST_F(NetCredentialsTest, ALaterInitRestoresThePair)
{
    auto first = StartNetwork();
    ASSERT_TRUE(first->SetProxyAuth("ann", "secret", "Basic"));
    // With the first network gone, the second can know the pair only from the file, which names
    // the user, and the store, which has the password.
    StopNetwork(first);

    auto second = StartNetwork();
    EXPECT_EQ(Text(second->GetProxyAuthHeader()), "Proxy-Authorization: Basic YW5uOnNlY3JldA==");
    // The clearing has to last as well: the third network must not find the pair again.
    ASSERT_TRUE(second->SetProxyAuth("", "", "Basic"));
    StopNetwork(second);

    auto third = StartNetwork();
    EXPECT_EQ(Text(third->GetProxyAuthHeader()), "");
}

TEST_F(NetCredentialsTest, AUserWithoutStoredPasswordIsNotApplied)
{
    auto first = StartNetwork();
    ASSERT_TRUE(first->SetProxyAuth("ann", "secret", "Basic"));
    StopNetwork(first);
    store->passwords.clear();  // as after a run whose password was kept in memory

    // The file still names ann but the store has no password for her, so no header may be built
    // from half a pair.
    auto second = StartNetwork();
    EXPECT_EQ(Text(second->GetProxyAuthHeader()), "");
    QvStringEx user;
    QvStringEx password;
    // The call fails and still fills in the user name, so a caller can ask for just the password.
    EXPECT_EQ(second->ApiGetUserAndPassword(user, password), kQvErrFailure);
    EXPECT_EQ(Text(user), "ann");
    EXPECT_EQ(Text(password), "");
}

TEST_F(NetCredentialsTest, TheFileLivesInTheUsersConfigFolderAtMode0600)
{
    struct Case {
        QvTempHome::Xdg xdg;
        const char* folder;  // below the home
    };
    const Case cases[] = {{QvTempHome::Xdg::kSet, "xdg-config/Quorvel"}, {QvTempHome::Xdg::kUnset, ".config/Quorvel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        // A new home for each case takes the place of the fixture's while it lives, so the file
        // must appear below this one.
        QvTempHome caseHome(c.xdg);
        auto network = StartNetwork();
        ASSERT_TRUE(network->SetProxyAuth("ann", "secret", "Basic"));
        // The second save goes over an existing file. The modes, the single key and the lack of
        // leftovers are thus checked after a replacement and not just after a first write.
        ASSERT_TRUE(network->SetProxyAuth("ann", "changed", "Basic"));

        const std::string folder = caseHome / c.folder;
        const std::string path = folder + "/" + kSettingsName;
        EXPECT_EQ(ModeOf(path), 0600u);
        EXPECT_EQ(ModeOf(folder), 0700u);
        const std::string text = QvReadTestFile(path).value_or("");
        // One key in total, and the next check says it is ProxyUser, so no other entry can hold
        // the password.
        EXPECT_EQ(Occurrences(text, "<key>"), 1u) << text;
        EXPECT_EQ(Occurrences(text, "<key>ProxyUser</key>"), 1u) << text;
        EXPECT_NE(text.find("<string>ann</string>"), std::string::npos) << text;
        // "YW5u" is the base64 form of "ann", with which the encoded pair begins whatever the
        // password is.
        for (const char* secret : {"secret", "changed", "YW5u"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        // Counted because the loop would check nothing in an empty folder; the file itself must
        // have been there.
        size_t entries = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            EXPECT_EQ(entry.path().filename(), kSettingsName) << "no temporary file is left behind";
            ++entries;
        }
        EXPECT_EQ(entries, 1u);
        StopNetwork(network);
    }
}

// A password moves just when the store lasts and works: true and not failing gives moved, while
// memory (not lasting) and the failing keyring both leave it where it is.
struct MoveCase {
    const char* name;
    bool keepsAcrossRuns;
    bool storeFails;
    bool moved;  // into the store and out of the file
};

TEST_F(NetCredentialsTest, AnOlderFilesPasswordMovesOnlyIntoALastingStore)
{
    const MoveCase cases[] = {
        {"keyring", true, false, true},
        {"memory", false, false, false},
        {"keyring failing", true, true, false},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The store is shared by all the cases, so what the one before put in and switched on is
        // set again here.
        store->passwords.clear();
        store->keepsAcrossRuns = c.keepsAcrossRuns;
        store->failing = c.storeFails;
        // Kept so that a file that must stay can be compared byte for byte, layout included.
        const std::string older = OlderFile("ann", "secret");
        ASSERT_TRUE(WriteSettings(older));

        auto network = StartNetwork();
        EXPECT_EQ(Text(network->GetProxyAuthHeader()), "Proxy-Authorization: Basic YW5uOnNlY3JldA==")
            << "the older password serves this run in every case";
        const std::string after = ReadSettings();
        if (c.moved) {
            EXPECT_EQ(store->passwords, (std::map<std::string, std::string>{{"ann", "secret"}}));
            EXPECT_EQ(after.find("ProxyAuth"), std::string::npos) << after;
            EXPECT_EQ(after.find("secret"), std::string::npos) << after;
            EXPECT_NE(after.find("<string>ann</string>"), std::string::npos) << after;
            EXPECT_EQ(ModeOf(SettingsPath()), 0600u);
        } else {
            EXPECT_EQ(after, older) << "the user's only lasting copy stays as it was";
        }
        StopNetwork(network);

        // The store answers again before the later run. After a move the password must come from
        // the store, since the file no longer has it; otherwise the untouched file still supplies
        // it.
        store->failing = false;
        auto later = StartNetwork();
        EXPECT_EQ(Text(later->GetProxyAuthHeader()), "Proxy-Authorization: Basic YW5uOnNlY3JldA==")
            << "a later run finds the password where it was left";
        StopNetwork(later);
    }
}

TEST_F(NetCredentialsTest, ADamagedOrUnreadableFileCountsAsAbsent)
{
    // One byte over the limit, the shortest name that must be refused.
    const std::string longUser(QvNetworkSettingsFile::kMaxTextBytes + 1, 'u');
    // The texts fail in different ways. The one cut at 120 characters ends inside the DOCTYPE,
    // before any key. The binary one is given its length of 10, because its first byte is a null
    // and a plain literal would end there.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not XML", "ProxyUser=ann\nProxyAuth=secret\n"},
        {"cut short", OlderFile("ann", "secret").substr(0, 120)},
        {"root is not plist", "<dict><key>ProxyUser</key><string>ann</string></dict>"},
        {"key without value", "<plist><dict><key>ProxyUser</key></dict></plist>"},
        {"binary", std::string("\0\xff\xfe<plist>", 10)},
        {"user name too long", OlderFile(longUser, "secret")},
    };
    // Were any of them half read, a stored password would be applied.
    store->passwords = {{"ann", "secret"}, {longUser, "secret"}};
    // A run with no file at all comes first, before any case has written one, to tell an absent
    // file from a damaged one: both give no header, but only the damaged one is traced.
    auto firstRun = StartNetwork();
    StopNetwork(firstRun);
    EXPECT_FALSE(TracedUnusable()) << "no file yet is nothing to report";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteSettings(c.text));
        auto network = StartNetwork();
        EXPECT_EQ(Text(network->GetProxyAuthHeader()), "");
        EXPECT_EQ(ReadSettings(), c.text) << "a file it cannot use is left alone";
        StopNetwork(network);
        EXPECT_TRUE(TracedUnusable());
        // Emptied so that the next case has to produce its own trace line and cannot pass on this
        // one's.
        traces.Clear();
    }

    // The file has to go first, as a folder cannot be created where a regular file stands.
    std::filesystem::remove(SettingsPath());
    std::filesystem::create_directories(SettingsPath());
    auto network = StartNetwork();
    EXPECT_EQ(Text(network->GetProxyAuthHeader()), "") << "a folder in the file's place";
    StopNetwork(network);
    EXPECT_TRUE(TracedUnusable());
}

TEST_F(NetCredentialsTest, ANewPairReplacesADamagedFile)
{
    // The text breaks off after the key. Such a file is left alone by a start, but a newly
    // accepted pair may replace it, and the second network proves that the new file can be read.
    ASSERT_TRUE(WriteSettings("<plist><dict><key>ProxyUser</key>"));
    auto first = StartNetwork();
    ASSERT_TRUE(first->SetProxyAuth("ann", "secret", "Basic"));
    StopNetwork(first);
    auto second = StartNetwork();
    EXPECT_EQ(Text(second->GetProxyAuthHeader()), "Proxy-Authorization: Basic YW5uOnNlY3JldA==");
}

TEST_F(NetCredentialsTest, NoTraceHoldsThePasswordOrTheEncodedPair)
{
    {
        auto network = StartNetwork();
        ASSERT_TRUE(network->SetProxyAuth("ann", "secret", "Basic"));
        // The refused password differs from the saved one, but it too contains "secret", so the
        // search at the end would find it.
        EXPECT_FALSE(network->SetProxyAuth("ann", "secret2", "Digest"));
        StopNetwork(network);
    }
    {
        // The store refuses and the file cannot be written: both failures are traced.
        store->failing = true;
        // An ordinary file is named as the config home. No folder can be created below a file, so
        // the save fails whatever rights the test runs with.
        ASSERT_TRUE(QvWriteTestFile(home / "not-a-folder", ""));
        // Puts the variable back at the end of this block, so the next block uses the fixture's
        // settings path again.
        QvScopedVariables environment;
        environment.Set("XDG_CONFIG_HOME", (home / "not-a-folder").c_str());
        auto network = StartNetwork();
        // Neither half can be saved, yet the call answers true: the pair is accepted even when it
        // cannot be kept.
        ASSERT_TRUE(network->SetProxyAuth("ann", "secret3", "Basic"));
        StopNetwork(network);
        store->failing = false;
    }
    {
        // This start finds a password in the file and moves it to the store, a third path on which
        // one could slip into a trace.
        ASSERT_TRUE(WriteSettings(OlderFile("ann", "secret4")));
        auto network = StartNetwork();
        StopNetwork(network);
    }
    const std::string traced = traces.Text();
    // Without this check the search below would also pass if nothing had been traced.
    EXPECT_NE(traced.find("could not"), std::string::npos) << "the failures were traced: " << traced;
    // "secret" covers the numbered passwords too, as they begin with it. The others are the base64
    // forms of ann:secret, ann:secret3 and ann:secret4 without the closing padding, so they match
    // with or without it.
    for (const char* secret : {"secret", "YW5uOnNlY3JldA", "YW5uOnNlY3JldDM", "YW5uOnNlY3JldDQ"})
        EXPECT_EQ(traced.find(secret), std::string::npos) << secret << " in " << traced;
}

}  // namespace
