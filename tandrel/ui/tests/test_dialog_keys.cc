// The updater's dialogs as GTK users drive them, with real key events: every
// window of the program's interface files stands over the main window (or
// over the splash while the program starts), centred on it, and Escape ends
// it as its Cancel; Return presses the default button, which every window
// that asks a question names, also from a text field; and the windows whose
// Cancel asks first (the start-up's device dialog) ask on Escape too.
#include "QvDialogCodes.h"
#include "QvDialogParent.h"
#include "QvDialogTndr_NoDevices.h"
#include "QvDialogTndr_Prefs.h"
#include "QvDialog_Splash.h"
#include "QvMessageBox.h"
#include "QvTestDisplay.h"

#include "support/QvMainWindowTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Windows that never wait for an answer, or are not dialogs: the main window
// with its menu bar, the splash, the wait window.
const std::vector<std::string> kNoDialog = {"MainWindow", "MenuBar", "Splash", "Wait"};
// Dialogs whose one button is Cancel (progress windows) or whose buttons the
// code names at each run (the message box).
const std::vector<std::string> kNoDefaultButton = {"HWPowerCycle", "MIDIScanBoxAll", "MessageBox", "PreparePassThru",
                                                   "TandrelUpdate"};

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The interface files' dialogs, by window name.
std::vector<std::string> DialogNames()
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(QV_TANDREL_RESOURCES_DIR "/main")) {
        const std::string name = entry.path().stem().string();
        if (entry.path().extension() == ".ui" && !Contains(kNoDialog, name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A window's frame as the screen shows it.
GdkRectangle Frame(GtkWindow* window)
{
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gtk_widget_get_window(GTK_WIDGET(window)), &frame);
    return frame;
}

class DialogKeysTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(StartDialogLayer(true));
        ASSERT_EQ(StartUp(app), kQvOK);
        ASSERT_TRUE(ShowWindow(nullptr));
    }

    // The dialog stands over parent and is centred on it (to a few pixels:
    // its frame and the screen's edges).
    void ExpectOver(GtkWindow* dialog, GtkWindow* parent)
    {
        EXPECT_EQ(gtk_window_get_transient_for(dialog), parent);
        ASSERT_TRUE(driver->WaitUntil([dialog] { return gtk_widget_get_mapped(GTK_WIDGET(dialog)) != 0; }));
        const GdkRectangle over = Frame(parent);
        const GdkRectangle shown = Frame(dialog);
        EXPECT_NEAR(shown.x + shown.width / 2, over.x + over.width / 2, 8);
        EXPECT_NEAR(shown.y + shown.height / 2, over.y + over.height / 2, 8);
    }
};

// Every dialog of the interface files, run with no parent named, while the
// main window is the program's window.
class EveryDialogTest : public DialogKeysTest, public testing::WithParamInterface<std::string> {};

