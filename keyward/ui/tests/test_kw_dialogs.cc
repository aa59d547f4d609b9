// The login and account group dialogs on the bundle's "Dialogs" folder,
// answered through the window test driver as a user would.
#include "KxDisplayTest.h"
#include "QvDialogCodes.h"
#include "QvKxDialogs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kDialogs = QV_KEYWARD_BUNDLE "/Contents/Resources/Dialogs";

class KxDialogTest : public KxDisplayTest {
protected:
    // The driver exists only between SetUp and TearDown, so call this from a test body or a modal
    // handler.
    GtkWidget* Control(GtkWindow* window, const std::string& id) { return driver->FindControl(window, id); }
};

struct LoginCase {
    const char* name;
    std::string typedName;  // typed by the user; longer texts are set at once
    std::string password;
    bool untickRemember;
    const char* button;
    i32 result;
    // What the dialog answers after closing, not what was typed: on cancel the name is empty and
    // remember is false, although "carl" was typed and the box was ticked.
    std::string expectedName;
    bool expectedRemember;
};

// The handler is registered first and works the window while RunModal has the dialog open; the
// dialog's getters are read after it has closed.
TEST_F(KxDialogTest, LoginDialogReadsItsFieldsOnOKAndForgetsThePassword)
{
    const std::string longName(300, 'n');
    const LoginCase cases[] = {
        {"OK, remember on by default", "ann", "s3cret", false, "Login.65536", kQvDlgResultOK, "ann", true},
        {"remember ticked off", "bob", "pw", true, "Login.65536", kQvDlgResultOK, "bob", false},
        {"cancel", "carl", "pw", false, "Login.65537", kQvDlgResultCancel, "", false},
        {"300 bytes cut to 255", longName, "pw", false, "Login.65536", kQvDlgResultOK, longName.substr(0, 255), true},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvLoginDialog dialog(kDialogs, nullptr);
        // Starting at false makes the check after the modal fail as well when the handler never
        // ran or stopped early.
        bool rememberWasOn = false;
        driver->ExpectModal("Login", [&](GtkWindow* window) {
            GtkWidget* name = Control(window, "Login.1");
            GtkWidget* password = Control(window, "Login.2");
            GtkWidget* remember = Control(window, "Login.3");
            // A failed ASSERT leaves only this handler, not the test, and keeps the calls below
            // from using a null control.
            ASSERT_TRUE(name != nullptr && password != nullptr && remember != nullptr);
            // Must be read before the click further down, which can take the tick away.
            rememberWasOn = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember)) != 0;
            // Only the 300-byte name passes this limit; "ann", "bob" and "carl" go through real
            // key input.
            if (c.typedName.size() > 20) {
                gtk_entry_set_text(GTK_ENTRY(name), c.typedName.c_str());
            } else {
                EXPECT_TRUE(driver->TypeText(name, c.typedName));
            }
            EXPECT_TRUE(driver->TypeText(password, c.password));
            if (c.untickRemember) {
                EXPECT_TRUE(driver->Click(remember));
            }
            EXPECT_TRUE(driver->Click(Control(window, c.button)));
            if (c.result == kQvDlgResultOK) {
                // Looks at the entry itself, while the handler still has the window: OK must have
                // emptied the field, though GetPassword still answers the text later.
                EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(password)), "");
            }
        });
        EXPECT_EQ(driver->RunModal([&dialog] { return dialog.DoModal(true); }), c.result);
        EXPECT_TRUE(rememberWasOn);
        EXPECT_EQ(dialog.GetUserName(), c.expectedName);
        EXPECT_EQ(dialog.GetRemember(), c.expectedRemember);
        EXPECT_EQ(dialog.GetPassword(), c.result == kQvDlgResultOK ? c.password : "");
        // Runs for the cancelled case too, where the password is already empty and must stay so.
        dialog.WipePassword();
        EXPECT_EQ(dialog.GetPassword(), "");
    }
}

struct GroupsCase {
    const char* name;
    int choice;  // -1: none chosen by the user
    const char* button;
    i32 result;
    i32 selected;
};

// Each case builds a fresh dialog, so a choice made in one cannot carry over as the default of the
// next.
TEST_F(KxDialogTest, GroupDialogListsTheNamesInOrderAndAnswersTheChoice)
{
    const GroupsCase cases[] = {
        {"third chosen", 2, "Groups.65536", kQvDlgResultOK, 2},
        {"first stays selected", -1, "Groups.65536", kQvDlgResultOK, 0},
        {"cancel keeps the caller's default", 1, "Groups.65537", kQvDlgResultCancel, 0},
    };
    for (const GroupsCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvGroupsDialog dialog(kDialogs, nullptr);
        // The names go in before DoModal, and their order gives the index that is answered:
        // "Public" is 0, "Beta" 1 and "Artists" 2.
        for (const char* group : {"Public", "Beta", "Artists"})
            dialog.AddGroupName(group);
        driver->ExpectModal("Groups", [&](GtkWindow* window) {
            GtkWidget* list = Control(window, "Groups.1");
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(QvWindowTestDriver::ComboTexts(list), (std::vector<std::string>{"Public", "Beta", "Artists"}));
            // The first entry is active before any input, which is why the case with choice -1
            // answers 0 on OK.
            EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(list)), 0);
            if (c.choice >= 0) {
                EXPECT_TRUE(driver->SelectItem(list, c.choice));
            }
            // One case is enough for the picture; it is taken after the selection and before the
            // click that ends the dialog.
            if (c.choice == 2)
                driver->SaveScreenshot(window, "Keyward-groups");
            EXPECT_TRUE(driver->Click(Control(window, c.button)));
        });
        EXPECT_EQ(driver->RunModal([&dialog] { return dialog.DoModal(true); }), c.result);
        // In the cancel case "Beta" (1) was selected in the list, yet 0 is expected: a selection
        // counts only when OK confirms it.
        EXPECT_EQ(dialog.GetSelectedIndex(), c.selected);
    }
}

TEST_F(KxDialogTest, MissingWindowShowsNothing)
{
    QvLoginDialog dialog("/nonexistent/Dialogs", nullptr);
    // DoModal is called directly, with no handler registered, because it must return the error
    // without a window to answer.
    EXPECT_EQ(dialog.DoModal(true), kQvErrNoDlgImpl);
    EXPECT_EQ(dialog.GetUserName(), "");
}

}  // namespace
