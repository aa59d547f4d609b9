// The agreement: its answers, and the product name put into the text.
#include "QvDialog_EULA.h"
#include "support/QvStandardDialogTest.h"

#include <string>

namespace {

class EulaDialogTest : public QvStandardDialogTest {};

// One run of the box: what is clicked, and what DoModal must answer for it.
struct Answer {
    const char* name;
    const char* radio;   // the radio button clicked first, or null
    const char* button;  // "XEUL.3" OK, "XEUL.4" Cancel
    i32 result;
};

TEST_F(EulaDialogTest, OnlyAcceptAndOKAccept)
{
    // Decline is preselected, so OK alone cancels. Accept followed by Cancel cancels too, which
    // shows that the radio button does not decide by itself.
    const Answer answers[] = {
        {"decline-ok", nullptr, "XEUL.3", kQvDlgResultCancel},
        {"accept-ok", "EULABox.accept", "XEUL.3", kQvDlgResultOK},
        {"accept-cancel", "EULABox.accept", "XEUL.4", kQvDlgResultCancel},
    };
    for (const Answer& answer : answers) {
        SCOPED_TRACE(answer.name);
        QvDialog_EULA dialog("The $PRODUCT licence.", "Quorvel Tandrel", nullptr);
        const i32 result = RunModal(dialog, "EULABox", [&](GtkWindow* window) {
            GtkWidget* decline = driver->FindControl(window, "EULABox.decline");
            // Checked before a radio button is clicked, since this preset is what makes a bare OK
            // a refusal.
            EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(decline)));
            if (answer.radio != nullptr) {
                EXPECT_TRUE(driver->Click(driver->FindControl(window, answer.radio)));
            }
            // The pictures are taken after the radio click, so they show the choice that the
            // button is about to confirm.
            if (std::string(answer.name) == "accept-ok")
                driver->SaveScreenshot(window, "EULABox-accept");
            if (std::string(answer.name) == "decline-ok")
                driver->SaveScreenshot(window, "EULABox-decline");
            EXPECT_TRUE(driver->Click(driver->FindControl(window, answer.button)));
        });
        EXPECT_EQ(result, answer.result);
    }
}

TEST_F(EulaDialogTest, DeclineAfterAcceptDeclines)
{
    // What counts is the radio button active when OK is pressed, not that accept was clicked at
    // some point.
    QvDialog_EULA dialog("Text", "Product", nullptr);
    const i32 result = RunModal(dialog, "EULABox", [&](GtkWindow* window) {
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "EULABox.accept")));
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "EULABox.decline")));
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "XEUL.3")));
    });
    EXPECT_EQ(result, kQvDlgResultCancel);
}

TEST_F(EulaDialogTest, EveryProductPlaceholderIsReplacedWhateverItsCase)
{
    // The match ignores case and needs no word end, so $PRODUCTS becomes TandrelS with its S kept.
    // PRODUCT without the dollar sign, or with a space after it, stays. The byte ff is not valid
    // UTF-8 and comes out as the replacement character, ef bf bd.
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"$PRODUCT is licensed. Use $product freely; $Product.", "Tandrel is licensed. Use Tandrel freely; Tandrel."},
        {"No placeholder here.", "No placeholder here."},
        {"$PRODUCTS and PRODUCT and $ PRODUCT", "TandrelS and PRODUCT and $ PRODUCT"},
        {"Bad \xff byte $PRODUCT", "Bad \xef\xbf\xbd byte Tandrel"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        EXPECT_STREQ(QvDialog_EULA::WithProductName(row.text, "Tandrel"), row.expected);
    }
    // A name holding the placeholder or a replacement group is taken as text.
    EXPECT_STREQ(QvDialog_EULA::WithProductName("[$PRODUCT]", "$1 $PRODUCT"), "[$1 $PRODUCT]");
}

TEST_F(EulaDialogTest, ShowsTheAgreementReadOnly)
{
    std::string agreement;
    // Each of the 4000 lines holds the placeholder, so a replacement that stopped early would be
    // caught by the search below.
    for (int line = 0; line < 4000; ++line)
        agreement += "Clause " + std::to_string(line) + " of the $PRODUCT agreement.\n";
    QvDialog_EULA dialog(agreement.c_str(), "Quorvel Tandrel", nullptr);
    // The name is already in the text before the window is opened.
    EXPECT_EQ(std::string(dialog.GetText()).find("$PRODUCT"), std::string::npos);
    const i32 result = RunModal(dialog, "EULABox", [&](GtkWindow* window) {
        QvDlgCtrl_Edit pane;
        pane.Attach(driver->FindControl(window, "XEUL.1"));
        QvStringEx shown;
        EXPECT_EQ(pane.GetText(shown), kQvOK);
        // Comparing against the dialog's whole text also catches a pane that cuts off a long
        // agreement.
        EXPECT_STREQ(shown, dialog.GetText());
        pane.Detach();
        EXPECT_TRUE(driver->Click(driver->FindControl(window, "XEUL.4")));
    });
    EXPECT_EQ(result, kQvDlgResultCancel);
}

}  // namespace
