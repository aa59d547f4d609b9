// The second program's message boxes on the display: the answer of every
// button of every set, the check box, plain texts, dismissal by a later box
// and by code, each box answered by the window test driver.
#include "QvDialog.h"
#include "QvDialogPrefPane.h"
#include "QvDlgImplCocoa.h"
#include "QvMsgBox.h"
#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// Shows real message boxes and answers them the way a user would. A test first registers a handler
// under the box's title with ExpectModal, then calls QvMsgBox through RunModal; the handler
// inspects the box, clicks or closes it, and the returned result is compared afterwards. Small
// helpers find the buttons, the check box and the texts in the GTK dialog. The later tests cover
// boxes that end without an answer: dismissed by a second box or by code, with a callback that may
// run only after the box has returned.
std::string StringProperty(GtkWindow* box, const char* name)
{
    gchar* text = nullptr;
    // g_object_get hands out a newly allocated string that has to be freed here. A property that
    // is not set comes back as null and is read as "".
    g_object_get(box, name, &text, nullptr);
    std::string copy = text != nullptr ? text : "";
    g_free(text);
    return copy;
}

// Walks the whole widget tree, since the buttons sit several containers deep. A check box is a
// toggle button and therefore a button to GTK, so it has to be ruled out by name.
void CollectButtons(GtkWidget* widget, gpointer found)
{
    if (GTK_IS_BUTTON(widget) && !GTK_IS_TOGGLE_BUTTON(widget))
        static_cast<std::vector<GtkWidget*>*>(found)->push_back(widget);
    else if (GTK_IS_CONTAINER(widget))
        gtk_container_forall(GTK_CONTAINER(widget), CollectButtons, found);
}

// The box's push buttons, left to right as the user sees them.
std::vector<GtkWidget*> Buttons(GtkWindow* box)
{
    std::vector<GtkWidget*> buttons;
    CollectButtons(GTK_WIDGET(box), &buttons);
    // Sorted by place on the screen, because the order in the containers need not be the visible
    // one. Allocations are meaningful only after layout, so this belongs in the handler of a shown
    // box.
    std::sort(buttons.begin(), buttons.end(), [](GtkWidget* left, GtkWidget* right) {
        GtkAllocation leftPlace;
        GtkAllocation rightPlace;
        gtk_widget_get_allocation(left, &leftPlace);
        gtk_widget_get_allocation(right, &rightPlace);
        return leftPlace.x < rightPlace.x;
    });
    return buttons;
}

std::vector<std::string> ButtonTitles(GtkWindow* box)
{
    std::vector<std::string> titles;
    for (GtkWidget* button : Buttons(box))
        titles.emplace_back(gtk_button_get_label(GTK_BUTTON(button)));
    return titles;
}

// Compares the whole label exactly and gives null when no button matches.
GtkWidget* ButtonTitled(GtkWindow* box, const std::string& title)
{
    for (GtkWidget* button : Buttons(box)) {
        if (title == gtk_button_get_label(GTK_BUTTON(button)))
            return button;
    }
    return nullptr;
}

// Looks only at the direct children of the message area and gives null if no check box is among
// them.
GtkWidget* CheckBoxOf(GtkWindow* box)
{
    GtkWidget* found = nullptr;
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* child = children; child != nullptr; child = child->next) {
        if (GTK_IS_CHECK_BUTTON(child->data))
            found = GTK_WIDGET(child->data);
    }
    // The list belongs to the caller but the widgets in it do not, so only the list is freed and
    // the pointer found stays valid while the box lives.
    g_list_free(children);
    return found;
}

class MsgBoxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        // Without a display the test is skipped and driver stays empty; the test body, which uses
        // it unchecked, does not run then.
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        driver.emplace();
    }

    void TearDown() override
    {
        // TearDown also runs after a skip and after tests that never asked for a parent. GTK
        // itself holds on to a toplevel window until it is destroyed explicitly.
        if (parent != nullptr)
            gtk_widget_destroy(parent);
    }

    // A shown window to hang boxes on.
    GtkWindow* Parent()
    {
        // Created at the first call and reused afterwards, so comparing a box's owner with
        // Parent() later in the same test compares the same window.
        if (parent == nullptr) {
            parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
            gtk_window_set_default_size(GTK_WINDOW(parent), 400, 300);
            gtk_widget_show(parent);
        }
        return GTK_WINDOW(parent);
    }

    // def is passed by reference because the box writes the final check box state back into it.
    i32 Run(QvMSGBOXDEF& def, GtkWindow* owner)
    {
        return driver->RunModal([&] { return QvMsgBox(owner, def); });
    }

    std::optional<QvWindowTestDriver> driver;
    GtkWidget* parent = nullptr;
};

TEST_F(MsgBoxTest, EveryButtonOfEverySetGivesItsResult)
{
    // One click on one box: the button set asked for, the titles expected from left to right, the
    // button to press and the result it must give.
    struct Case {
        eQvMsgBoxButton set;
        std::vector<std::string> shown;  // left to right: the default button at the right end
        const char* clicked;
        i32 result;
    };
    const std::vector<std::string> ok{"OK"};
    const std::vector<std::string> okCancel{"Cancel", "OK"};
    const std::vector<std::string> yesNo{"No", "Yes"};
    const std::vector<std::string> yesNoCancel{"Cancel", "No", "Yes"};
    const std::vector<std::string> retryCancel{"Cancel", "Retry"};
    const std::vector<std::string> continueRetryCancel{"Cancel", "Retry", "Continue"};
    // Each button of a set has its own row, so a swapped result shows up. The last two rows use 6
    // and -1, numbers outside the named sets, which must fall back to a single OK button.
    const Case cases[] = {
        {kQvMsgBoxOK, ok, "OK", kQvMsgBoxResultOK},
        {kQvMsgBoxOKCancel, okCancel, "OK", kQvMsgBoxResultOK},
        {kQvMsgBoxOKCancel, okCancel, "Cancel", kQvMsgBoxResultCancel},
        {kQvMsgBoxYesNo, yesNo, "Yes", kQvMsgBoxResultYes},
        {kQvMsgBoxYesNo, yesNo, "No", kQvMsgBoxResultNo},
        {kQvMsgBoxYesNoCancel, yesNoCancel, "Yes", kQvMsgBoxResultYes},
        {kQvMsgBoxYesNoCancel, yesNoCancel, "No", kQvMsgBoxResultNo},
        {kQvMsgBoxYesNoCancel, yesNoCancel, "Cancel", kQvMsgBoxResultCancel},
        {kQvMsgBoxRetryCancel, retryCancel, "Retry", kQvMsgBoxResultRetry},
        {kQvMsgBoxRetryCancel, retryCancel, "Cancel", kQvMsgBoxResultCancel},
        {kQvMsgBoxContinueRetryCancel, continueRetryCancel, "Continue", kQvMsgBoxResultContinue},
        {kQvMsgBoxContinueRetryCancel, continueRetryCancel, "Retry", kQvMsgBoxResultRetry},
        {kQvMsgBoxContinueRetryCancel, continueRetryCancel, "Cancel", kQvMsgBoxResultCancel},
        {6, ok, "OK", kQvMsgBoxResultOK},
        {-1, ok, "OK", kQvMsgBoxResultOK},
    };
    for (const Case& test : cases) {
        // The driver matches boxes by title, so the set and the button go into it, as in "Set -1
        // OK"; the title also names the row when a check fails.
        const std::string title = "Set " + std::to_string(test.set) + " " + test.clicked;
        QvMSGBOXDEF def;
        def.title = title.c_str();
        def.text = "Choose.";
        def.buttons = test.set;
        // Set inside the handler and checked after the box has returned, so it also proves that
        // the handler ran at all.
        bool activeWhileShown = false;
        driver->ExpectModal(title, [&](GtkWindow* box) {
            activeWhileShown = IsQvMsgBoxActive();
            EXPECT_EQ(ButtonTitles(box), test.shown) << title;
            EXPECT_EQ(gtk_window_get_transient_for(box), Parent()) << title;
            EXPECT_TRUE(gtk_window_get_modal(box)) << title;
            EXPECT_TRUE(driver->Click(ButtonTitled(box, test.clicked))) << title;
        });
        EXPECT_EQ(Run(def, Parent()), test.result) << title;
        EXPECT_TRUE(activeWhileShown) << title;
        // The active state must end with the call, or the next row would start with a box still
        // counted as open.
        EXPECT_FALSE(IsQvMsgBoxActive()) << title;
    }
}

