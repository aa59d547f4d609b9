// The main window panel with the browser switch on, in a real view: the
// browser window sits over the device panel in the view's overlay, hidden for
// a device and shown with the page for a web link. Nothing of the running
// program turns the switch on; this suite does it by hand.
#include "AQvBrowserWindow.h"
#include "KxBundleToolkit.h"
#include "KxShellFakes.h"
#include "PzBrowser.h"
#include "QvDevicePanels.h"
#include "QvKxAppShell.h"
#include "QvMainGUI.h"
#include "QvTestDisplay.h"
#include "QvTopPanel.h"
#include "QvWindowTestDriver.h"
#include "ZVPlatformView.h"
#include "ZVRootWidget.h"
#include "ZVToolkit.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>

namespace {

class KxMainBrowserTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        driver.emplace();
        KxStartToolkit();
        shell.emplace(core, ui, nullptr);
        shell->LoadStrings((std::string(kKxResources) + "QvKeyward.lang").c_str());
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        ZVRootWidget* root = ZVInitPlatformWindow(GTK_WINDOW(window));
        ASSERT_NE(root, nullptr);
        main = new QvMainGUI(*shell);
        root->AddChild(main, false);
        root->SizeToFitChildren(0, 0);
        root->Show(true, true);
        gtk_widget_show_all(window);
        core.devices = {KxEntry(0, 0x80000001, 0, 0, "", "Linux"), KxEntry(1, 0x140004, 1234, 0x01030000, "", "A-1")};
    }

    void TearDown() override
    {
        if (window != nullptr)
            gtk_widget_destroy(window);  // the tree, the main panel and its browser go with it
        static_cast<void>(PzBrowser::Terminate());
        if (shell)
            shell->Exit(false);
        shell.reset();
        ZVTerminate();
        driver.reset();
    }

    KxFakeCore core;
    KxFakeUi ui{core.calls};
    std::optional<QvKxAppShell> shell;
    std::optional<QvWindowTestDriver> driver;
    GtkWidget* window = nullptr;
    QvMainGUI* main = nullptr;
};

TEST_F(KxMainBrowserTest, NoBrowserWhileTheUnitIsNotInitialised)
{
    main->CreateBrowser();
    EXPECT_EQ(main->GetBrowser(), nullptr);
}

TEST_F(KxMainBrowserTest, BrowserHidesForADeviceAndShowsForAWebLink)
{
    ASSERT_EQ(PzBrowser::Init("test"), kQvOK);
    main->CreateBrowser();
    AQvBrowserWindow* browser = main->GetBrowser();
    ASSERT_NE(browser, nullptr);
    EXPECT_FALSE(browser->IsVisible());
    AQvBrowserWindow::Rect rect{};
    browser->GetRect(&rect);
    const ZVRect panel = main->GetDevicePanel()->GetAbsRect();
    EXPECT_EQ(rect.left, panel.left);
    EXPECT_EQ(rect.top, panel.top);
    EXPECT_EQ(rect.right, panel.right);
    EXPECT_EQ(rect.bottom, panel.bottom);
    EXPECT_TRUE(GTK_IS_OVERLAY(gtk_widget_get_parent(GTK_WIDGET(browser->GetPlatformHandle()))));

    main->OnQvEvent(QvEVENT(kQvTC_EventLogin, 0, 0, 0, 0, 0, 0, nullptr, "ann"));
    main->OnQvEvent(QvEVENT(kQvTC_EventDeviceScan, kQvTC_ScanFinished));
    // The home link: the page goes to the browser window, not the user's browser.
    main->GetNavPanel()->GetWebList()->SelectItem(true, 0, true, true);
    EXPECT_TRUE(browser->IsVisible());
    EXPECT_FALSE(main->GetDevicePanel()->IsVisible());
    char url[256];
    u32 length = sizeof(url);
    EXPECT_TRUE(driver->WaitUntil([&] {
        length = sizeof(url);
        return browser->GetUrl(url, &length) && std::string(url) == "https://www.quorvel.invalid/";
    }));

    // A device row other than the selected one.
    ZVListBoxWidget* devices = main->GetNavPanel()->GetDeviceList();
    u32 selected = 0;
    const bool any = devices->GetSelectedItems(&selected, 1) == 1;
    devices->SelectItem(true, any && selected == 0 ? 1 : 0, true, true);
    EXPECT_FALSE(browser->IsVisible());
    EXPECT_TRUE(main->GetDevicePanel()->IsVisible());
}

}  // namespace
