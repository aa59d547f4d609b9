// The program's message box: title and text, its buttons and their codes,
// what does not end it, the check box, and its growth for long texts.
#include "QvDialog_MessageBox.h"
#include "QvPaneLayout.h"
#include "support/QvStandardDialogTest.h"

#include <string>

namespace {

class MessageBoxTest : public QvStandardDialogTest {
protected:
    // Runs a message box; answer gets the dialog and its window.
    u32 Run(QvDialog_MessageBox& dialog, const std::function<void(QvDialog_MessageBox&, GtkWindow*)>& answer)
    {
        // The modal result is dropped because the pressed button's code is read from GetResult.
        static_cast<void>(RunModal(dialog, "MessageBox", [&](GtkWindow* window) { answer(dialog, window); }));
        return dialog.GetResult();
    }

    // Reads the label from the live button, so it can be used only while the box has its controls,
    // as inside answer.
    static std::string ButtonLabel(const QvDialog_MessageBox& dialog, u32 id)
    {
        return gtk_button_get_label(GTK_BUTTON(dialog.GetControl(id)));
    }

    // Asks for the widget's own visible flag, which does not depend on its parents or on the
    // window being mapped.
    static bool Shown(const QvDialog_MessageBox& dialog, u32 id)
    {
        return gtk_widget_get_visible(dialog.GetControl(id));
    }
};

TEST(MessageBoxRules, ButtonTitlesAndIconTypes)
{
    // Codes are single bits. 0 has no bit, 3 combines OK and Cancel, and 256 lies one bit past
    // Close, so these three have no title.
    const struct {
        u32 code;
        const char* title;
    } buttons[] = {{1, "OK"},    {2, "Cancel"},  {4, "Yes"},   {8, "No"},    {16, "Abort"}, {32, "Retry"},
                   {64, "Help"}, {128, "Close"}, {0, nullptr}, {3, nullptr}, {256, nullptr}};
    for (const auto& row : buttons) {
        const char* title = QvMessageButtonTitle(row.code);
        // A std::string cannot be made from null, so a missing title is compared as "(none)"; this
        // also compares the characters and not the pointers.
        EXPECT_EQ(title == nullptr ? std::string("(none)") : std::string(title),
                  row.title == nullptr ? std::string("(none)") : std::string(row.title))
            << row.code;
    }
    // -1 to -4 name the four stock icons. -5 is just outside that range and 0 asks for no icon, so
    // both give type 0, while a four-character type given directly passes through unchanged.
    const struct {
        i32 icon;
        u32 type;
    } icons[] = {{-4, QvFourCC("stop")},
                 {-3, QvFourCC("caut")},
                 {-2, QvFourCC("note")},
                 {-1, QvFourCC("ques")},
                 {-5, 0},
                 {0, 0},
                 {static_cast<i32>(QvFourCC("CHCK")), QvFourCC("CHCK")}};
    for (const auto& row : icons)
        EXPECT_EQ(QvMessageIconType(row.icon), row.type) << row.icon;
}

TEST(MessageBoxRules, GrowthStopsAtTheWorkArea)
{
    // The room left is the work area less the window and its frame, and growth is the excess
    // limited to that room and never below 0. An excess of 900 with a window of 200 in 1000 grows
    // by 800, or by 770 with a frame of 30. A window of 980 with that frame already takes 1010, so
    // it does not grow.
    const struct {
        int excess;
        int window;
        int frame;
        int workArea;
        int growth;
    } cases[] = {
        {-20, 200, 0, 1000, 0},    {0, 200, 0, 1000, 0},      {300, 200, 0, 1000, 300},
        {900, 200, 0, 1000, 800},  {50, 1200, 0, 1000, 0},    {800, 200, 0, 1000, 800},
        {900, 200, 30, 1000, 770}, {300, 200, 30, 1000, 300}, {100, 980, 30, 1000, 0},
    };
    for (const auto& row : cases)
        EXPECT_EQ(QvMessageGrowth(row.excess, row.window, row.frame, row.workArea), row.growth)
            << row.excess << " " << row.window << " " << row.frame << " " << row.workArea;
}

TEST_F(MessageBoxTest, TabSplitsTitleAndText)
{
    // Only the first tab splits: what is before it joins the title after " - ", and the rest is
    // the body, so "A\tB\tC" leaves "B\tC" with its tab. An empty title brings no dash.
    const struct {
        const char* title;
        const char* text;
        const char* windowTitle;
        const char* body;
    } cases[] = {
        {"Update", "Failed\tThe device did not answer.", "Update - Failed", "The device did not answer."},
        {"", "Failed\tThe device did not answer.", "Failed", "The device did not answer."},
        {"Update", "No tab here.", "Update", "No tab here."},
        {"Update", "A\tB\tC", "Update - A", "B\tC"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.text);
        QvDialog_MessageBox dialog(row.title, row.text, -2, kQvButtonOK, 0, 0, 1, nullptr, nullptr);
        EXPECT_EQ(Run(dialog,
                      [&](QvDialog_MessageBox& box, GtkWindow* window) {
                          EXPECT_STREQ(gtk_window_get_title(window), row.windowTitle);
                          EXPECT_STREQ(box.GetText(), row.body);
                          EXPECT_TRUE(driver->Click(box.GetControl(QvDialog_MessageBox::kButton1)));
                      }),
                  kQvButtonOK);
    }
}

TEST_F(MessageBoxTest, ReturnPressesTheDefaultButton)
{
    QvDialog_MessageBox dialog("Question", "Update the device now?", -1, kQvButtonYes, kQvButtonNo, 0, 1, nullptr,
                               nullptr);
    const u32 result = Run(dialog, [&](QvDialog_MessageBox& box, GtkWindow* window) {
        EXPECT_EQ(ButtonLabel(box, QvDialog_MessageBox::kButton1), "Yes");
        EXPECT_EQ(ButtonLabel(box, QvDialog_MessageBox::kButton2), "No");
        // The third code is 0 and the pointer for the check box is null, which keeps both controls
        // hidden.
        EXPECT_FALSE(Shown(box, QvDialog_MessageBox::kButton3));
        EXPECT_FALSE(Shown(box, QvDialog_MessageBox::kCheckBox));
        driver->SaveScreenshot(window, "MessageBox-yesno");
        // Return goes to the window and not to a button, so Yes can come only from the default,
        // button 1.
        EXPECT_TRUE(driver->PressKey(GTK_WIDGET(window), GDK_KEY_Return));
    });
    EXPECT_EQ(result, kQvButtonYes);
}

TEST_F(MessageBoxTest, EachButtonAnswersItsCode)
{
    for (const u32 id : {QvDialog_MessageBox::kButton1, QvDialog_MessageBox::kButton2, QvDialog_MessageBox::kButton3}) {
        // The default is button 2, so the runs for buttons 1 and 3 show that the click decides and
        // not the default.
        QvDialog_MessageBox dialog("", "Three ways", -3, kQvButtonAbort, kQvButtonRetry, kQvButtonHelp, 2, nullptr,
                                   nullptr);
        const u32 result = Run(dialog, [&](QvDialog_MessageBox& box, GtkWindow* window) {
            if (id == QvDialog_MessageBox::kButton3)
                driver->SaveScreenshot(window, "MessageBox-three");
            EXPECT_TRUE(driver->Click(box.GetControl(id)));
        });
        const u32 expected[] = {kQvButtonAbort, kQvButtonRetry, kQvButtonHelp};
        // The control IDs of the three buttons have to be consecutive for this index: kButton2
        // less kButton1 is 1, which picks Retry.
        EXPECT_EQ(result, expected[id - QvDialog_MessageBox::kButton1]) << id;
    }
}

TEST_F(MessageBoxTest, CloseBoxCancelAndQuitDoNotEndIt)
{
    QvDialog_MessageBox dialog("", "Stay", -2, kQvButtonNo, kQvButtonYes, 0, 2, nullptr, nullptr);
    const u32 result = Run(dialog, [&](QvDialog_MessageBox& box, GtkWindow* window) {
        // Close box, Escape and Ctrl+Q are tried on one running box, then the two handlers are
        // called directly. If one of them ended the box, the mapped check or the last click would
        // fail.
        EXPECT_TRUE(driver->CloseWindow(window));
        EXPECT_TRUE(driver->PressKey(GTK_WIDGET(window), GDK_KEY_Escape));
        EXPECT_TRUE(driver->PressKey(GTK_WIDGET(window), GDK_KEY_q, GDK_CONTROL_MASK));
        // Answering false is how the handlers refuse to end the dialog.
        EXPECT_FALSE(box.OnCancel());
        EXPECT_FALSE(box.OnOK());
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(window)));
        EXPECT_TRUE(driver->Click(box.GetControl(QvDialog_MessageBox::kButton2)));
    });
    // Yes is the second button's code, so the answer comes from the final click and not from an
    // earlier attempt.
    EXPECT_EQ(result, kQvButtonYes);
    // Ctrl+Q must not reach the program as a quit while the box is up.
    EXPECT_EQ(quits, 0);
}

