// The splash: its status line and progress, and its layout with and
// without its picture.
#include "QvDialog_Splash.h"
#include "QvPaneLayout.h"
#include "support/QvStandardDialogTest.h"

#include <string>

namespace {

class SplashDialogTest : public QvStandardDialogTest {
protected:
    // Opens the splash and waits until it is mapped, so that sizes and screenshots are taken from
    // a window that is really up.
    void Show(QvDialog_Splash& splash)
    {
        ASSERT_EQ(splash.DoModeless(true), kQvOK);
        ASSERT_TRUE(driver->WaitUntil([&splash] { return gtk_widget_get_mapped(GTK_WIDGET(splash.GetWndRef())); }));
    }

    // GTK keeps the progress as a fraction from 0.0 to 1.0, so 55 percent reads as 0.55.
    static double Fraction(const QvDialog_Splash& splash)
    {
        return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(splash.GetControl(QvDialog_Splash::kProgress)));
    }
};

TEST_F(SplashDialogTest, SetStatusShowsTheTextAndThePercentage)
{
    QvDialog_Splash splash("Quorvel Tandrel", "Quorvel Tandrel\n1.00\nAll rights reserved.", 0xFFFFFF, "SplashMac",
                           nullptr);
    Show(splash);
    // The splash is opened by DoModeless, so its caller goes on running, yet the window is marked
    // modal to hold input back from the program's other windows.
    EXPECT_TRUE(gtk_window_get_modal(splash.GetWndRef()));
    EXPECT_EQ(Fraction(splash), 0.0);
    // A percentage of -1 changes the text alone, so the bar stays at 0.10. The third text ends in
    // a byte that is not valid UTF-8, which must not stop the status from showing.
    const struct {
        const char* text;
        i32 percent;
        double fraction;
    } steps[] = {
        {"Reading the preferences...", 10, 0.10},
        {"Still reading", -1, 0.10},
        {"Checking for updates \xff", 55, 0.55},
        {"Done.", 100, 1.0},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.text);
        splash.SetStatus(step.text, step.percent);
        EXPECT_DOUBLE_EQ(Fraction(splash), step.fraction);
        EXPECT_TRUE(gtk_widget_get_visible(splash.GetControl(QvDialog_Splash::kStatus)));
    }
    EXPECT_STREQ(splash.GetStatus(), "Done.");
    driver->SaveScreenshot(splash.GetWndRef(), "Splash-status");
    splash.EndDlg(kQvDlgResultOK);
    // Ending the splash has to release the other windows: either its window is gone or it is no
    // longer modal.
    EXPECT_TRUE(splash.GetWndRef() == nullptr || !gtk_window_get_modal(splash.GetWndRef()));
}

TEST_F(SplashDialogTest, FitsTheWindowToItsPicture)
{
    QvDialog_Splash splash("Quorvel Tandrel", "A message", 0xFFFFFF, "SplashMac", nullptr);
    Show(splash);
    EXPECT_EQ(splash.GetImageWidth(), 480);
    EXPECT_EQ(splash.GetImageHeight(), 300);
    // The child is measured rather than the window, which leaves decorations out of the comparison
    // with the picture's 480 by 300.
    GtkWidget* content = gtk_bin_get_child(GTK_BIN(splash.GetWndRef()));
    EXPECT_EQ(gtk_widget_get_allocated_width(content), 480);
    EXPECT_EQ(gtk_widget_get_allocated_height(content), 300);
    // The message pane keeps its bottom edge and is as tall as its text.
    const QvFixedPlace message = QvGetFixedPlace(splash.GetControl(QvDialog_Splash::kMessage));
    // The file puts the pane at y 140 with a height of 80, so its bottom edge is 220. A text 20
    // pixels tall would therefore move the pane to y 200.
    EXPECT_EQ(message.y + message.height, 140 + 80);
    EXPECT_GT(message.height, 0);
    EXPECT_LT(message.height, 80);
    splash.SetStatus("Starting...", 5);
    driver->SaveScreenshot(splash.GetWndRef(), "Splash-picture");
    splash.EndDlg(kQvDlgResultOK);
}

TEST_F(SplashDialogTest, WithoutItsPictureKeepsTheFilesLayout)
{
    QvDialog_Splash splash("Quorvel Tandrel", "A message", 0xFFFFFF, "NoSuchPicture", nullptr);
    Show(splash);
    // A width of 0 tells that no picture was loaded.
    EXPECT_EQ(splash.GetImageWidth(), 0);
    // Places are x, y, width and height from the interface file. The message pane keeps its full
    // 80 here, unlike with a picture. The centred control's middle is 208 + 32 = 240, the same as
    // the message pane's 20 + 220.
    const struct {
        u32 id;
        QvFixedPlace place;
    } controls[] = {
        {QvDialog_Splash::kCentred, {208, 40, 64, 64}},
        {QvDialog_Splash::kMessage, {20, 140, 440, 80}},
        {QvDialog_Splash::kStatus, {20, 236, 440, 20}},
        {QvDialog_Splash::kProgress, {20, 264, 440, 8}},
    };
    for (const auto& control : controls) {
        const QvFixedPlace place = QvGetFixedPlace(splash.GetControl(control.id));
        EXPECT_EQ(place.x, control.place.x) << control.id;
        EXPECT_EQ(place.y, control.place.y) << control.id;
        EXPECT_EQ(place.width, control.place.width) << control.id;
        EXPECT_EQ(place.height, control.place.height) << control.id;
    }
    splash.SetStatus("No picture", 50);
    driver->SaveScreenshot(splash.GetWndRef(), "Splash-nopicture");
    splash.EndDlg(kQvDlgResultOK);
}

TEST_F(SplashDialogTest, CancelOnlyRecordsTheRequest)
{
    QvDialog_Splash splash("Quorvel Tandrel", "A message", 0xFFFFFF, "SplashMac", nullptr);
    EXPECT_FALSE(splash.IsCancelRequested());
    // The splash was never shown, so the request must be recorded without a window; the caller
    // learns of it by asking IsCancelRequested.
    EXPECT_TRUE(splash.OnCancel());
    EXPECT_TRUE(splash.IsCancelRequested());
}

}  // namespace