TEST_F(MsgBoxTest, ClosingWithoutAButtonGivesCancel)
{
    // The first two sets have no Cancel button, yet closing their window must still report Cancel
    // and not one of the buttons shown.
    for (const eQvMsgBoxButton set : {kQvMsgBoxOK, kQvMsgBoxYesNo, kQvMsgBoxContinueRetryCancel}) {
        const std::string title = "Close box " + std::to_string(set);
        QvMSGBOXDEF def;
        def.title = title.c_str();
        def.buttons = set;
        driver->ExpectModal(title, [&](GtkWindow* box) { EXPECT_TRUE(driver->CloseWindow(box)); });
        EXPECT_EQ(Run(def, nullptr), kQvMsgBoxResultCancel) << title;
    }
}

TEST_F(MsgBoxTest, CheckBoxStateComesBackWhateverClosedTheBox)
{
    // initial is the state handed in and state the one expected back; a null button means that the
    // window is closed instead of a button being pressed.
    struct Case {
        bool initial;
        bool click;  // the user ticks or unticks it
        const char* button;
        bool state;
    };
    // A tick made by the user comes back even with Cancel or a plain close. The row from true with
    // a click returns false, which shows that the state is read from the box and not merely set.
    const Case cases[] = {
        {false, true, "Yes", true},      {false, true, "No", true}, {false, true, "Cancel", true},
        {false, true, nullptr, true},    {true, false, "No", true}, {true, true, "Yes", false},
        {false, false, "Cancel", false},
    };
    bool screenshotSaved = false;
    for (const Case& test : cases) {
        // Some titles occur twice in the table, such as "Remember Yes". That is no conflict,
        // because each box is answered and gone before the next one is expected.
        const std::string title = std::string("Remember ") + (test.button != nullptr ? test.button : "close");
        QvMSGBOXDEF def;
        def.title = title.c_str();
        def.text = "The device will restart.";
        def.buttons = kQvMsgBoxYesNoCancel;
        def.checkBox = true;
        def.checkBoxTitle = "Do not ask again";
        def.checkBoxState = test.initial;
        driver->ExpectModal(title, [&](GtkWindow* box) {
            GtkWidget* check = CheckBoxOf(box);
            ASSERT_NE(check, nullptr);
            EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(check)), "Do not ask again");
            if (test.click) {
                EXPECT_TRUE(driver->Click(check));
            }
            // Only the row that starts ticked and is left alone meets this, so one picture is
            // saved and it shows a ticked box.
            if (test.initial && !test.click)
                screenshotSaved = !driver->SaveScreenshot(box, "MsgBox-set3-checkbox").empty();
            if (test.button != nullptr) {
                EXPECT_TRUE(driver->Click(ButtonTitled(box, test.button)));
            } else {
                EXPECT_TRUE(driver->CloseWindow(box));
            }
        });
        // The answer is dropped because the other tests cover it; what counts here is the state
        // left in def.
        static_cast<void>(Run(def, Parent()));
        EXPECT_EQ(def.checkBoxState, test.state) << title << " from " << test.initial;
    }
    EXPECT_TRUE(screenshotSaved);
}

