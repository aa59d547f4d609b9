// Bundle information: the values of a bundle's Info.plist, the defaults for
// damaged lists and values of other kinds, and module paths.
#include "QvBundle.h"
#include "QvSystemUtils.h"
#include "QvVersion.h"

#include "QvTempFolder.h"
#include "support/QvSystemChecks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

namespace {

namespace fs = std::filesystem;

// --- Bundle information --------------------------------------------------------------------------------

class BundleInfoTest : public ::testing::Test {
protected:
    // A bundle whose Info.plist holds text.
    std::unique_ptr<QvBundle> BundleWith(const std::string& text)
    {
        const std::string folder = scratch / ("Case" + std::to_string(count++) + ".app");
        fs::create_directories(folder + "/Contents");
        EXPECT_TRUE(QvWriteTestFile(folder + "/Contents/Info.plist", text));
        return QvBundle::Open(folder.c_str());
    }

    std::unique_ptr<QvBundle> BundleWithFixture(const char* name)
    {
        return BundleWith(QvReadTestFile(kData + "/plist/" + name).value_or(""));
    }

    QvTempFolder scratch;
    int count = 0;
};

TEST_F(BundleInfoTest, ReadsTheValuesOfAnInfoList)
{
    const std::unique_ptr<QvBundle> bundle = BundleWithFixture("Good.plist");
    ASSERT_TRUE(bundle);
    const std::pair<int, const char*> texts[] = {
        {0, "Quorvel Keyward"},
        {1, "\xC2\xA9 2009 Quorvel. All rights reserved."},
        {2, "Quorvel"},
        {3, "invalid.quorvel.keyward"},
        {4, ""},
        {-1, ""},
    };
    for (const auto& [kind, text] : texts)
        EXPECT_EQ(Text(QvSystemUtils::GetModuleInfoString(bundle.get(), kind)), text) << kind;
    EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 0), 4117u);
    EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 1), QvFourCC("QvKw"));
    EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 2), 0u);
    QvVersion version;
    version.SetVersionNum(2, 1, 0, 0, 'b');
    EXPECT_EQ(QvSystemUtils::GetModuleVersion(bundle.get()), version.GetVersion());
}

TEST_F(BundleInfoTest, ADamagedOrMissingListGivesTheDefaults)
{
    std::unique_ptr<QvBundle> bundles[] = {
        BundleWithFixture("Damaged.plist"),
        BundleWith(""),
        BundleWith("<plist><dict><key>CFBundleName</key></dict></plist>"),
        QvBundle::Open(scratch.Path().c_str()),  // no Contents/Info.plist at all
    };
    for (const std::unique_ptr<QvBundle>& bundle : bundles) {
        ASSERT_TRUE(bundle);
        EXPECT_FALSE(bundle->GetInfo().IsValid());
        for (int kind = 0; kind < 4; ++kind)
            EXPECT_EQ(Text(QvSystemUtils::GetModuleInfoString(bundle.get(), kind)), "");
        EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 0), 0u);
        EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), 1), QvFourCC("QUOR"));
        EXPECT_EQ(QvSystemUtils::GetModuleVersion(bundle.get()), 0u);
    }
    EXPECT_EQ(Text(QvSystemUtils::GetModuleInfoString(nullptr, 0)), "");
    EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(nullptr, 1), 0u);
    EXPECT_EQ(QvSystemUtils::GetModuleVersion(nullptr), 0u);
}

TEST_F(BundleInfoTest, KeepsOnlyTheListsOfTheExpectedShape)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"<plist><dict/></plist>", true},
        {"<plist version=\"1.0\"><dict><key>a</key><string>b</string><key>c</key><true/></dict></plist>", true},
        {"<plist><dict><key>a</key><dict><key>b</key><string>c</string></dict></dict></plist>", true},
        {"<dict><key>a</key><string>b</string></dict>", false},
        {"<plist/>", false},
        {"<plist><array/></plist>", false},
        {"<plist><dict/><dict/></plist>", false},
        {"<plist><dict><key>a</key></dict></plist>", false},
        {"<plist><dict><string>b</string><key>a</key></dict></plist>", false},
        {"<plist><dict><key>a<b/></key><string>b</string></dict></plist>", false},
        {"<plist><dict><key>a</key><string>b</string></dict>", false},
        {"plain text", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QvBundleInfo::Parse(c.text, std::strlen(c.text)).IsValid(), c.valid) << c.text;
}

