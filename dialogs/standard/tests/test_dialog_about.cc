// The About box: the bundle's texts, the version line and the credits.
#include "QvDialog_SimpleAbout.h"
#include "QvVersion.h"
#include "support/QvStandardDialogTest.h"

#include <string>

namespace {

class AboutDialogTest : public QvStandardDialogTest {};

// Turns a readable version text into the packed number that QvAboutVersionLine takes, so the table
// below can be written in texts.
u32 Packed(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version.GetVersion();
}

TEST(AboutVersionLine, CarriesTheBuildDateOnlyForAVersionWithALetter)
{
    // The letter decides: 2.03.10 gives one line, while 2.03.10z adds a space, a line break and
    // the date. Short forms are filled out, so 1.02b reads 1.02.0b and 0 reads 0.00.0.
    const struct {
        const char* version;
        const char* line;
    } cases[] = {
        {"2.03.10", "Version 2.03.10"},
        {"1.02b", "Version 1.02.0b \nNov  1 2018"},
        {"2.03.10z", "Version 2.03.10z \nNov  1 2018"},
        {"0", "Version 0.00.0"},
    };
    for (const auto& row : cases)
        EXPECT_STREQ(QvAboutVersionLine(Packed(row.version), "Nov  1 2018"), row.line) << row.version;
}

TEST_F(AboutDialogTest, ShowsTheBundlesTextsAndTheCredits)
{
    const char* credits = "Uses zlib.\nOur thanks.";
    QvDialog_SimpleAbout dialog("about", credits, nullptr);
    // These checks run while the box is up, so the click that ends it has to come last.
    const i32 result = RunModal(dialog, "SimpleAboutBox", [&](GtkWindow* window) {
        const auto label = [&](const char* id) {
            return std::string(gtk_label_get_text(GTK_LABEL(driver->FindControl(window, id))));
        };
        EXPECT_STREQ(gtk_window_get_title(window), "About Quorvel Tandrel");
        EXPECT_EQ(label("XSAB.1"), "Quorvel Tandrel");
        // Searching backwards from position 0 can match only at the start, so the test does not
        // depend on the current version number.
        EXPECT_EQ(label("XSAB.2").rfind("Version ", 0), 0u);
        EXPECT_NE(label("XSAB.3").find("Quorvel"), std::string::npos);
        EXPECT_EQ(label("XSAB.4"), "Quorvel");
        // The wrappers borrow the window's widgets and are detached again before the click closes
        // it.
        QvDlgCtrl_Edit text;
        text.Attach(driver->FindControl(window, "XSAB.5"));
        QvStringEx shown;
        EXPECT_EQ(text.GetText(shown), kQvOK);
        EXPECT_STREQ(shown, credits);
        text.Detach();
        QvDlgCtrl_StaticImage image;
        image.Attach(driver->FindControl(window, "XSAB.6"));
        i32 width = 0;
        i32 height = 0;
        EXPECT_EQ(image.GetImageSize(width, height), kQvOK);
        EXPECT_EQ(width, 128);
        EXPECT_EQ(height, 128);
        image.Detach();
        driver->SaveScreenshot(window, "SimpleAboutBox");
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "XSAB.7")));
    });
    EXPECT_EQ(result, kQvDlgResultOK);
}

}  // namespace