TEST_F(MsgBoxTest, TextsAreShownLiterallyAndIconsChooseTheLook)
{
    struct Case {
        eQvMsgBoxIcon icon;
        GtkMessageType type;
    };
    for (const Case& test : {Case{0, GTK_MESSAGE_INFO}, Case{1, GTK_MESSAGE_ERROR}, Case{2, GTK_MESSAGE_ERROR},
                             Case{3, GTK_MESSAGE_INFO}, Case{-1, GTK_MESSAGE_INFO}}) {
        // The percent signs and tags would be changed or swallowed if either text were used as a
        // format string or as markup, so an exact match below proves that they are taken
        // literally.
        const std::string title = "Gerät %d <b>" + std::to_string(test.icon) + "</b>";
        const std::string text = "Left %d of %s & <i>100%</i>";
        // No row expects GTK_MESSAGE_OTHER, so a handler that did not run cannot pass for a
        // correct look.
        GtkMessageType shown = GTK_MESSAGE_OTHER;
        std::string primary;
        std::string secondary;
        driver->ExpectModal(title, [&](GtkWindow* box) {
            g_object_get(box, "message-type", &shown, nullptr);
            // The dialog carries the box's title as its primary text and the box's text as the
            // secondary one, so both are read from there.
            primary = StringProperty(box, "text");
            secondary = StringProperty(box, "secondary-text");
            EXPECT_TRUE(driver->Click(ButtonTitled(box, "OK")));
        });
        EXPECT_EQ(driver->RunModal([&] {
            return QvMsgBox(nullptr, title.c_str(), text.c_str(), test.icon, kQvMsgBoxOK);
        }),
                  kQvMsgBoxResultOK);
        EXPECT_EQ(shown, test.type) << test.icon;
        EXPECT_EQ(primary, title);
        EXPECT_EQ(secondary, text);
    }
}

TEST_F(MsgBoxTest, InvalidUtf8IsShownReplaced)
{
    std::string secondary = "unseen";
    // The driver has to be told the title as it is shown: the lone byte FF becomes U+FFFD, which
    // is EF BF BD in UTF-8.
    driver->ExpectModal("Bad \xEF\xBF\xBD title", [&](GtkWindow* box) {
        secondary = StringProperty(box, "secondary-text");
        EXPECT_TRUE(driver->Click(ButtonTitled(box, "OK")));
    });
    // FF occurs nowhere in UTF-8, and C3 opens a two-byte character whose second byte is absent.
    // Each must turn into one replacement character while the rest of the title stays.
    EXPECT_EQ(driver->RunModal([] { return QvMsgBox(nullptr, "Bad \xFF title", "\xC3", 0, kQvMsgBoxOK); }),
              kQvMsgBoxResultOK);
    EXPECT_EQ(secondary, "\xEF\xBF\xBD");
}

TEST_F(MsgBoxTest, ASecondBoxDismissesTheFirst)
{
    i32 second = -1;
    bool firstHidden = false;
    driver->ExpectModal("First", [&](GtkWindow* first) {
        // Registered inside the first box's handler because the second box opens there, within the
        // first one's modal loop. The calls nest: the second returns Yes to the handler, and only
        // then does the first come back as dismissed.
        driver->ExpectModal("Second", [&](GtkWindow* box) {
            // Read while the second box is up, to show that the first disappears when the second
            // arrives and not only when everything has ended.
            firstHidden = !gtk_widget_get_visible(GTK_WIDGET(first));
            EXPECT_TRUE(driver->Click(ButtonTitled(box, "Yes")));
        });
        second = QvMsgBox(Parent(), "Second", "", 0, kQvMsgBoxYesNo);
    });
    EXPECT_EQ(driver->RunModal([&] { return QvMsgBox(Parent(), "First", "", 0, kQvMsgBoxOKCancel); }),
              kQvMsgBoxResultDismissed);
    EXPECT_EQ(second, kQvMsgBoxResultYes);
    EXPECT_TRUE(firstHidden);
    EXPECT_FALSE(IsQvMsgBoxActive());
}

// What a dismissal callback saw. The test sets returned once QvMsgBox is back, and the callback
// copies it into boxReturnedFirst, which stays false if the callback ran too early.
struct CallbackRecord {
    int calls = 0;
    bool boxReturnedFirst = false;
    bool returned = false;
};