TEST_F(BundleInfoTest, ValuesOfOtherKindsGiveTheDefaults)
{
    struct Case {
        std::string entries;
        int kind;  // of GetModuleInfoInt
        u32 expected;
    };
    const Case numbers[] = {
        {"<key>QvAppID</key><integer>4294967295</integer>", 0, 0xFFFFFFFFu},
        {"<key>QvAppID</key><integer> 17 </integer>", 0, 17},
        {"<key>QvAppID</key><integer>4294967296</integer>", 0, 0},
        {"<key>QvAppID</key><integer>-1</integer>", 0, 0},
        {"<key>QvAppID</key><integer>12x</integer>", 0, 0},
        {"<key>QvAppID</key><integer>99999999999999999999</integer>", 0, 0},
        {"<key>QvAppID</key><string>4117</string>", 0, 0},
        {"<key>QvAppID</key><integer>5</integer><key>QvAppID</key><integer>6</integer>", 0, 5},
        {"<key>CFBundleSignature</key><string>Q !~</string>", 1, QvFourCC("Q !~")},
        {"<key>CFBundleSignature</key><string>Qv</string>", 1, QvFourCC("QUOR")},
        {"<key>CFBundleSignature</key><string>QvKwX</string>", 1, QvFourCC("QUOR")},
        {"<key>CFBundleSignature</key><string>Qv\xC3\xA9</string>", 1, QvFourCC("QUOR")},
        {"<key>CFBundleSignature</key><integer>1234</integer>", 1, QvFourCC("QUOR")},
    };
    for (const Case& c : numbers) {
        const std::unique_ptr<QvBundle> bundle = BundleWith(Plist(c.entries));
        ASSERT_TRUE(bundle);
        EXPECT_EQ(QvSystemUtils::GetModuleInfoInt(bundle.get(), c.kind), c.expected) << c.entries;
    }

    const std::pair<std::string, const char*> names[] = {
        {"<key>CFBundleName</key><integer>5</integer>", ""},
        {"<key>CFBundleName</key><true/>", ""},
        {"<key>CFBundleName</key><array><string>a</string></array>", ""},
        {"<key>CFBundleName</key><string>First</string><key>CFBundleName</key><string>Second</string>", "First"},
    };
    for (const auto& [entries, expected] : names) {
        const std::unique_ptr<QvBundle> bundle = BundleWith(Plist(entries));
        EXPECT_EQ(Text(QvSystemUtils::GetModuleInfoString(bundle.get(), 0)), expected) << entries;
    }

    QvVersion version390;
    version390.SetVersionNum(3, 9, 0, 0, 0);
    const std::string longest = "3.90-" + std::string(250, 'x');  // 255 bytes
    QvVersion versionOfLongest;
    versionOfLongest.SetVersionNum(longest.c_str());
    ASSERT_NE(versionOfLongest.GetVersion(), 0u);
    const std::pair<std::string, u32> versions[] = {
        {"<string>3.90</string>", version390.GetVersion()},
        {"<string>" + longest + "</string>", versionOfLongest.GetVersion()},
        {"<string>" + longest + "x</string>", 0},
        {"<string>3.90\xC3\xA9</string>", 0},
        {"<integer>3</integer>", 0},
    };
    for (const auto& [value, expected] : versions) {
        const std::unique_ptr<QvBundle> bundle = BundleWith(Plist("<key>CFBundleShortVersionString</key>" + value));
        EXPECT_EQ(QvSystemUtils::GetModuleVersion(bundle.get()), expected) << value;
    }
}

TEST_F(BundleInfoTest, ModulePaths)
{
    EXPECT_EQ(QvBundle::Main(), nullptr);  // the test program is not in a bundle
    EXPECT_EQ(Text(QvSystemUtils::GetModulePath(nullptr)), "");

    const std::string folder = scratch / "Some.app";
    fs::create_directory(folder);
    const std::unique_ptr<QvBundle> bundle = QvBundle::Open((folder + "//").c_str());
    ASSERT_TRUE(bundle);
    EXPECT_EQ(Text(QvSystemUtils::GetModulePath(bundle.get())), folder);

    std::string deep = scratch.Path();
    while (deep.size() <= 1023)
        deep += "/" + std::string(200, 'f');
    fs::create_directories(deep);
    const std::unique_ptr<QvBundle> deepBundle = QvBundle::Open(deep.c_str());
    ASSERT_TRUE(deepBundle);
    EXPECT_EQ(Text(QvSystemUtils::GetModulePath(deepBundle.get())), "");

    EXPECT_EQ(QvBundle::Open((scratch / "missing.app").c_str()), nullptr);
    ASSERT_TRUE(QvWriteTestFile(scratch / "File.app", ""));
    EXPECT_EQ(QvBundle::Open((scratch / "File.app").c_str()), nullptr);
}

TEST(BundleOfExecutable, IsTheAppFolderThreeLevelsUp)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/q/lib/quorvel/Quorvel Tandrel.app/Contents/MacOS/Quorvel Tandrel", "/opt/q/lib/quorvel/Quorvel Tandrel.app"},
        {"/X.app/Contents/MacOS/x", "/X.app"},
        {"/opt/q/bin/tandrel", ""},
        {"/opt/q/Tandrel/Contents/MacOS/x", ""},
        {"/opt/q/.app/Contents/MacOS/x", ""},
        {"/opt/q/T.app/Contents/MacOS/", ""},
        {"/opt/q/T.app/Contents/Resources/x", ""},
        {"/opt/q/T.app/MacOS/x", ""},
        {"", ""},
    };
    for (const auto& [executable, folder] : cases)
        EXPECT_EQ(QvBundle::FolderOfExecutable(executable), folder) << executable;
}

}  // namespace
