// Installed-software detection over fixture pseudo-bundles: the version text
// parser, the folder scan by bundle name, the per-title folder, the title
// table's lookups by bundle identifier and its mapped title, the updater's
// own title, and damaged or hostile bundles.
#include "QvInstalledSoftware.h"
#include "QvInstalledTitles.h"
#include "QvVersion.h"

#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "support/QvTndrAppTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

u32 Packed(u8 major, u8 minor, u8 sub, u8 build, char letter)
{
    QvVersion version;
    version.SetVersionNum(major, minor, sub, build, letter);
    return version.GetVersion();
}

u32 PackedText(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version.GetVersion();
}

struct ParseCase {
    const char* text;
    u32 expected;
};

class ParseVersionTextTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseVersionTextTest, PacksMajorMinorSubLetterAndBuild)
{
    u32 version = 0xDEADBEEF;
    ParseVersionText(GetParam().text, version);
    EXPECT_EQ(version, GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseVersionTextTest,
    ::testing::Values(ParseCase{"4.1.2b3", Packed(4, 1, 2, 3, 'b')}, ParseCase{"2.5.1", Packed(2, 5, 1, 0, 0)},
                      ParseCase{"3.0.1d", Packed(3, 0, 1, 0, 'd')}, ParseCase{"7.2", Packed(7, 2, 0, 0, 0)},
                      ParseCase{"7", Packed(7, 0, 0, 0, 0)},
                      // "4.1.2" and "4.12" pack the same.
                      ParseCase{"4.1.2", PackedText("4.12")},
                      // Letters after the first are skipped; an upper-case one is kept lower-case.
                      ParseCase{"1.2.3abc45", Packed(1, 2, 3, 45, 'a')}, ParseCase{"1.2.3B7", Packed(1, 2, 3, 7, 'b')},
                      // Only 15 characters of the rest count: the build 7 is cut off.
                      ParseCase{"1.2.3abcdefghijklmn7", Packed(1, 2, 3, 0, 'a')},
                      ParseCase{"1.2.3 b4", Packed(1, 2, 3, 0, 0)}, ParseCase{"", 0u}, ParseCase{"beta", 0u},
                      ParseCase{nullptr, 0u},
                      // Too wide for their fields: unknown rather than wrong.
                      ParseCase{"3.17.1", 0u}, ParseCase{"3.1.16", 0u}, ParseCase{"300.1.1", 0u},
                      ParseCase{"1.1.1b256", 0u}, ParseCase{"-1.2.3", 0u}, ParseCase{"99999999999999999999999.1.1", 0u},
                      ParseCase{"1.1.1b99999999999999", 0u},
                      // The largest that fit.
                      ParseCase{"255.15.15z255", Packed(255, 15, 15, 255, 'z')}));

TEST(InstalledTitlesTest, TheAccountWindowIsLookedUpAsKeyward)
{
    const QvInstalledTitle* keyward = FindInstalledTitle("Quorvel Keyward");
    ASSERT_NE(keyward, nullptr);
    EXPECT_STREQ(keyward->identifiers[0], "com.quorvel.keyward");
    EXPECT_STREQ(keyward->identifiers[1], "com.quorvel.QvKeyward");
    EXPECT_STREQ(keyward->versionKey, "CFBundleShortVersionString");
    const QvInstalledTitle* mapped = FindInstalledTitle("Quorvel Account Window");
    ASSERT_NE(mapped, nullptr);
    EXPECT_STREQ(mapped->lookUpAs, "Quorvel Keyward");
    EXPECT_EQ(FindInstalledTitle("quorvel keyward"), nullptr);
}

// GetInstalledVersion with the maker's folder set to a fixture or a
// temporary folder.
class InstalledSoftwareTest : public ::testing::Test {
protected:
    void UseFolder(const std::string& folder) { variables.Set("QUORVEL_APPLICATIONS_DIR", folder.c_str()); }
    void UseFixture(const char* name) { UseFolder(std::string(QV_INSTALLED_DATA_DIR) + "/" + name); }