void RecordCall(void* param)
{
    auto* record = static_cast<CallbackRecord*>(param);
    ++record->calls;
    record->boxReturnedFirst = record->returned;
}

TEST_F(MsgBoxTest, DismissEndsTheBoxThenRunsItsCallback)
{
    // Run once without an owner and once with one, since the dismissal has to work the same for
    // both.
    for (GtkWindow* owner : {static_cast<GtkWindow*>(nullptr), Parent()}) {
        CallbackRecord record;
        driver->ExpectModal("Waiting", [&](GtkWindow*) {
            // Dismissing takes effect in two steps: the box stops being active at once, but the
            // callback is still pending, so calls is 0 here.
            QvMsgBoxDismiss(RecordCall, &record);
            EXPECT_FALSE(IsQvMsgBoxActive());
            EXPECT_EQ(record.calls, 0);
        });
        EXPECT_EQ(driver->RunModal([&] { return QvMsgBox(owner, "Waiting", "", 0, kQvMsgBoxOKCancel); }),
                  kQvMsgBoxResultDismissed);
        record.returned = true;
        // Runs the main loop until the callback has come. This must happen before record goes out
        // of scope, because the callback writes through its address.
        EXPECT_TRUE(driver->WaitUntil([&] { return record.calls == 1; }));
        EXPECT_TRUE(record.boxReturnedFirst);
    }
}

TEST_F(MsgBoxTest, DismissWithoutABoxNeverRunsItsCallback)
{
    CallbackRecord record;
    QvMsgBoxDismiss(RecordCall, &record);
    // A box shown and answered afterwards runs the main loop past anything queued.
    driver->ExpectModal("Later", [&](GtkWindow* box) { EXPECT_TRUE(driver->Click(ButtonTitled(box, "OK"))); });
    EXPECT_EQ(driver->RunModal([] { return QvMsgBox(nullptr, "Later", "", 0, kQvMsgBoxOK); }), kQvMsgBoxResultOK);
    // Handles whatever is ready without blocking and stops when nothing was dispatched, so a
    // callback still queued would have been counted by now.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(record.calls, 0);
}

}  // namespace

namespace {

// While a pane hosts a dialog, a box without a parent hangs on the pane's
// window, and code cannot dismiss it.
TEST_F(MsgBoxTest, APaneHostsTheBoxAndKeepsItFromDismissal)
{
    GtkWidget* host = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(Parent()), host);
    // The pane is declared before the dialog it hosts, so the dialog is destroyed first. Both are
    // gone before TearDown destroys the window around them.
    QvDialogPrefPane pane(GTK_CONTAINER(host));
    QvDialog paneDialog(QvDlgImplCocoa::MakeForPane, nullptr, "Pane", &pane);
    ASSERT_EQ(QvDlgImplCocoa::CurrentPane(), &pane);
    CallbackRecord record;
    GtkWindow* hung = nullptr;
    driver->ExpectModal("In the pane", [&](GtkWindow* box) {
        // Read while the box exists; the comparison with Parent() after the call then needs only
        // the pointer. QvMsgBox is given no owner here, so this window can come only from the
        // pane.
        hung = gtk_window_get_transient_for(box);
        // Must be without effect: the box stays active, takes the click and returns No instead of
        // the dismissed result.
        QvMsgBoxDismiss(RecordCall, &record);
        EXPECT_TRUE(IsQvMsgBoxActive());
        EXPECT_TRUE(driver->Click(ButtonTitled(box, "No")));
    });
    EXPECT_EQ(driver->RunModal([] { return QvMsgBox(nullptr, "In the pane", "", 0, kQvMsgBoxYesNo); }),
              kQvMsgBoxResultNo);
    EXPECT_EQ(hung, Parent());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // The callback of a refused dismissal is dropped for good, not kept until the box closes.
    EXPECT_EQ(record.calls, 0);
}

}  // namespace
