// The top panel on a window port without a window: what each application
// event does to the progress text and bar, the buttons, the login status and
// the server command widgets; the bar's animation.
#include "QvStringManager.h"
#include "QvTndrCoreApi.h"
#include "QvTopPanel.h"
#include "ZVFontLookup.h"
#include "ZVImageDB.h"
#include "ZVPushButtonWidget.h"
#include "ZVRootWidget.h"
#include "ZVTextWidget.h"
#include "ZVToolkit.h"
#include "ZVWindowPortTest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// It ends in a slash, so the tests append bare file names to it.
constexpr const char* kResources = QV_KEYWARD_BUNDLE "/Contents/Resources/";

class KxTopPanelTest : public ::testing::Test {
protected:
    // ZVInit comes first, and the fonts, pictures and strings are loaded before the panel is made,
    // so the panel is built with its resources in place. The port is a member and so already
    // exists when this body runs. The results of the language calls are dropped here; wrong
    // strings show up as failed text comparisons in the tests.
    KxTopPanelTest()
    {
        ZVInit(nullptr, 1);
        EXPECT_TRUE(ZVLoadFontFile((std::string(kResources) + "fonts.conf").c_str()));
        ZVImageDB::GetInstance()->AddImageBundle((std::string(kResources) + "App.imb").c_str());
        static_cast<void>(strings.AddLanguageFile((std::string(kResources) + "QvKeyward.lang").c_str()));
        static_cast<void>(strings.Parse());
        panel = new QvTopPanel(&strings, QvFourCC("TOP_"), ZVRect{0, 0, 715, 75}, ZVColor{96, 0, 0, 255}, nullptr);
        port.GetRootWidget()->AddChild(panel, true);
    }
    // This body runs before the members are destroyed, so the port and the string manager outlive
    // the ZVTerminate call.
    ~KxTopPanelTest() override { ZVTerminate(); }

    // Finds the nth child, counted from 0 in child order, whose ID equals the four characters of
    // id. The cast is unchecked, so the caller must name the right widget type, and null comes
    // back when there are too few matches.
    template <class Widget>
    Widget* Child(const char* id, int nth = 0)
    {
        int seen = 0;
        for (u32 i = 0; i < panel->GetNumChildren(); ++i) {
            ZVWidget* child = panel->GetChildByIndex(static_cast<i32>(i));
            // The count rises only on a matching ID, because && stops earlier otherwise. For
            // "STAT" with nth 1, the first match compares 0 with 1 and goes on, and the second
            // compares 1 with 1 and is returned.
            if (child->GetID() == QvFourCCFromBytes(reinterpret_cast<const u8*>(id)) && seen++ == nth)
                return static_cast<Widget*>(child);
        }
        return nullptr;
    }

    struct State {
        bool barShown;
        bool animating;
        i32 value;
        std::string progress;
        bool buttonsEnabled;
        std::string status;
        bool loginShown;
        bool logoutShown;
    };

    // Two children share the ID "STAT": the first holds the login status, the second the progress
    // text. Their order in the panel therefore matters here. A false buttonsEnabled means that at
    // least one of the three widgets is disabled.
    State Now()
    {
        QvProgressBar* bar = panel->GetProgressBar();
        return {bar->IsVisible(),
                bar->IsIndeterminate(),
                bar->GetVal(),
                Child<ZVTextWidget>("STAT", 1)->GetText(),
                Child<ZVWidget>("LOGN")->IsEnabled() && Child<ZVWidget>("NUSR")->IsEnabled() &&
                    Child<ZVWidget>("LOGO")->IsEnabled(),
                Child<ZVTextWidget>("STAT", 0)->GetText(),
                Child<ZVWidget>("LOGN")->IsVisible() && Child<ZVWidget>("NUSR")->IsVisible(),
                Child<ZVWidget>("LOGO")->IsVisible()};
    }

    ZVWindowPortTest port{715, 520};
    QvStringManager strings{"eng"};
    QvTopPanel* panel = nullptr;
};

struct EventStep {
    const char* name;
    QvEVENT event;
    bool barShown;
    bool animating;
    i32 value;
    std::string progress;
    bool buttonsEnabled;
    std::string status;
    bool loggedIn;
};