    // A pseudo-bundle at folder with the given Info.plist text.
    static void WriteBundle(const std::string& folder, const std::string& dictEntries)
    {
        fs::create_directories(folder + "/Contents");
        std::ofstream(folder + "/Contents/Info.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            << dictEntries << "</dict>\n</plist>\n";
    }

    static std::string StringEntry(const char* key, const std::string& value)
    {
        return std::string("<key>") + key + "</key><string>" + value + "</string>\n";
    }

    QvScopedVariables variables;
};

struct LookupCase {
    const char* fixture;
    const char* title;
    bool found;
    u32 version;
};

class InstalledLookupTest : public InstalledSoftwareTest, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(InstalledLookupTest, AnswersFoundAndVersion)
{
    UseFixture(GetParam().fixture);
    u32 version = 0xDEADBEEF;
    EXPECT_EQ(GetInstalledVersion(GetParam().title, version), GetParam().found);
    EXPECT_EQ(version, GetParam().version);
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, InstalledLookupTest,
    ::testing::Values(
        // By CFBundleName in the maker's folder, the version by SetVersionNum.
        LookupCase{"maker", "Quorvel Tone Room", true, PackedText("2.0.3")},
        // Installed without a version.
        LookupCase{"maker", "Quorvel Looper", true, 0u},
        // Letter case counts.
        LookupCase{"maker", "quorvel tone room", false, 0u}, LookupCase{"maker", "Quorvel Tone", false, 0u},
        // Not in the maker's folder, but in the per-title folder.
        LookupCase{"maker", "Quorvel Stage", true, PackedText("1.5.2")},
        LookupCase{"stage-only", "Quorvel Stage", true, PackedText("1.5.2")},
        LookupCase{"maker", "Quorvel Damaged", false, 0u}, LookupCase{"no-such-folder", "Quorvel Stage", false, 0u},
        LookupCase{"maker", "", false, 0u},
        // The title table: the first identifier wins over the second, which
        // comes first in path order; then the second alone; the older title.
        LookupCase{"keyward-first", "Quorvel Keyward", true, Packed(4, 1, 2, 3, 'b')},
        LookupCase{"keyward-second", "Quorvel Keyward", true, Packed(3, 0, 1, 0, 'd')},
        LookupCase{"keyward-second", "Quorvel Account Window", true, Packed(3, 0, 1, 0, 'd')},
        LookupCase{"maker", "Quorvel Keyward", false, 0u},
        LookupCase{"keyward-damaged", "Quorvel Keyward", false, 0u}));

TEST_F(InstalledSoftwareTest, ATableRowsBundleWithoutItsKeyOrWithAnUnreadableValue)
{
    QvTempFolder maker;
    WriteBundle(maker / "NoKey.app", StringEntry("CFBundleIdentifier", "com.quorvel.keyward"));
    UseFolder(maker.Path());
    u32 version = 1;
    EXPECT_FALSE(GetInstalledVersion("Quorvel Keyward", version));
    EXPECT_EQ(version, 0u);

    // A number where a text belongs, a text over 31 bytes, a text that is
    // not ASCII: installed, version unknown.
    for (const std::string& value : {std::string("<key>CFBundleShortVersionString</key><integer>4</integer>\n"),
                                     StringEntry("CFBundleShortVersionString", "1.2.3" + std::string(27, 'x')),
                                     StringEntry("CFBundleShortVersionString", "1.2.3\xC3\xA9")}) {
        fs::remove_all(maker / "NoKey.app");
        WriteBundle(maker / "NoKey.app", StringEntry("CFBundleIdentifier", "com.quorvel.keyward") + value);
        version = 1;
        EXPECT_TRUE(GetInstalledVersion("Quorvel Keyward", version)) << value;
        EXPECT_EQ(version, 0u) << value;
    }
    // 31 bytes are read.
    fs::remove_all(maker / "NoKey.app");
    WriteBundle(maker / "NoKey.app", StringEntry("CFBundleIdentifier", "com.quorvel.keyward") +
                                         StringEntry("CFBundleShortVersionString", "1.2.3" + std::string(26, ' ')));
    EXPECT_TRUE(GetInstalledVersion("Quorvel Keyward", version));
    EXPECT_EQ(version, Packed(1, 2, 3, 0, 0));
}

TEST_F(InstalledSoftwareTest, SymbolicLinksAreNotFollowed)
{
    QvTempFolder root;
    WriteBundle(root / "elsewhere/Keyward.app", StringEntry("CFBundleIdentifier", "com.quorvel.keyward") +
                                                    StringEntry("CFBundleShortVersionString", "1.0.0"));
    WriteBundle(root / "elsewhere/Tone.app",
                StringEntry("CFBundleName", "Quorvel Tone Room") + StringEntry("CFBundleVersion", "1.0.0"));
    fs::create_directories(root / "maker/Group");
    fs::create_directory_symlink(root / "elsewhere/Keyward.app", root / "maker/Keyward.app");
    fs::create_directory_symlink(root / "elsewhere", root / "maker/Linked");
    fs::create_directory_symlink(root / "elsewhere/Tone.app", root / "maker/Tone.app");
    fs::create_directory_symlink(root / "elsewhere/Keyward.app", root / "maker/Group/Keyward.app");
    // A per-title folder that is a link into another tree.
    fs::create_directory_symlink(root / "elsewhere", root / "maker/Quorvel Tone Room");
    UseFolder(root / "maker");

    u32 version = 1;
    EXPECT_FALSE(GetInstalledVersion("Quorvel Keyward", version));
    EXPECT_FALSE(GetInstalledVersion("Quorvel Tone Room", version));
    EXPECT_EQ(version, 0u);
}

TEST_F(InstalledSoftwareTest, ATitleNamesAFolderInsideTheMakersFolderOnly)
{
    QvTempFolder root;
    fs::create_directories(root / "maker");
    WriteBundle(root / "outside/App.app", StringEntry("CFBundleName", "../outside"));
    UseFolder(root / "maker");
    u32 version = 1;
    EXPECT_FALSE(GetInstalledVersion("../outside", version));
    EXPECT_FALSE(GetInstalledVersion("..", version));
}

TEST_F(InstalledSoftwareTest, BundleFolderNamesOfAnyBytesAndNamesOverTheBound)
{
    QvTempFolder maker;
    WriteBundle(maker / "\x01\xFF odd name.app",
                StringEntry("CFBundleName", "Quorvel Odd") + StringEntry("CFBundleVersion", "2.1"));
    const std::string longName = "Quorvel " + std::string(247, 'L');
    WriteBundle(maker / "Long.app", StringEntry("CFBundleName", longName));
    WriteBundle(maker / "Longer.app", StringEntry("CFBundleName", longName + "L"));
    UseFolder(maker.Path());
    u32 version = 0;
    EXPECT_TRUE(GetInstalledVersion("Quorvel Odd", version));
    EXPECT_EQ(version, PackedText("2.1"));
    ASSERT_EQ(longName.size(), 255u);
    EXPECT_TRUE(GetInstalledVersion(longName.c_str(), version));
    EXPECT_FALSE(GetInstalledVersion((longName + "L").c_str(), version));
}

// The maker's folder path must fit 255 bytes; its own length decides.
TEST_F(InstalledSoftwareTest, AMakersFolderPathOf256BytesIsRefused)
{
    for (const auto& [length, found] : {std::pair<size_t, bool>{255, true}, {256, false}}) {
        QvTempFolder root;
        // Segments of at most 100 bytes, each with its "/".
        std::string folder = root.Path();
        while (folder.size() < length) {
            const size_t left = length - folder.size();
            folder += "/" + std::string(left <= 101 ? left - 1 : std::min<size_t>(100, left - 3), 'd');
        }
        ASSERT_EQ(folder.size(), length);
        WriteBundle(folder + "/Deep.app", StringEntry("CFBundleName", "Quorvel Deep"));
        UseFolder(folder);
        u32 version = 1;
        EXPECT_EQ(GetInstalledVersion("Quorvel Deep", version), found) << length;
    }
}

// CFBundleVersion is read up to 255 bytes; a longer one leaves the version
// unknown, and an Info.plist over 1 MiB is not read at all.
TEST_F(InstalledSoftwareTest, VersionAndInfoFileBounds)
{
    QvTempFolder maker;
    UseFolder(maker.Path());
    const std::string version255 = "1.2.3" + std::string(250, 'x');
    ASSERT_NE(PackedText(version255.c_str()), 0u);
    struct Case {
        std::string entries;
        bool found;
        u32 version;
    };
    const Case cases[] = {
        {StringEntry("CFBundleVersion", version255), true, PackedText(version255.c_str())},
        {StringEntry("CFBundleVersion", version255 + "x"), true, 0u},
        {StringEntry("CFBundleVersion", "1.2.3") + StringEntry("Padding", std::string(1000, 'p')), true,
         PackedText("1.2.3")},
        {StringEntry("CFBundleVersion", "1.2.3") + StringEntry("Padding", std::string(size_t{1} << 20, 'p')), false,
         0u},
    };
    for (const Case& c : cases) {
        fs::remove_all(maker / "Big.app");
        WriteBundle(maker / "Big.app", StringEntry("CFBundleName", "Quorvel Big") + c.entries);
        u32 version = 1;
        EXPECT_EQ(GetInstalledVersion("Quorvel Big", version), c.found) << c.entries.size();
        EXPECT_EQ(version, c.version) << c.entries.size();
    }
}

TEST_F(InstalledSoftwareTest, FindBundleVersionByNameTakesTheFirstEqualName)
{
    QvTempFolder folder;
    WriteBundle(folder / "A.app", StringEntry("CFBundleName", "Twin") + StringEntry("CFBundleVersion", "1.0.0"));
    WriteBundle(folder / "B.app", StringEntry("CFBundleName", "Twin") + StringEntry("CFBundleVersion", "2.0.0"));
    std::vector<std::unique_ptr<QvBundle>> bundles;
    bundles.push_back(QvBundle::Open((folder / "B.app").c_str()));
    bundles.push_back(QvBundle::Open((folder / "A.app").c_str()));
    u32 version = 0;
    EXPECT_TRUE(FindBundleVersionByName(bundles, "Twin", version));
    EXPECT_EQ(version, PackedText("2.0.0"));
    version = 1;
    EXPECT_FALSE(FindBundleVersionByName(bundles, "twin", version));
    EXPECT_EQ(version, 0u);
}

// The updater's own title: the running program's version, whatever the disk
// holds (the fixture's maker folder has a "Quorvel Tandrel" of 9.9.9).
class InstalledOwnTitleTest : public QvTndrAppTest {};

TEST_F(InstalledOwnTitleTest, TheUpdatersOwnTitleIsAnsweredByTheRunningProgram)
{
    QvScopedVariables variables("QUORVEL_APPLICATIONS_DIR", std::string(QV_INSTALLED_DATA_DIR) + "/maker");
    app.FailAfterStep(5, kQvErrCancelled);  // the step that reads the bundle
    ASSERT_EQ(StartUp(app), kQvErrCancelled);
    ASSERT_NE(app.GetVersion(), 0u);
    u32 version = 0;
    EXPECT_TRUE(GetInstalledVersion(kQvTandrelTitle, version));
    EXPECT_EQ(version, app.GetVersion());

    // Even with no maker's folder at all.
    variables.Set("QUORVEL_APPLICATIONS_DIR", "/nonexistent/quorvel");
    EXPECT_TRUE(GetInstalledVersion(kQvTandrelTitle, version));
    EXPECT_EQ(version, app.GetVersion());
}

}  // namespace
