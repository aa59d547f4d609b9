// The main window's panels on a window port without a window, with the
// bundle's pictures and texts: what each application event does to the top
// panel's progress text and bar, buttons, login status and server command
// widgets, the bar's animation, and what the device panel shows of an entry.
#include "KxBundleToolkit.h"
#include "QvDevicePanels.h"
#include "QvKxColours.h"
#include "QvStringManager.h"
#include "QvTndrCoreApi.h"
#include "QvTopPanel.h"
#include "ZVImage.h"
#include "ZVImageDB.h"
#include "ZVImageWidget.h"
#include "ZVPushButtonWidget.h"
#include "ZVRootWidget.h"
#include "ZVTextWidget.h"
#include "ZVToolkit.h"
#include "ZVWindowPortTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Reads the id as raw bytes, so it must point to at least four characters, as the literals in
// these tests do.
u32 Code(const char* id)
{
    return QvFourCCFromBytes(reinterpret_cast<const u8*>(id));
}

// The toolkit with the bundle's fonts, pictures and texts, and a port.
class KxPanelTest : public ::testing::Test {
protected:
    // The members port and strings are constructed before this body runs, so they exist before the
    // toolkit is started. The results of loading the language file are dropped here; texts that
    // failed to load would show up in the comparisons of the tests.
    KxPanelTest()
    {
        KxStartToolkit();
        static_cast<void>(strings.AddLanguageFile((std::string(kKxResources) + "QvKeyward.lang").c_str()));
        static_cast<void>(strings.Parse());
    }
    // GoogleTest builds a new fixture for each test, so the toolkit is started and terminated
    // around every one. The members are destroyed after this body, thus after ZVTerminate.
    ~KxPanelTest() override { ZVTerminate(); }

    // The nth direct child of parent with the id.
    template <class Widget>
    static Widget* Child(ZVWidget* parent, const char* id, int nth = 0)
    {
        // Counts matching children from 0, because ids may repeat: the top panel has two children
        // called STAT. The search does not descend into grandchildren, and gives null when there
        // are too few matches.
        int seen = 0;
        for (u32 i = 0; i < parent->GetNumChildren(); ++i) {
            ZVWidget* child = parent->GetChildByIndex(static_cast<i32>(i));
            // The count goes up only on a matching id, since && skips the right side otherwise.
            // The cast is unchecked, so the caller must name the widget's real type.
            if (child->GetID() == Code(id) && seen++ == nth)
                return static_cast<Widget*>(child);
        }
        return nullptr;
    }

    ZVWindowPortTest port{715, 520};
    QvStringManager strings{"eng"};
};

class KxTopPanelTest : public KxPanelTest {
protected:
    // Runs after the base constructor, so the toolkit and the texts are ready when the panel is
    // built. The panel is given the address of strings, a member of the fixture.
    KxTopPanelTest()
    {
        panel = new QvTopPanel(&strings, QvFourCC("TOP_"), ZVRect{0, 0, 715, 75}, ZVColor{96, 0, 0, 255}, nullptr);
        port.GetRootWidget()->AddChild(panel, true);
    }

