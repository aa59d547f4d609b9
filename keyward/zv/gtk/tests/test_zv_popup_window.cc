// The popup menu in a view of the test window, driven through GDK's event
// queue: the menu opens over the view, a drag along it moves into a
// submenu, the wheel scrolls the submenu and a click chooses one of its
// items, with a screenshot of each stage.
#include "ZVMenuEndingLog.h"
#include "ZVPopupMenuWidget.h"
#include "ZVTestWindow.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Menu = ZVPopupMenuWidget;

const ZVFont kHelvetica{"Helvetica", ZVFont::kSansSerif, 0};
constexpr i32 kItemHeight = 20;
constexpr i32 kMenuWidth = 160;
constexpr ZVPoint kMenuAt{40, 30};
constexpr i32 kSubItems = 40;

class ZVPopupWindowTest : public ZVWindowSuite {
protected:
    void SetUp() override
    {
        ZVWindowSuite::SetUp();
        if (IsSkipped())
            return;
        window = std::make_unique<ZVTestWindow>(480, 360);
        menu = std::make_unique<Menu>(QvFourCC("menu"), kMenuWidth, 8 * kItemHeight, kItemHeight, 4, kHelvetica, 12,
                                      ZVColor{20, 20, 20, 255}, ZVColor{250, 250, 250, 255},
                                      ZVColor{255, 255, 255, 255}, ZVColor{40, 80, 200, 255});
        for (const char* text : {"Open", "Save", "Recent"})
            menu->InsertItem(-1, text, menu->GetNumItems() + 1, nullptr, 0);
        menu->SetChecked(1, true);
        menu->SetSeparatorAfterItem(1, true);
        presets = menu->InsertItem(2, "Presets", 10, nullptr, Menu::kItemSubmenu)->submenu;
        for (i32 i = 0; i < kSubItems; ++i)
            presets->InsertItem(-1, ("Preset " + std::to_string(i)).c_str(), 100 + i, nullptr, 0);
        menu->SetEnabled(3, false);
        window->Show();
    }

    // The view point at the middle of a menu's visible row.
    static ZVPoint Row(const Menu& m, i32 row)
    {
        const ZVRect rect = m.GetRect();
        return {rect.left + 40, rect.top + row * kItemHeight + kItemHeight / 2};
    }

    void Save(const char* name) { EXPECT_FALSE(driver.SaveScreenshot(window->Window(), name).empty()) << name; }

    ZVMenuEndingLog log;  // outlives the menu that tells it
    std::unique_ptr<ZVTestWindow> window;
    std::unique_ptr<Menu> menu;
    Menu* presets = nullptr;
};

TEST_F(ZVPopupWindowTest, OpenMoveIntoSubmenuScrollAndChoose)
{
    GtkWidget* area = window->Area();
    menu->TrackPopup(window->Root(), &log, kMenuAt, Menu::kBelowRight, 0, 0, 0);
    ASSERT_TRUE(menu->IsTracking());
    EXPECT_EQ(menu->GetRect(), (ZVRect{40, 30, 40 + kMenuWidth, 30 + 4 * kItemHeight}));
    Save("Popup-open");

    // Down the menu with the button held: the rows become current on the way
    // and the submenu opens at its row; the release over it chooses nothing.
    const ZVPoint from = Row(*menu, 0);
    const ZVPoint to = Row(*menu, 2);
    ASSERT_TRUE(driver.DragAt(area, from.x, from.y, to.x, to.y, 4));
    EXPECT_EQ(menu->GetCurrentItem(), 2);
    ASSERT_TRUE(presets->IsTracking());
    EXPECT_TRUE(log.endings.empty());
    // Eight rows at the parent's right edge, level with its row, and a bar.
    EXPECT_EQ(presets->GetRect(), (ZVRect{40 + kMenuWidth, 70, 40 + 2 * kMenuWidth, 70 + 8 * kItemHeight}));
    bool hasBar = false;
    EXPECT_EQ(presets->GetScrollPos(&hasBar), 0);
    EXPECT_TRUE(hasBar);
    Save("Popup-submenu");

    const ZVPoint over = Row(*presets, 3);
    ASSERT_TRUE(driver.ScrollAt(area, over.x, over.y, 3, false));
    EXPECT_EQ(presets->GetScrollPos(nullptr), 3);
    Save("Popup-scrolled");

    // A click on the second visible row, the pointer reporting its place
    // between the press and the release.
    const ZVPoint pick = Row(*presets, 1);
    ASSERT_TRUE(driver.DragAt(area, pick.x, pick.y, pick.x, pick.y + 1, 1));
    ASSERT_EQ(log.endings.size(), 1u);
    EXPECT_EQ(log.endings[0].code, Menu::kNotifySelected);
    EXPECT_EQ(log.endings[0].id, 100 + 3 + 1);
    EXPECT_FALSE(menu->IsTracking());
    EXPECT_FALSE(presets->IsTracking());
    EXPECT_EQ(window->Root()->GetTopModalLayer(), nullptr);
}

// A click beside the menus dismisses it; the menu opens again afterwards.
TEST_F(ZVPopupWindowTest, ClickOutsideDismisses)
{
    GtkWidget* area = window->Area();
    menu->TrackPopup(window->Root(), &log, kMenuAt, Menu::kBelowRight, 0, 0, 2);
    ASSERT_TRUE(menu->IsTracking());
    EXPECT_EQ(menu->GetCurrentItem(), 1);
    ASSERT_TRUE(driver.ClickAt(area, 440, 330));
    ASSERT_EQ(log.endings.size(), 1u);
    EXPECT_EQ(log.endings[0].code, Menu::kNotifyDismissed);
    EXPECT_EQ(log.endings[0].id, -1);
    EXPECT_FALSE(menu->IsTracking());
    menu->TrackPopup(window->Root(), &log, kMenuAt, Menu::kBelowRight, 0, 0, 0);
    EXPECT_TRUE(menu->IsTracking());
    ASSERT_TRUE(driver.PressKey(area, GDK_KEY_Escape));
    EXPECT_EQ(log.endings.size(), 2u);
    EXPECT_FALSE(menu->IsTracking());
}

}  // namespace