TEST_F(MessageBoxTest, NoKnownButtonShowsOK)
{
    // None of these has a button title: 0 is empty, 3 is two bits at once and 512 is past the
    // known codes. As the close box and Escape do not end a message box, one without buttons could
    // not be answered, so the first button falls back to OK.
    for (const u32 unknown : {0u, 3u, 512u}) {
        // The lambda is called on the spot so that the dialog is destroyed before its result is
        // compared.
        const u32 result = [&] {
            QvDialog_MessageBox dialog("", "Careless caller", -4, unknown, unknown, unknown, 1, nullptr, nullptr);
            return Run(dialog, [&](QvDialog_MessageBox& box, GtkWindow* window) {
                EXPECT_EQ(ButtonLabel(box, QvDialog_MessageBox::kButton1), "OK");
                EXPECT_FALSE(Shown(box, QvDialog_MessageBox::kButton2));
                EXPECT_FALSE(Shown(box, QvDialog_MessageBox::kButton3));
                if (unknown == 0)
                    driver->SaveScreenshot(window, "MessageBox-nobutton");
                EXPECT_TRUE(driver->Click(box.GetControl(QvDialog_MessageBox::kButton1)));
            });
        }();
        EXPECT_EQ(result, kQvButtonOK) << unknown;
    }
}