TEST_P(EveryDialogTest, StandsOverTheMainWindowCentredAndEscapeIsItsCancel)
{
    const std::string name = GetParam();
    QvOstrapDialog dialog(nullptr, name.c_str(), QvFourCC("XKEY"), nullptr);
    ASSERT_NE(dialog.GetWndRef(), nullptr) << name;
    driver->ExpectModal(name, [&](GtkWindow* shown) {
        ExpectOver(shown, Window());
        driver->SaveScreenshot(shown, "Keys-" + name);
        EXPECT_TRUE(driver->PressKey(GTK_WIDGET(shown), GDK_KEY_Escape));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel) << name;
}

// Return has a button to press in every window that asks something.
TEST_P(EveryDialogTest, NamesTheDefaultButtonReturnPresses)
{
    const std::string name = GetParam();
    if (Contains(kNoDefaultButton, name))
        GTEST_SKIP() << name << " asks nothing Return could answer";
    QvOstrapDialog dialog(nullptr, name.c_str(), QvFourCC("XKEY"), nullptr);
    GtkWidget* byDefault = gtk_window_get_default_widget(dialog.GetWndRef());
    ASSERT_NE(byDefault, nullptr) << name;
    EXPECT_TRUE(gtk_widget_get_can_default(byDefault)) << name;
}

INSTANTIATE_TEST_SUITE_P(Windows, EveryDialogTest, testing::ValuesIn(DialogNames()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The preferences' field: Return ends its editing and presses OK, which
// keeps the typed time-out; Escape leaves the one before.
TEST_F(DialogKeysTest, ReturnInThePreferencesFieldPressesOKAndEscapeCancels)
{
    struct Case {
        guint key;
        i32 result;
        u32 timeout;
    };
    for (const Case& c : {Case{GDK_KEY_Return, kQvDlgResultOK, 45}, Case{GDK_KEY_Escape, kQvDlgResultCancel, 60}}) {
        SCOPED_TRACE(gdk_keyval_name(c.key));
        QvDialogTndr_Prefs prefs(app, Window());
        prefs.SetNetworkTimeout(60);
        driver->ExpectModal("Prefs", [&](GtkWindow* shown) {
            ExpectOver(shown, Window());
            GtkWidget* field = driver->FindControl(shown, "7TPR.1");
            ASSERT_NE(field, nullptr);
            gtk_editable_delete_text(GTK_EDITABLE(field), 0, -1);
            EXPECT_TRUE(driver->TypeText(field, "45"));
            EXPECT_TRUE(driver->PressKey(field, c.key));
        });
        EXPECT_EQ(driver->RunModal([&] { return prefs.DoModal(true); }), c.result);
        if (c.result == kQvDlgResultOK) {
            EXPECT_EQ(prefs.GetNetworkTimeout(), c.timeout);
        }
    }
}

// The exit question answered No, then Yes.
struct ExitQuestion {
    static std::optional<int> Run(const QvPlatformAlert& alert, GtkWindow*)
    {
        asked.push_back(alert.message);
        const std::string answer = asked.size() == 1 ? "No" : "Yes";
        const auto button = std::find(alert.buttons.begin(), alert.buttons.end(), answer);
        return button != alert.buttons.end() ? int(button - alert.buttons.begin()) : 0;
    }
    static inline std::vector<std::string> asked;
};

// Escape is the dialog's own Cancel: in start-up the device dialog asks
// whether to exit first, and No keeps it open.
TEST_F(DialogKeysTest, EscapeInTheStartUpDeviceDialogAsksBeforeEndingIt)
{
    ExitQuestion::asked.clear();
    RunAlerts(&ExitQuestion::Run);
    QvDialogTndr_NoDevices dialog(app.GetHWMgr(), app.GetProductName(), true, Window());
    driver->ExpectModal("NoDevices_Startup", [&](GtkWindow* shown) {
        EXPECT_TRUE(driver->PressKey(GTK_WIDGET(shown), GDK_KEY_Escape));
        EXPECT_EQ(ExitQuestion::asked.size(), 1u);
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(shown)));
        EXPECT_TRUE(driver->PressKey(GTK_WIDGET(shown), GDK_KEY_Escape));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);
    EXPECT_EQ(ExitQuestion::asked.size(), 2u);
}

// While the program starts, the splash is its window: a dialog and an alert
// that name no parent stand over it.
TEST_F(DialogKeysTest, DuringStartUpDialogsAndAlertsStandOverTheSplash)
{
    app.SetMainWindow(nullptr);
    QvDialog_Splash splash(app.GetProductName(), "Starting", 0xFFFFFF, "SplashMac", nullptr);
    ASSERT_EQ(splash.DoModeless(true), kQvOK);
    QvDialogParent::SetProgramWindow(splash.GetWndRef());
    gtk_widget_hide(GTK_WIDGET(Window()));

    QvOstrapDialog dialog(nullptr, "ChooseDevice", QvFourCC("XKEY"), nullptr);
    driver->ExpectModal("ChooseDevice", [&](GtkWindow* shown) {
        ExpectOver(shown, splash.GetWndRef());
        EXPECT_TRUE(driver->PressKey(GTK_WIDGET(shown), GDK_KEY_Escape));
    });
    EXPECT_EQ(driver->RunModal([&] { return dialog.DoModal(true); }), kQvDlgResultCancel);

    QvPlatformAlert alert;
    alert.message = "An alert during start-up";
    driver->ExpectModal(alert.message, [&](GtkWindow* shown) {
        EXPECT_EQ(gtk_window_get_transient_for(shown), splash.GetWndRef());
        gtk_dialog_response(GTK_DIALOG(shown), 0);
    });
    EXPECT_EQ(driver->RunModal([&] { return alert.Run(); }), 0);
    splash.EndDlg(kQvDlgResultOK);
}

}  // namespace
