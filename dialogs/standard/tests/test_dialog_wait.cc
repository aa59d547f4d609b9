// The wait window: its text, the one recorded window, and no modal run.
#include "QvDialog_Wait.h"
#include "support/QvStandardDialogTest.h"

#include <string>

namespace {

class WaitDialogTest : public QvStandardDialogTest {
protected:
    // Returned as a std::string copy, because GTK owns the label's text and a later SetText may
    // replace it.
    std::string LabelText(const QvDialog_Wait& dialog) const
    {
        return gtk_label_get_text(GTK_LABEL(Control(dialog, QvDialog_Wait::kText)));
    }

    // Waits until the window is mapped, since a screenshot needs it on screen. A failed ASSERT
    // here returns only from this helper, so the calling test still runs its remaining checks.
    void Show(QvDialog_Wait& dialog)
    {
        ASSERT_EQ(dialog.DoModeless(false), kQvOK);
        ASSERT_TRUE(driver->WaitUntil([&dialog] { return gtk_widget_get_mapped(GTK_WIDGET(dialog.GetWndRef())); }));
    }
};

TEST_F(WaitDialogTest, ShowsItsTextWithoutTitleAndFollowsSetText)
{
    QvDialog_Wait dialog("Logging in to your account...", nullptr);
    Show(dialog);
    // The first window shown becomes the recorded one, and its title is blank.
    EXPECT_EQ(QvDialog_Wait::Recorded(), &dialog);
    EXPECT_STREQ(gtk_window_get_title(dialog.GetWndRef()), "");
    EXPECT_EQ(LabelText(dialog), "Logging in to your account...");
    driver->SaveScreenshot(dialog.GetWndRef(), "Wait-text");

    // The byte 0xFF can never occur in UTF-8, so the label is expected to show U+FFFD in its
    // place, encoded as EF BF BD, with the text around it kept.
    dialog.SetText("Connecting to the device\xff...");
    EXPECT_EQ(LabelText(dialog), "Connecting to the device\xef\xbf\xbd...");
    EXPECT_TRUE(gtk_widget_get_visible(Control(dialog, QvDialog_Wait::kText)));
    dialog.EndDlg(kQvDlgResultOK);
    EXPECT_EQ(QvDialog_Wait::Recorded(), nullptr);
}

// The second window keeps the interface file's title and text; ending either
// one clears the record.
TEST_F(WaitDialogTest, SecondWindowShowsTheFilesOwnTitleAndTextAndEitherEndClearsTheRecord)
{
    // Both windows are built anew inside the loop body, so each pass starts with an empty record
    // and the destructors run before the next pass.
    for (const bool endFirstOne : {true, false}) {
        SCOPED_TRACE(endFirstOne ? "first ended" : "second ended");
        QvDialog_Wait first("First", nullptr);
        QvDialog_Wait second("Second", nullptr);
        Show(first);
        Show(second);
        EXPECT_EQ(QvDialog_Wait::Recorded(), &first);
        EXPECT_STREQ(gtk_window_get_title(second.GetWndRef()), "Please Wait");
        EXPECT_EQ(LabelText(second), "Please wait...");
        if (!endFirstOne)
            driver->SaveScreenshot(second.GetWndRef(), "Wait-second");
        (endFirstOne ? first : second).EndDlg(kQvDlgResultOK);
        EXPECT_EQ(QvDialog_Wait::Recorded(), nullptr);
    }
}

TEST_F(WaitDialogTest, DoModalRefusesWithoutShowing)
{
    QvDialog_Wait dialog("Never modal", nullptr);
    EXPECT_EQ(dialog.DoModal(true), kQvErrNotImplemented);
    EXPECT_EQ(QvDialog_Wait::Recorded(), nullptr);
    // A refused run may leave no window at all, so the null test has to come before GTK is asked
    // about visibility.
    EXPECT_TRUE(dialog.GetWndRef() == nullptr || !gtk_widget_get_visible(GTK_WIDGET(dialog.GetWndRef())));
}

}  // namespace