TEST_F(MessageBoxTest, CheckBoxWritesTheCallersByte)
{
    // The four runs cover both starting values, each with and without a click on the check box.
    for (const u8 start : {u8(0), u8(1)}) {
        for (const bool toggle : {false, true}) {
            u8 value = start;
            // Icon 0 means none, so the icon control must be hidden; the pointer to value is what
            // brings the check box up.
            QvDialog_MessageBox dialog("", "Once", 0, kQvButtonOK, 0, 0, 1, &value, nullptr);
            static_cast<void>(Run(dialog, [&](QvDialog_MessageBox& box, GtkWindow* window) {
                GtkWidget* check = box.GetControl(QvDialog_MessageBox::kCheckBox);
                EXPECT_TRUE(gtk_widget_get_visible(check));
                EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)), start != 0);
                EXPECT_FALSE(Shown(box, QvDialog_MessageBox::kIcon));
                if (start == 0 && !toggle)
                    driver->SaveScreenshot(window, "MessageBox-checkbox");
                if (toggle) {
                    EXPECT_TRUE(driver->Click(check));
                }
                EXPECT_TRUE(driver->Click(box.GetControl(QvDialog_MessageBox::kButton1)));
            }));
            // The byte is read after the box has ended. One click turns 0 into 1 or 1 into 0, and
            // without a click the starting value must survive.
            EXPECT_EQ(value, toggle ? !start : start) << int(start) << toggle;
        }
    }
}

// Controls below the text by their place in the file.
struct Below {
    u32 id;
    int y;
};
// The numbers are the interface file's own y positions before growth, so moving one of these
// controls there means changing it here too.
constexpr Below kBelow[] = {{QvDialog_MessageBox::kButton1, 136},
                            {QvDialog_MessageBox::kButton2, 136},
                            {QvDialog_MessageBox::kButton3, 136},
                            {QvDialog_MessageBox::kCheckBox, 92},
                            {QvDialog_MessageBox::kSeparator, 124}};

// Each line ends in a line break, so count sets the height of the text even where nothing wraps.
std::string Lines(int count)
{
    std::string text;
    for (int line = 0; line < count; ++line)
        text += "Line " + std::to_string(line) + " of a long answer from the server.\n";
    return text;
}

TEST_F(MessageBoxTest, LongTextGrowsThePaneAndMovesTheControlsDown)
{
    QvDialog_MessageBox dialog("", Lines(12).c_str(), -2, kQvButtonOK, 0, 0, 1, nullptr, nullptr);
    static_cast<void>(Run(dialog, [&](QvDialog_MessageBox& box, GtkWindow* window) {
        GtkWidget* pane = box.GetControl(QvDialog_MessageBox::kTextPane);
        const QvFixedPlace text = QvGetFixedPlace(pane);
        // 64 is the pane's height in the interface file. Taking the growth from the pane itself
        // keeps the test free of font sizes: a pane of 200 would mean 136, with the buttons at
        // 272, the separator at 260 and the check box at 228.
        const int growth = text.height - 64;
        EXPECT_GT(growth, 0);
        // The place holds only the requested height; the allocation shows that the layout really
        // gave it.
        EXPECT_GE(gtk_widget_get_allocated_height(pane), text.height);
        // Hidden buttons are checked as well, since a GtkFixed keeps a child's position whether or
        // not it is visible.
        for (const Below& control : kBelow)
            EXPECT_EQ(QvGetFixedPlace(box.GetControl(control.id)).y, control.y + growth) << control.id;
        driver->SaveScreenshot(window, "MessageBox-grown");
        EXPECT_TRUE(driver->Click(box.GetControl(QvDialog_MessageBox::kButton1)));
    }));
}