    // This overload hides the base's template of the same name, hence the qualified call inside
    // it.
    template <class Widget>
    Widget* Child(const char* id, int nth = 0)
    {
        return KxPanelTest::Child<Widget>(panel, id, nth);
    }

public:
    // Public because EventStep, which lies outside the fixture, holds one of these.
    struct State {
        bool barShown;
        bool animating;
        i32 value;
        std::string progress;
        bool buttonsEnabled;
        std::string status;
        i32 loggedIn;  // 1 logout shown alone, 0 login and new user shown alone, -1 neither
    };

protected:
    // Reads everything back from the widgets and not from the panel's own bookkeeping. The
    // children are used without a null check, so a renamed or removed widget crashes here instead
    // of failing an expectation.
    State Now()
    {
        QvProgressBar* bar = panel->GetProgressBar();
        const bool login = Child<ZVWidget>("LOGN")->IsVisible() && Child<ZVWidget>("NUSR")->IsVisible();
        const bool logout = Child<ZVWidget>("LOGO")->IsVisible();
        // The values follow the order of State's fields. The buttons count as enabled only when
        // all three are, so false means that at least one is disabled. STAT number 1 is the
        // progress text and number 0 the login status.
        return {bar->IsVisible(),
                bar->IsIndeterminate(),
                bar->GetVal(),
                Child<ZVTextWidget>("STAT", 1)->GetText(),
                Child<ZVWidget>("LOGN")->IsEnabled() && Child<ZVWidget>("NUSR")->IsEnabled() &&
                    Child<ZVWidget>("LOGO")->IsEnabled(),
                Child<ZVTextWidget>("STAT", 0)->GetText(),
                logout && !login ? 1 : (login && !logout ? 0 : -1)};
    }

    QvTopPanel* panel = nullptr;
};

struct EventStep {
    const char* name;
    QvEVENT event;
    KxTopPanelTest::State expected;
};

// All steps act on one panel, so their order matters: the welcome text set by the login has to
// last through the download until the logout replaces it.
TEST_F(KxTopPanelTest, EventsDriveProgressButtonsAndLoginStatus)
{
    const std::string loggedOut = "Please log in.";
    // In these events code 1 starts an operation, 0 ends it well, 2 reports progress with the
    // percentage in the next argument, and a failure code ends it with the buttons enabled again.
    const EventStep steps[] = {
        {"login starts", QvEVENT(kQvTC_EventLogin, 1), {true, true, 0, "Logging in...", false, loggedOut, 0}},
        {"login fails",
         QvEVENT(kQvTC_EventLogin, static_cast<i32>(QvFailureCode(0x80003029u))),
         {false, false, 0, "", true, loggedOut, 0}},
        {"login starts again", QvEVENT(kQvTC_EventLogin, 1), {true, true, 0, "Logging in...", false, loggedOut, 0}},
        {"login succeeds",
         QvEVENT(kQvTC_EventLogin, 0, 0, 0, 0, 0, 0, nullptr, "ann"),
         {false, false, 0, "", true, "Welcome, ann", 1}},
        {"download starts",
         QvEVENT(kQvTC_EventReleaseDownload, 1),
         {true, true, 0, "Contacting the server...", false, "Welcome, ann", 1}},
        {"download at 40 %",
         QvEVENT(kQvTC_EventReleaseDownload, 2, 40),
         {true, false, 40, "Contacting the server...", false, "Welcome, ann", 1}},
        {"download done", QvEVENT(kQvTC_EventReleaseDownload, 0), {false, false, 40, "", true, "Welcome, ann", 1}},
        {"logout", QvEVENT(kQvTC_EventLogout, 0), {false, false, 40, "", true, loggedOut, 0}},
    };
    for (const EventStep& step : steps) {
        SCOPED_TRACE(step.name);
        panel->OnQvEvent(step.event);
        const State state = Now();
        const State& expected = step.expected;
        EXPECT_EQ(state.barShown, expected.barShown);
        EXPECT_EQ(state.animating, expected.animating);
        // The number counts only while a determinate bar is on show. The 40 in the rows after the
        // download is therefore not compared, because the bar is hidden by then.
        if (expected.barShown && !expected.animating) {
            EXPECT_EQ(state.value, expected.value);
        }
        EXPECT_EQ(state.progress, expected.progress);
        EXPECT_EQ(state.buttonsEnabled, expected.buttonsEnabled);
        EXPECT_EQ(state.status, expected.status);
        EXPECT_EQ(state.loggedIn, expected.loggedIn);
        // Wrapped in a string because name is a plain pointer, and == on two pointers would
        // compare addresses. The picture is taken at this step since the bar is then busy.
        if (std::string(step.name) == "login starts") {
            EXPECT_FALSE(port.SaveScreenshot("Keyward-busy").empty());
        }
    }
}