TEST_F(KxTopPanelTest, EventsDriveProgressButtonsAndLoginStatus)
{
    const std::string loggedOut = "Please log in.";
    // The steps run on one panel and build on each other, so their order counts: "Welcome, ann"
    // comes from the successful login and must survive the whole download until the logout.
    const EventStep steps[] = {
        {"login starts", QvEVENT(kQvTC_EventLogin, 1), true, true, 0, "Logging in...", false, loggedOut, false},
        {"login fails", QvEVENT(kQvTC_EventLogin, static_cast<i32>(QvFailureCode(0x80003029u))), false, false, 0, "",
         true, loggedOut, false},
        {"login starts again", QvEVENT(kQvTC_EventLogin, 1), true, true, 0, "Logging in...", false, loggedOut, false},
        {"login succeeds", QvEVENT(kQvTC_EventLogin, 0, 0, 0, 0, 0, 0, nullptr, "ann"), false, false, 0, "", true,
         "Welcome, ann", true},
        {"download starts", QvEVENT(kQvTC_EventReleaseDownload, 1), true, true, 0, "Contacting the server...", false,
         "Welcome, ann", true},
        {"download at 40 %", QvEVENT(kQvTC_EventReleaseDownload, 2, 40), true, false, 40, "Contacting the server...",
         false, "Welcome, ann", true},
        {"download done", QvEVENT(kQvTC_EventReleaseDownload, 0), false, false, 40, "", true, "Welcome, ann", true},
        {"logout", QvEVENT(kQvTC_EventLogout, 0), false, false, 40, "", true, loggedOut, false},
    };
    for (const EventStep& step : steps) {
        SCOPED_TRACE(step.name);
        panel->OnQvEvent(step.event);
        const State state = Now();
        EXPECT_EQ(state.barShown, step.barShown);
        EXPECT_EQ(state.animating, step.animating);
        // The bar's value is compared only while it is shown as a fixed amount, which here is just
        // the 40 % step. The values listed for the other steps are not checked.
        if (step.barShown && !step.animating) {
            EXPECT_EQ(state.value, step.value);
        }
        EXPECT_EQ(state.progress, step.progress);
        EXPECT_EQ(state.buttonsEnabled, step.buttonsEnabled);
        EXPECT_EQ(state.status, step.status);
        EXPECT_EQ(state.loginShown, !step.loggedIn);
        EXPECT_EQ(state.logoutShown, step.loggedIn);
        if (std::string(step.name) == "login starts") {
            EXPECT_FALSE(port.SaveScreenshot("Keyward-busy").empty());
        }
    }
}

TEST_F(KxTopPanelTest, ServerCommandShowsItsWidgetsUntilItsButtonIsClicked)
{
    auto* button = Child<ZVPushButtonWidget>("SCMD");
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->IsVisible());
    // The percent signs check that the caption is shown as plain text and not used as a format.
    // The second round sends a new command while the first still shows, and its caption must
    // replace the old one.
    for (const char* caption : {"Open %d", "Second"}) {
        SCOPED_TRACE(caption);
        panel->OnQvEvent(QvEVENT(kQvTC_EventServerCommand, 1, 0, 0, 0, 0, 0, nullptr, "https://example.invalid/",
                                 caption, "Description %s"));
        EXPECT_TRUE(button->IsVisible());
        EXPECT_STREQ(button->GetCaption().GetText(), caption);
    }
    // The click is signalled on the button directly, so no pointer position or window is needed.
    button->SignalWidgetNotification(ZVWidget::kNotifyClick, nullptr);
    EXPECT_FALSE(button->IsVisible());
}

TEST_F(KxTopPanelTest, AnimationStepsOnlyWhileIndeterminate)
{
    QvProgressBar* bar = panel->GetProgressBar();
    EXPECT_EQ(bar->GetFrameCount(), 8u);
    EXPECT_FALSE(bar->IsAttrSet(ZVWidget::kAttrTimer));
    // A value of -1 makes the bar indeterminate and starts its timer; the 0 at the end stops it
    // again.
    panel->UpdateProgress(-1, "busy");
    EXPECT_TRUE(bar->IsAttrSet(ZVWidget::kAttrTimer));
    // The times are milliseconds passed in by hand, so nothing waits. The frame is 1 at 1020,
    // still 1 at 1033, only 13 later, and 2 at 1040, which is 20 after 1020.
    bar->OnTimer(1000);
    bar->OnTimer(1020);
    EXPECT_EQ(bar->GetFrame(), 1u);
    bar->OnTimer(1033);
    EXPECT_EQ(bar->GetFrame(), 1u);
    bar->OnTimer(1040);
    EXPECT_EQ(bar->GetFrame(), 2u);
    panel->UpdateProgress(0, "");
    EXPECT_FALSE(bar->IsAttrSet(ZVWidget::kAttrTimer));
}

}  // namespace