TEST_F(MessageBoxTest, ShortTextKeepsTheFilesLayout)
{
    QvDialog_MessageBox dialog("", "Short.", -2, kQvButtonOK, 0, 0, 1, nullptr, nullptr);
    static_cast<void>(Run(dialog, [&](QvDialog_MessageBox& box, GtkWindow* window) {
        // A text that fits gives no growth, so pane and controls must stand exactly where the file
        // puts them.
        EXPECT_EQ(QvGetFixedPlace(box.GetControl(QvDialog_MessageBox::kTextPane)).height, 64);
        for (const Below& control : kBelow)
            EXPECT_EQ(QvGetFixedPlace(box.GetControl(control.id)).y, control.y) << control.id;
        driver->SaveScreenshot(window, "MessageBox-short");
        EXPECT_TRUE(driver->Click(box.GetControl(QvDialog_MessageBox::kButton1)));
    }));
}

// A text far taller than the screen: the window stays inside the work area
// and its button can still be pressed.
TEST_F(MessageBoxTest, TextTallerThanTheScreenKeepsTheButtonsReachable)
{
    QvDialog_MessageBox dialog("", Lines(3000).c_str(), -3, kQvButtonOK, 0, 0, 1, nullptr, nullptr);
    const u32 result = Run(dialog, [&](QvDialog_MessageBox& box, GtkWindow* window) {
        GdkRectangle workArea{};
        // The work area leaves out panels and docks and belongs to one monitor, so it is taken
        // from the monitor that holds this window.
        gdk_monitor_get_workarea(gdk_display_get_monitor_at_window(gdk_display_get_default(),
                                                                   gtk_widget_get_window(GTK_WIDGET(window))),
                                 &workArea);
        // The allocation can arrive after the window is mapped, so the measurements wait until it
        // is taller than the bare text pane.
        EXPECT_TRUE(driver->WaitUntil([&] { return gtk_widget_get_allocated_height(GTK_WIDGET(window)) > 64; }));
        int x = 0;
        int y = 0;
        gtk_window_get_position(window, &x, &y);
        const int height = gtk_widget_get_allocated_height(GTK_WIDGET(window));
        EXPECT_LE(height, workArea.height);
        EXPECT_GE(y, workArea.y);
        EXPECT_LE(y + height, workArea.y + workArea.height);
        int originX = 0;
        int originY = 0;
        // The button coordinates below are relative to the window's own drawing area, so its
        // origin on the screen is added: an origin of 50 and a button at 400 give 450.
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window)), &originX, &originY);
        for (const u32 id :
             {QvDialog_MessageBox::kButton1, QvDialog_MessageBox::kButton2, QvDialog_MessageBox::kButton3}) {
            GtkWidget* button = box.GetControl(id);
            // A hidden button gets no allocation worth measuring.
            if (!gtk_widget_get_visible(button))
                continue;
            int buttonX = 0;
            int buttonY = 0;
            ASSERT_TRUE(gtk_widget_translate_coordinates(button, GTK_WIDGET(window), 0, 0, &buttonX, &buttonY));
            const GdkRectangle onScreen{originX + buttonX, originY + buttonY, gtk_widget_get_allocated_width(button),
                                        gtk_widget_get_allocated_height(button)};
            // All four edges are compared, because a button that is partly outside the work area
            // may not be reachable.
            EXPECT_GE(onScreen.x, workArea.x) << id;
            EXPECT_GE(onScreen.y, workArea.y) << id;
            EXPECT_LE(onScreen.x + onScreen.width, workArea.x + workArea.width) << id;
            EXPECT_LE(onScreen.y + onScreen.height, workArea.y + workArea.height) << id;
        }
        driver->SaveScreenshot(window, "MessageBox-screenfull");
        EXPECT_TRUE(driver->Click(box.GetControl(QvDialog_MessageBox::kButton1)));
    });
    EXPECT_EQ(result, kQvButtonOK);
}

TEST_F(MessageBoxTest, RunMessageBoxDialogAnswersThePressedButton)
{
    // The answer has to be registered first, because RunModal does not return until the box has
    // ended.
    driver->ExpectModal("MessageBox",
                        [&](GtkWindow* window) { EXPECT_TRUE(driver->Click(driver->FindControl(window, "XOPT.3"))); });
    // The driver passes an int through, so the button code is cast on the way in and back again;
    // the codes are small enough to survive this.
    const u32 result = static_cast<u32>(driver->RunModal([] {
        return static_cast<int>(RunMessageBoxDialog("Title", "Text", -1, kQvButtonOK, kQvButtonCancel, 0, 1, nullptr,
                                                    nullptr));
    }));
    // Cancel is the second code while the default is the first, so this answer can come only from
    // the click on XOPT.3.
    EXPECT_EQ(result, kQvButtonCancel);
}

}  // namespace