// The caption and description carry %d and %s, which have to appear as they were sent and not be
// used as formats. The second command arrives while the first is still showing and must replace
// its caption.
TEST_F(KxTopPanelTest, ServerCommandShowsItsWidgetsUntilItsButtonIsClicked)
{
    auto* button = Child<ZVPushButtonWidget>("SCMD");
    // Stops the test here, as the lines below dereference the button.
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->IsVisible());
    for (const char* caption : {"Open %d", "Second"}) {
        SCOPED_TRACE(caption);
        panel->OnQvEvent(QvEVENT(kQvTC_EventServerCommand, 1, 0, 0, 0, 0, 0, nullptr, "https://example.invalid/",
                                 caption, "Description %s"));
        EXPECT_TRUE(button->IsVisible());
        EXPECT_STREQ(button->GetCaption().GetText(), caption);
    }
    // Sends the click's notification directly, so no mouse position or window is involved.
    button->SignalWidgetNotification(ZVWidget::kNotifyClick, nullptr);
    EXPECT_FALSE(button->IsVisible());
}

// The bar runs its timer only while it has no percentage to show. A tick that comes too early must
// also leave the stored time alone: 1020 and 1033 are refused against 1000, and 1040 steps because
// it is 40 ms after 1000. Measured from 1033 it would be 7 ms and the frame would stay.
TEST_F(KxTopPanelTest, AnimationStepsOnlyWhileIndeterminate)
{
    QvProgressBar* bar = panel->GetProgressBar();
    EXPECT_EQ(bar->GetFrameCount(), 8u);
    EXPECT_FALSE(bar->IsAttrSet(ZVWidget::kAttrTimer));
    // A value of -1 asks for the indeterminate animation; the 0 with an empty text further down
    // ends it.
    panel->UpdateProgress(-1, "busy");
    EXPECT_TRUE(bar->IsAttrSet(ZVWidget::kAttrTimer));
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

// The bundle's button pictures show, in each state, the face the colour
// table holds its captions against.
TEST_F(KxPanelTest, ButtonPicturesShowTheFacesOfTheColourTable)
{
    for (const QvKxButtonLook& button : kQvKxButtonLooks) {
        SCOPED_TRACE(button.what);
        ZVImage* strip = ZVImageDB::GetInstance()->GetImageByID(button.pictureId);
        ASSERT_NE(strip, nullptr);
        // The strip holds one row for each button state, stacked from top to bottom in the order
        // of the table's faces.
        ASSERT_EQ(strip->GetRows(), 4u);
        const u32 width = strip->GetWidth();
        const u32 stateHeight = strip->GetIndexedImgHeight();
        const u8* pixels = strip->GetPlatformImageBits();
        for (u32 state = 0; state < 4; ++state) {
            // The centre, where the caption stands; bytes alpha, red, green, blue.
            const u8* centre = pixels + 4 * ((state * stateHeight + stateHeight / 2) * width + width / 2);
            const ZVColor& face = button.faces.states[state];
            // Comparing vectors checks the four bytes at once and prints them all on a mismatch.
            // The alpha of 255 matters because the contrast ratio holds for opaque colours.
            EXPECT_EQ((std::vector<u8>{centre, centre + 4}), (std::vector<u8>{255, face.red, face.green, face.blue}))
                << "state " << state;
        }
    }
}

// An empty nameText means that the name is not compared, whereas an empty serialText is compared
// as such. The last field has a default, so only a row that hides the serial line needs to give
// it.
struct DeviceCase {
    const char* name;
    QvTC_DEVICEINFO entry;
    std::string nameLabel;
    std::string nameText;
    std::string serialLabel;
    std::string serialText;
    u32 picture;
    bool oldFirmware;
    bool serialRowShown = true;
};

TEST_F(KxPanelTest, DevicePanelShowsTheEntryAndTheOldFirmwareNotice)
{
    auto* panel = new QvDevicePanel(&strings, QvFourCC("DEVI"), ZVRect{175, 75, 715, 520}, ZVColor{0, 0, 0, 0},
                                    ZVImageDB::GetInstance()->GetImageByID(0x10009));
    port.GetRootWidget()->AddChild(panel, true);
    // The labels are children of this inner widget and not of the panel, so the lookups below
    // start from it.
    auto* info = Child<ZVWidget>(panel, "DINF");
    ASSERT_NE(info, nullptr);
    // Device 0x80000001 is the computer itself: its rows swap the labels to Computer and System
    // and show a system text in place of a serial number. The two 1.03 rows after the first differ
    // from it in the version alone, which isolates the notice.
    const DeviceCase cases[] = {
        {"old firmware", KxEntry(3, 0x140004, 1234, 0x01030000), "Device:", "Ondrel O-10", "Serial number:", "00001234",
         0x1001E, true},
        {"1.03.00a", KxEntry(3, 0x140004, 1234, 0x01030061), "Device:", "Ondrel O-10", "Serial number:", "00001234",
         0x1001E, false},
        {"1.03.01", KxEntry(3, 0x140004, 1234, 0x01030100), "Device:", "Ondrel O-10", "Serial number:", "00001234",
         0x1001E, false},
        {"unknown serial", KxEntry(2, 0x80004, 0, 0x01000000), "Device:", "", "Serial number:", "None", 0x10010, false},
        {"blank store", KxEntry(2, 0x80004, 0xFFFFFFFF, 0x01000000), "Device:", "", "Serial number:", "None", 0x10010,
         false},
        {"high serial", KxEntry(2, 0x80004, 0x80000000, 0x01000000), "Device:", "", "Serial number:", "2147483648",
         0x10010, false},
        {"computer", KxEntry(0, 0x80000001, 0, 0, "studio-pc", "Linux 6.1"), "Computer:", "studio-pc",
         "System:", "Linux 6.1", 0x1000A, false},
        {"computer without a system text", KxEntry(0, 0x80000001, 0, 0, "studio-pc", ""), "Computer:", "studio-pc",
         "System:", "", 0x1000A, false, false},
    };
    // One panel shows all the entries in turn, so each call must also undo the one before: the
    // notice of the first case has to be gone in the second, and the computer's labels must
    // replace the device's.
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.name);
        panel->ShowDevice(c.entry);
        EXPECT_EQ(panel->GetCurrentDevice(), c.entry.index);
        EXPECT_STREQ(Child<ZVTextWidget>(info, "DNML")->GetText(), c.nameLabel.c_str());
        EXPECT_STREQ(Child<ZVTextWidget>(info, "DESL")->GetText(), c.serialLabel.c_str());
        if (!c.nameText.empty()) {
            EXPECT_STREQ(Child<ZVTextWidget>(info, "DNAM")->GetText(), c.nameText.c_str());
        }
        EXPECT_STREQ(Child<ZVTextWidget>(info, "DESN")->GetText(), c.serialText.c_str());
        EXPECT_TRUE(Child<ZVTextWidget>(info, "DNML")->IsVisible());
        // Label and value are hidden together when the computer has no system text, so that no
        // label stands alone.
        EXPECT_EQ(Child<ZVTextWidget>(info, "DESL")->IsVisible(), c.serialRowShown);
        EXPECT_EQ(Child<ZVTextWidget>(info, "DESN")->IsVisible(), c.serialRowShown);
        // Compares pointers, which relies on the image database handing out the same object each
        // time it is asked for an id.
        EXPECT_EQ(Child<ZVImageWidget>(info, "DIMG")->GetImage(), ZVImageDB::GetInstance()->GetImageByID(c.picture));
        EXPECT_EQ(panel->IsOldFirmwareShown(), c.oldFirmware);
        if (std::string(c.name) == "old firmware") {
            EXPECT_FALSE(port.SaveScreenshot("Keyward-device").empty());
        }
    }
}

}  // namespace
