// The dialog unit and the message texts without a display: how a message
// box splits its text, four-character types from texts and icon file names,
// the creator code of a bundle, and the counted registration of a bundle's
// icons.
#include "PzDialog.h"
#include "QvBundle.h"
#include "QvFileDialogs.h"
#include "QvIconRegistry.h"
#include "QvMessageBox.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// --- Message splitting ------------------------------------------------------------------------------

struct SplitCase {
    // The generator at the end of the suite turns this into the last part of the test's name, so
    // it must be unique among the rows and hold letters and digits only.
    const char* name;
    const char* text;
    // The message stands first and the explanation second. A text without an explanation expects
    // an empty second string.
    QvMessageParts parts;
};

class MessageSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(MessageSplitTest, SplitsIntoMessageAndExplanation)
{
    EXPECT_EQ(QvSplitMessageText(GetParam().text), GetParam().parts);
}

// A "Reason:" decides the split wherever it stands: the explanation begins at that word, line ends
// just before it are cut, but a space stays, as in "Failed. ". If a tab comes earlier, it becomes
// a blank line inside the message, so "One\tTwo\n\nReason: bad" gives "One\n\nTwo" and "Reason:
// bad". Without a reason the first tab splits and a later one stays in the explanation.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageSplitTest,
    ::testing::Values(SplitCase{"Plain", "Done.", {"Done.", ""}},
                      SplitCase{"ReasonAfterBlankLine",
                                "Update failed.\n\nReason: (Code 80007201) x",
                                {"Update failed.", "Reason: (Code 80007201) x"}},
                      SplitCase{"TabWithoutReason", "First\tSecond\tThird", {"First", "Second\tThird"}},
                      SplitCase{"TabWithReason", "One\tTwo\n\nReason: bad", {"One\n\nTwo", "Reason: bad"}},
                      SplitCase{"ReasonAtStart", "Reason: bad", {"", "Reason: bad"}},
                      SplitCase{"ReasonAtOne", "\nReason: bad", {"", "Reason: bad"}},
                      SplitCase{"ReasonWithoutBlankLine", "Failed. Reason: bad", {"Failed. ", "Reason: bad"}},
                      SplitCase{"ReasonAfterOneLineEnd", "Failed.\r\nReason: bad", {"Failed.", "Reason: bad"}},
                      SplitCase{"NonAscii", "Gerät „Ölf“\tmit Ä", {"Gerät „Ölf“", "mit Ä"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// Unlike QvSplitMessageText, this split gives "Reason:" no meaning: without a tab the whole text
// stays the message, blank line included.
TEST(MessageSplitTest, AStandardAlertSplitsAtItsFirstTabOnly)
{
    EXPECT_EQ(QvSplitAlertText("Ask\tWhy\tthen"), (QvMessageParts{"Ask", "Why\tthen"}));
    EXPECT_EQ(QvSplitAlertText("Ask\n\nReason: x"), (QvMessageParts{"Ask\n\nReason: x", ""}));
}

// A plain TEST may share its name with the parameterised fixture above, because the rows run under
// the prefixed suite name Cases/MessageSplitTest.
TEST(MessageSplitTest, AlertKindsGiveTheirLooks)
{
    EXPECT_EQ(QvAlertStyleOfKind(kQvAlertQuestion), QvAlertStyle::kNote);
    EXPECT_EQ(QvAlertStyleOfKind(kQvAlertNote), QvAlertStyle::kNote);
    EXPECT_EQ(QvAlertStyleOfKind(kQvAlertCaution), QvAlertStyle::kCaution);
    EXPECT_EQ(QvAlertStyleOfKind(kQvAlertStop), QvAlertStyle::kCaution);
    // Kinds outside the four known ones, zero and negative numbers included, fall back to the
    // plain look.
    EXPECT_EQ(QvAlertStyleOfKind(0), QvAlertStyle::kPlain);
    EXPECT_EQ(QvAlertStyleOfKind(-5), QvAlertStyle::kPlain);
}

// --- Four-character types ---------------------------------------------------------------------------

struct TypeCase {
    const char* text;
    // The first character sits in the highest byte, so "AB" is 0x41 and 0x42 followed by two zero
    // bytes: 0x41420000.
    u32 type;
};

class StringToOSTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(StringToOSTypeTest, TakesTheFirstFourBytesPaddedWithZeroes)
{
    EXPECT_EQ(StringToOSType(GetParam().text), GetParam().type);
}

// A longer text is cut after four bytes, so "ABCDEF" equals "ABCD". A null pointer must be
// accepted and gives zero just as the empty text does.
INSTANTIATE_TEST_SUITE_P(Cases, StringToOSTypeTest,
                         ::testing::Values(TypeCase{"ABCD", QvFourCC("ABCD")}, TypeCase{"ABCDEF", QvFourCC("ABCD")},
                                           TypeCase{"AB", 0x41420000u}, TypeCase{"", 0u}, TypeCase{nullptr, 0u}));

TEST(IconTypeTest, AnUpperCaseFirstLetterGivesTheType)
{
    // The name is passed without its ending. Two long names with the same first four letters would
    // give the same type, as "Device" gives "Devi".
    EXPECT_EQ(QvIconRegistry::TypeOfFileName("Devc"), QvFourCC("Devc"));
    EXPECT_EQ(QvIconRegistry::TypeOfFileName("Device"), QvFourCC("Devi"));
    EXPECT_EQ(QvIconRegistry::TypeOfFileName("X"), 0x58000000u);
    // Zero stands for no type. Only an ASCII capital in front counts: a small letter, a digit and
    // the two-byte letter Ä (C3 84) are all turned down.
    EXPECT_EQ(QvIconRegistry::TypeOfFileName("devc"), 0u);
    EXPECT_EQ(QvIconRegistry::TypeOfFileName("1abc"), 0u);
    EXPECT_EQ(QvIconRegistry::TypeOfFileName("\xC3\x84x"), 0u);
    EXPECT_EQ(QvIconRegistry::TypeOfFileName(""), 0u);
}

TEST(IconTypeTest, SystemTypesNameThemeIcons)
{
    // These four types begin with a small letter, which TypeOfFileName refuses, so an icon file's
    // name cannot produce one of them.
    EXPECT_STREQ(QvIconRegistry::SystemIconName(QvFourCC("stop")), "dialog-error");
    EXPECT_STREQ(QvIconRegistry::SystemIconName(QvFourCC("caut")), "dialog-warning");
    EXPECT_STREQ(QvIconRegistry::SystemIconName(QvFourCC("note")), "dialog-information");
    EXPECT_STREQ(QvIconRegistry::SystemIconName(QvFourCC("ques")), "dialog-question");
    EXPECT_EQ(QvIconRegistry::SystemIconName(QvFourCC("Devc")), nullptr);
}

// --- The unit and the bundle's icons ----------------------------------------------------------------

// A bundle in a scratch folder with the given signature (none: no key) and
// icon files.
class TestBundle {
public:
    // A null signature leaves the key out, while "" writes the key with an empty value; the
    // creator code test needs both. The text goes into the XML unescaped, so it must not hold
    // characters such as & or <.
    explicit TestBundle(const char* signature)
    {
        const std::string contents = folder / "Test.app/Contents";
        // The folders have to exist before the next line, since an output stream creates a file
        // but no folder. Making the icons folder here also lets AddIcon and AddFile write at once.
        g_mkdir_with_parents((contents + "/Resources/icons").c_str(), 0700);
        std::ofstream plist(contents + "/Info.plist");
        plist << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleName</key><string>Test</string>";
        if (signature != nullptr)
            plist << "<key>CFBundleSignature</key><string>" << signature << "</string>";
        plist << "</dict></plist>";
    }

    void AddIcon(const std::string& fileName)
    {
        // The image has an alpha channel, 8 bits a sample and 4 by 4 pixels. The test with two
        // owners reads the width of 4 back, so change both together.
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
        gdk_pixbuf_fill(image, 0x336699FF);
        ASSERT_TRUE(gdk_pixbuf_save(image, IconPath(fileName).c_str(), "png", nullptr, nullptr));
        g_object_unref(image);
    }

    // The temporary stream closes at the end of the statement, so the bytes are written out before
    // a bundle is opened.
    void AddFile(const std::string& fileName, const std::string& bytes) { std::ofstream(IconPath(fileName)) << bytes; }

    // The caller owns the bundle and checks it for null. The tests declare the TestBundle first,
    // so the bundle is destroyed before the folder object it came from.
    std::unique_ptr<QvBundle> Open() const { return QvBundle::Open((folder / "Test.app").c_str()); }

private:
    std::string IconPath(const std::string& fileName) const
    {
        return folder / ("Test.app/Contents/Resources/icons/" + fileName);
    }

    QvTempFolder folder;
};

class DialogUnitTest : public ::testing::Test {
protected:
    // The user count belongs to the whole process. A test that stops at a failed ASSERT between
    // Init and Terminate would otherwise leave its count to the next test.
    void TearDown() override
    {
        while (PzDialog::GetUserCount() != 0)
            static_cast<void>(PzDialog::Terminate());
    }

    // The lookup uses the unit's current creator code, so it serves only while the unit is
    // initialised. After the first Terminate the test below names the code itself.
    static bool Registered(const char* type)
    {
        return QvIconRegistry::Instance().IsRegistered(PzDialog::GetCreatorCode(), StringToOSType(type));
    }
};

TEST_F(DialogUnitTest, IconsStayUntilTheLastTerminate)
{
    TestBundle files("ABCD");
    files.AddIcon("Devc.png");
    files.AddIcon("Wireless.png");
    files.AddIcon("lowr.png");
    files.AddFile("Brkn.png", "not an image");
    files.AddFile("Text.txt", "not an icon");
    const auto bundle = files.Open();
    ASSERT_NE(bundle, nullptr);
    // Only the address matters: it shows that the unit hands back the very context it was given.
    int context = 0;
    const QvControlFactory factory = [](GtkWidget*, void*) -> IQvDlgCtrl* { return nullptr; };

    ASSERT_EQ(PzDialog::Init(bundle.get(), factory, &context), kQvOK);
    // The second Init only raises the count. Its null arguments must not replace the bundle,
    // factory and context of the first, which the next lines check.
    ASSERT_EQ(PzDialog::Init(nullptr, nullptr, nullptr), kQvOK);
    EXPECT_EQ(PzDialog::GetBundle(), bundle.get());
    EXPECT_EQ(PzDialog::GetControlFactory(), factory);
    EXPECT_EQ(PzDialog::GetControlFactoryContext(), &context);
    EXPECT_EQ(PzDialog::GetCreatorCode(), QvFourCC("ABCD"));
    EXPECT_TRUE(Registered("Devc"));
    // "Wireless.png" is registered under its first four letters.
    EXPECT_TRUE(Registered("Wire"));
    // Each of these three fails for its own reason: "lowr" starts with a small letter, "Brkn" has
    // a fitting name but no readable image, and "Text" is neither a png by its ending nor an image
    // by its content.
    EXPECT_FALSE(Registered("lowr"));
    EXPECT_FALSE(Registered("Brkn"));
    EXPECT_FALSE(Registered("Text"));

    // The count falls from two to one, so the icons have to stay for the remaining user.
    ASSERT_EQ(PzDialog::Terminate(), kQvOK);
    EXPECT_TRUE(QvIconRegistry::Instance().IsRegistered(QvFourCC("ABCD"), QvFourCC("Devc")));
    // The count reaches zero here, and only now do the icons, the bundle and the factory go.
    ASSERT_EQ(PzDialog::Terminate(), kQvOK);
    EXPECT_FALSE(QvIconRegistry::Instance().IsRegistered(QvFourCC("ABCD"), QvFourCC("Devc")));
    EXPECT_FALSE(QvIconRegistry::Instance().IsRegistered(QvFourCC("ABCD"), QvFourCC("Wire")));
    EXPECT_EQ(PzDialog::GetBundle(), nullptr);
    EXPECT_EQ(PzDialog::GetControlFactory(), nullptr);
    // One Terminate too many still succeeds and leaves the unsigned count at zero instead of
    // wrapping round.
    ASSERT_EQ(PzDialog::Terminate(), kQvOK);
    EXPECT_EQ(PzDialog::GetUserCount(), 0u);
}

TEST_F(DialogUnitTest, CreatorCodeComesFromTheSignatureOrIsQuor)
{
    struct Case {
        const char* signature;
        u32 creator;
    };
    // "AB" is padded with zero bytes, but "TOOLONG" is refused outright and not cut to four
    // letters as StringToOSType would do. A missing or empty signature also gives the default
    // code.
    for (const Case& test :
         {Case{"ABCD", QvFourCC("ABCD")}, Case{nullptr, kQvDefaultCreatorCode}, Case{"", kQvDefaultCreatorCode},
          Case{"TOOLONG", kQvDefaultCreatorCode}, Case{"AB", 0x41420000u}}) {
        TestBundle files(test.signature);
        const auto bundle = files.Open();
        ASSERT_NE(bundle, nullptr);
        // The signature may be null here, which must not be streamed as a C string.
        EXPECT_EQ(QvCreatorCodeOf(bundle.get()), test.creator) << (test.signature ? test.signature : "(none)");
    }
    EXPECT_EQ(QvCreatorCodeOf(nullptr), kQvDefaultCreatorCode);
}

TEST_F(DialogUnitTest, TwoOwnersOfTheSameIconsUnregisterInBalance)
{
    // Without a signature the unit falls back to the default creator code, the same one the direct
    // registration below uses. Both owners therefore count on the same entry.
    TestBundle files(nullptr);
    files.AddIcon("Devc.png");
    const auto bundle = files.Open();
    ASSERT_NE(bundle, nullptr);
    QvIconRegistry& registry = QvIconRegistry::Instance();
    const std::vector<u32> byProgram = registry.RegisterBundleIcons(*bundle, kQvDefaultCreatorCode);
    ASSERT_EQ(byProgram, std::vector<u32>{QvFourCC("Devc")});
    // Init registers "Devc" a second time, so the entry now has two owners.
    ASSERT_EQ(PzDialog::Init(bundle.get(), nullptr, nullptr), kQvOK);

    // This gives back the program's own registration; the one made by Init keeps the icon alive.
    registry.Unregister(kQvDefaultCreatorCode, QvFourCC("Devc"));
    EXPECT_TRUE(registry.IsRegistered(kQvDefaultCreatorCode, QvFourCC("Devc")));
    // The caller owns the returned image and must release it. Asked for 32, the registry returns
    // the 4-pixel icon at its own width and does not enlarge it.
    GdkPixbuf* icon = registry.LoadIcon(kQvDefaultCreatorCode, QvFourCC("Devc"), 32);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(icon), 4);
    g_object_unref(icon);
    ASSERT_EQ(PzDialog::Terminate(), kQvOK);
    EXPECT_FALSE(registry.IsRegistered(kQvDefaultCreatorCode, QvFourCC("Devc")));
    EXPECT_EQ(registry.LoadIcon(kQvDefaultCreatorCode, QvFourCC("Devc"), 32), nullptr);
    // An unbalanced removal changes nothing.
    registry.Unregister(kQvDefaultCreatorCode, QvFourCC("Devc"));
}

// --- The folder a file dialog opens in -------------------------------------------------------------

TEST(FileDialogFolderTest, AQuotedExistingFolderElseTheDocumentsFolder)
{
    QvTempFolder folder;
    // Null asks for the fallback. Where that folder lies depends on the machine, so the test only
    // requires that it exists and compares the later results with it.
    const std::string fallback = QvFileDialogs::InitialFolder(nullptr);
    EXPECT_TRUE(g_file_test(fallback.c_str(), G_FILE_TEST_IS_DIR)) << fallback;
    EXPECT_EQ(QvFileDialogs::InitialFolder(folder.Path().c_str()), folder.Path());
    EXPECT_EQ(QvFileDialogs::InitialFolder(("\"" + folder.Path() + "\"").c_str()), folder.Path());
    // Quotes are taken off before the check, so an empty pair and a lone quote count as no folder.
    // A relative path is refused too.
    for (const char* unusable : {"", "\"\"", "\"", "relative/folder", "/no/such/folder", "\"/no/such\""})
        EXPECT_EQ(QvFileDialogs::InitialFolder(unusable), fallback) << unusable;
    std::ofstream(folder / "file") << "x";
    // The path exists but names a plain file, so existence alone is not enough.
    EXPECT_EQ(QvFileDialogs::InitialFolder((folder / "file").c_str()), fallback);
    // A folder whose name is not UTF-8, as a dialog hands it back, opens as it is.
    const std::string raw = folder / "Tones \xFF";
    ASSERT_EQ(g_mkdir_with_parents(raw.c_str(), 0700), 0);
    EXPECT_EQ(QvFileDialogs::InitialFolder(raw.c_str()), raw);
}

TEST(DialogUnitVersionTest, Is390)
{
    char text[QvVersion::kTextSize] = {};
    PzDialog::GetVersion().GetVersion(text, 4);
    EXPECT_STREQ(text, "3.90");
}

}  // namespace
