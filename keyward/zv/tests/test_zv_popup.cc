// The popup menu on the headless port: where it opens and when it flips or
// scrolls, submenu placement, the keys and the mouse while tracking, how it
// ends and what the receiver hears, partial redraws when the current item
// moves, the separator's pixels, the current choice cycling through leaf
// items, and item texts made valid UTF-8 within their field.
#include "ZVFontLookup.h"
#include "ZVMenuEndingLog.h"
#include "ZVModalLayer.h"
#include "ZVPopupMenuWidget.h"
#include "ZVRootWidget.h"
#include "ZVScrollWidget.h"
#include "ZVWindowPortTest.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Menu = ZVPopupMenuWidget;
using Root = ZVRootWidget;

const ZVFont kFont{"Helvetica", ZVFont::kSansSerif, 0};
constexpr ZVColor kInk{200, 0, 0, 255};
constexpr ZVColor kHiliteInk{255, 255, 255, 255};
constexpr ZVColor kHilitePaper{0, 0, 200, 255};
constexpr i32 kItemHeight = 18;
constexpr i32 kMenuWidth = 100;
constexpr u32 kInkPixel = 0xFFC80000;
constexpr u32 kPaperPixel = 0xFFFFFFFF;
constexpr u32 kHilitePixel = 0xFF0000C8;

std::unique_ptr<Menu> MakeMenu(i32 count, u32 minVisible = 0, i32 maxHeight = 0)
{
    auto menu = std::make_unique<Menu>(QvFourCC("menu"), kMenuWidth, maxHeight, kItemHeight, minVisible, kFont, 12,
                                       kInk, ZVColor{255, 255, 255, 0}, kHiliteInk, kHilitePaper);
    for (i32 i = 0; i < count; ++i)
        menu->InsertItem(-1, ("Item " + std::to_string(i)).c_str(), i + 1, nullptr, 0);
    return menu;
}

// Public: the case tables act through it.
class ZVPopupTest : public testing::Test {
public:
    static void SetUpTestSuite() { ASSERT_TRUE(ZVLoadFontFile(QV_ZV_FONT_FILE)); }

    void Open(Menu& menu, const ZVPoint& at, Menu::eMenuPos pos = Menu::kBelowRight, i32 dx = 0, i32 dy = 0,
              i32 preselected = 0)
    {
        menu.TrackPopup(root, &log, at, pos, dx, dy, preselected);
        ASSERT_TRUE(menu.IsTracking());
    }
    // The window point at the middle of a visible item.
    static ZVPoint ItemPoint(const Menu& menu, i32 visibleRow)
    {
        const ZVRect rect = menu.GetRect();
        return {rect.left + 30, rect.top + visibleRow * kItemHeight + kItemHeight / 2};
    }
    void Move(const ZVPoint& at) { root->HandleMouseEvent(Root::kMouseMove, 0, at, 0); }
    void Click(const ZVPoint& at)
    {
        root->HandleMouseEvent(Root::kMouseDown, 0, at, 0);
        root->HandleMouseEvent(Root::kMouseUp, 0, at, 0);
    }
    void Key(eZVKey key) { root->HandleKeyEvent(Root::kKeyDown, key, 0); }

    ZVMenuEndingLog log;  // outlives every menu that tells it
    ZVWindowPortTest port{400, 400};
    Root* root = port.GetRootWidget();
};

// Where a top menu lies and whether it scrolls, in a 400 x 400 window.
TEST_F(ZVPopupTest, PlacementFlipsAndScrolls)
{
    struct Case {
        const char* name;
        i32 count;
        u32 minVisible;
        i32 maxHeight;
        ZVPoint at;
        Menu::eMenuPos pos;
        i32 dx;
        i32 dy;
        ZVRect expected;
        bool scrolls;
    };
    const Case cases[] = {
        {"fits below the point", 5, 0, 0, {10, 10}, Menu::kBelowRight, 0, 0, {10, 10, 110, 100}, false},
        {"bottom edge: 5 of 20 items and a bar",
         20,
         0,
         0,
         {10, 300},
         Menu::kBelowRight,
         0,
         0,
         {10, 300, 110, 390},
         true},
        {"fewer than the minimum: opens upward from y + dy",
         20,
         6,
         0,
         {10, 300},
         Menu::kBelowRight,
         0,
         -18,
         {10, 12, 110, 282},
         true},
        {"upward fits above the point", 5, 0, 0, {10, 300}, Menu::kAboveRight, 0, 0, {10, 210, 110, 300}, false},
        {"right edge: left of the point shifted by dx",
         5,
         0,
         0,
         {350, 10},
         Menu::kBelowRight,
         -20,
         0,
         {230, 10, 330, 100},
         false},
        {"left edge: right of the point", 5, 0, 0, {50, 10}, Menu::kBelowLeft, 10, 0, {60, 10, 160, 100}, false},
        {"maximum height of 5 items", 10, 0, 90, {10, 10}, Menu::kBelowRight, 0, 0, {10, 10, 110, 100}, true},
        {"both edges: flips once each way",
         20,
         19,
         0,
         {350, 300},
         Menu::kBelowRight,
         -20,
         0,
         {230, 12, 330, 300},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto menu = MakeMenu(c.count, c.minVisible, c.maxHeight);
        Open(*menu, c.at, c.pos, c.dx, c.dy);
        EXPECT_EQ(menu->GetRect(), c.expected);
        bool hasBar = false;
        EXPECT_EQ(menu->GetScrollPos(&hasBar), 0);
        EXPECT_EQ(hasBar, c.scrolls);
        if (c.scrolls) {
            EXPECT_EQ(menu->GetScrollBar()->GetRect(), (ZVRect{kMenuWidth - 16, 0, kMenuWidth, c.expected.Height()}));
        }
        EXPECT_EQ(menu->GetParent(), root->GetTopModalLayer());
        menu->EndPopup(false);
        EXPECT_FALSE(menu->IsTracking());
        EXPECT_EQ(root->GetTopModalLayer(), nullptr);
    }
}

// A submenu opens at its item against the parent's right edge, or against
// its left edge when the window ends first; a vertical flip puts its bottom
// at the item's bottom.
TEST_F(ZVPopupTest, SubmenuPlacement)
{
    struct Case {
        const char* name;
        ZVPoint at;
        i32 subItems;
        ZVRect expected;
    };
    const Case cases[] = {
        {"room on the right", {10, 10}, 3, {110, 28, 210, 82}},
        {"window edge on the right", {290, 10}, 3, {190, 28, 290, 82}},
        {"window edge below", {10, 300}, 6, {110, 228, 210, 336}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto menu = MakeMenu(3, 6);
        menu->DeleteItem(1);
        Menu::MENUITEM* parentItem = menu->InsertItem(1, "More", 50, nullptr, Menu::kItemSubmenu);
        ASSERT_NE(parentItem->submenu, nullptr);
        for (i32 i = 0; i < c.subItems; ++i)
            parentItem->submenu->InsertItem(-1, "Sub", 60 + i, nullptr, 0);
        Open(*menu, c.at);
        Move(ItemPoint(*menu, 1));
        Menu* sub = menu->GetOpenSubmenu();
        ASSERT_EQ(sub, parentItem->submenu);
        EXPECT_TRUE(sub->IsTracking());
        EXPECT_EQ(sub->GetRect(), c.expected);
        EXPECT_EQ(sub->GetParent(), menu->GetParent()) << "siblings on the layer";
        EXPECT_EQ(root->GetFocusWidget(), sub);
        // Moving back onto a plain item closes it.
        Move(ItemPoint(*menu, 0));
        EXPECT_EQ(menu->GetOpenSubmenu(), nullptr);
        EXPECT_FALSE(sub->IsTracking());
        EXPECT_EQ(sub->GetParent(), nullptr);
        EXPECT_EQ(root->GetFocusWidget(), menu.get());
        menu->EndPopup(false);
    }
}

// Keys and a release while tracking: where the current item goes and
// whether the menu is still open afterwards.
TEST_F(ZVPopupTest, KeysAndReleaseWhileTracking)
{
    struct Case {
        const char* name;
        i32 preselected;
        std::vector<eZVKey> keys;
        i32 current;
        bool open;
    };
    // Items 1 to 5 by id; index 2 (id 3) is disabled, index 3 (id 4) has a submenu.
    const Case cases[] = {
        {"Up with none current makes the first current", 0, {kZVKeyUp}, 0, true},
        {"Down with none current makes the first current", 0, {kZVKeyDown}, 0, true},
        {"Down on the last keeps it", 5, {kZVKeyDown, kZVKeyDown}, 4, true},
        {"Up on the first keeps it", 1, {kZVKeyUp}, 0, true},
        {"disabled items are not skipped", 2, {kZVKeyDown}, 2, true},
        {"Return on a disabled item does nothing", 3, {kZVKeyReturn}, 2, true},
        {"Return on a submenu item opens it", 4, {kZVKeyReturn}, 3, true},
        {"Return on an enabled item selects it", 2, {kZVKeyReturn}, 1, false},
        {"Escape dismisses", 2, {kZVKeyEscape}, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.endings.clear();
        auto menu = MakeMenu(5);
        menu->SetEnabled(2, false);
        menu->DeleteItem(3);
        menu->InsertItem(3, "More", 4, nullptr, Menu::kItemSubmenu)->submenu->InsertItem(-1, "Sub", 40, nullptr, 0);
        Open(*menu, {10, 10}, Menu::kBelowRight, 0, 0, c.preselected);
        for (eZVKey key : c.keys)
            Key(key);
        EXPECT_EQ(menu->GetCurrentItem(), c.current);
        EXPECT_EQ(menu->IsTracking(), c.open);
        EXPECT_EQ(log.endings.empty(), c.open);
        if (c.open) {
            // A release over the submenu item does nothing either.
            Move(ItemPoint(*menu, 3));
            Click(ItemPoint(*menu, 3));
            EXPECT_TRUE(menu->IsTracking());
            EXPECT_TRUE(log.endings.empty());
            menu->EndPopup(false);
        }
    }
}

// How the menu ends: the receiver hears 6 with the chosen id, or 100 with
// -1, and the menu leaves the layer, which goes away.
TEST_F(ZVPopupTest, EndingsReachTheReceiver)
{
    struct Case {
        const char* name;
        void (*act)(ZVPopupTest& test, Menu& menu);
        i32 code;
        i32 id;
    };
    const Case cases[] = {
        {"a click on an item",
         [](ZVPopupTest& t, Menu& m) {
             t.Move(ItemPoint(m, 2));
             t.Click(ItemPoint(m, 2));
         },
         Menu::kNotifySelected, 3},
        {"Down and Return",
         [](ZVPopupTest& t, Menu&) {
             t.Key(kZVKeyDown);
             t.Key(kZVKeyDown);
             t.Key(kZVKeyReturn);
         },
         Menu::kNotifySelected, 2},
        {"a click in a submenu",
         [](ZVPopupTest& t, Menu& m) {
             t.Move(ItemPoint(m, 4));
             Menu* sub = m.GetOpenSubmenu();
             t.Move(ItemPoint(*sub, 1));
             t.Click(ItemPoint(*sub, 1));
         },
         Menu::kNotifySelected, 71},
        {"Escape", [](ZVPopupTest& t, Menu&) { t.Key(kZVKeyEscape); }, Menu::kNotifyDismissed, -1},
        {"a click outside every menu",
         [](ZVPopupTest& t, Menu& m) {
             t.Move(ItemPoint(m, 1));
             t.Click({390, 390});
         },
         Menu::kNotifyDismissed, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.endings.clear();
        auto menu = MakeMenu(4);
        Menu::MENUITEM* more = menu->InsertItem(-1, "More", 5, nullptr, Menu::kItemSubmenu);
        more->submenu->InsertItem(-1, "Seventy", 70, nullptr, 0);
        more->submenu->InsertItem(-1, "Seventy-one", 71, nullptr, 0);
        Open(*menu, {10, 10});
        c.act(*this, *menu);
        ASSERT_EQ(log.endings.size(), 1u);
        EXPECT_EQ(log.endings[0].code, c.code);
        EXPECT_EQ(log.endings[0].id, c.id);
        EXPECT_EQ(menu->GetLastSelectionID(), c.id);
        EXPECT_EQ(more->submenu->GetLastSelectionID(), -1);
        EXPECT_FALSE(menu->IsTracking());
        EXPECT_FALSE(more->submenu->IsTracking());
        EXPECT_EQ(menu->GetParent(), nullptr);
        EXPECT_EQ(root->GetTopModalLayer(), nullptr);
        // Ended menus take changes again and can be tracked anew.
        EXPECT_NE(menu->InsertItem(-1, "Again", 9, nullptr, 0), nullptr);
        Open(*menu, {10, 10});
        menu->EndPopup(false);
    }
}

// Escape and Left end only the submenu, which the parent forgets, and the
// focus goes back up; Right opens it again.
TEST_F(ZVPopupTest, SubmenuKeys)
{
    for (eZVKey key : {kZVKeyEscape, kZVKeyLeft}) {
        SCOPED_TRACE(key);
        auto menu = MakeMenu(2);
        Menu* sub = menu->InsertItem(-1, "More", 3, nullptr, Menu::kItemSubmenu)->submenu;
        sub->InsertItem(-1, "Sub", 30, nullptr, 0);
        Open(*menu, {10, 10});
        Move(ItemPoint(*menu, 2));
        ASSERT_TRUE(sub->IsTracking());
        Key(key);
        EXPECT_FALSE(sub->IsTracking());
        EXPECT_EQ(menu->GetOpenSubmenu(), nullptr);
        EXPECT_TRUE(menu->IsTracking());
        EXPECT_EQ(root->GetFocusWidget(), menu.get());
        Key(kZVKeyRight);
        EXPECT_TRUE(sub->IsTracking());
        EXPECT_EQ(root->GetFocusWidget(), sub);
        menu->EndPopup(false);
        EXPECT_TRUE(log.endings.size() >= 1 && log.endings.back().code == Menu::kNotifyDismissed);
    }
}

// Moving the current item draws and invalidates the previous and the new
// current item only; a move within the same item draws nothing.
TEST_F(ZVPopupTest, MovingRedrawsOnlyTwoItems)
{
    auto menu = MakeMenu(20);
    Open(*menu, {10, 10});
    const auto absolute = [&](i32 index) {
        const ZVRect r = menu->GetItemRect(index);
        return ZVRect{r.left + 10, r.top + 10, r.right + 10, r.bottom + 10};
    };
    port.ClearRecord();
    Move(ItemPoint(*menu, 2));
    EXPECT_EQ(port.GetInvalidations(), std::vector<ZVRect>{absolute(2)});
    port.ClearRecord();
    Move({ItemPoint(*menu, 3).x, ItemPoint(*menu, 3).y - 5});
    Move(ItemPoint(*menu, 3));
    EXPECT_EQ(port.GetInvalidations(), (std::vector<ZVRect>{absolute(2), absolute(3)}));
    EXPECT_EQ(port.GetWholeInvalidations(), 0u);
    EXPECT_EQ(port.GetPixel({100, 10 + 3 * kItemHeight + 9}), kHilitePixel);
    EXPECT_EQ(port.GetPixel({100, 10 + 2 * kItemHeight + 9}), kPaperPixel);
    port.ClearRecord();
    Key(kZVKeyDown);
    EXPECT_EQ(port.GetInvalidations(), (std::vector<ZVRect>{absolute(3), absolute(4)}));
    menu->EndPopup(false);
}

// The wheel scrolls by items and redraws the whole menu; a move then picks
// the item under the point in the scrolled list, and Down past the last
// visible item scrolls by one.
TEST_F(ZVPopupTest, WheelAndKeysScroll)
{
    auto menu = MakeMenu(20);
    Open(*menu, {10, 300});
    ASSERT_NE(menu->GetScrollBar(), nullptr);
    port.ClearRecord();
    root->HandleMouseEvent(Root::kMouseWheel, -3, ItemPoint(*menu, 1), 0);
    EXPECT_EQ(menu->GetScrollPos(nullptr), 3);
    EXPECT_FALSE(port.GetInvalidations().empty());
    Move(ItemPoint(*menu, 1));
    EXPECT_EQ(menu->GetCurrentItem(), 4);
    for (int i = 0; i < 4; ++i)
        Key(kZVKeyDown);
    EXPECT_EQ(menu->GetCurrentItem(), 8);
    EXPECT_EQ(menu->GetScrollPos(nullptr), 4);
    root->HandleMouseEvent(Root::kMouseWheel, 100, ItemPoint(*menu, 1), 0);
    EXPECT_EQ(menu->GetScrollPos(nullptr), 0);
    menu->EndPopup(false);
}

// The separator lies on the item's last pixel row, one below its inner
// rect; the check mark and the submenu arrow sit in their gutters.
TEST_F(ZVPopupTest, SeparatorCheckAndArrowPixels)
{
    auto menu = MakeMenu(3);
    menu->SetSeparatorAfterItem(0, true);
    menu->SetChecked(1, true);
    menu->InsertItem(-1, "More", 9, nullptr, Menu::kItemSubmenu);
    Open(*menu, {10, 10});
    const i32 x = 10 + 80;
    EXPECT_EQ(port.GetPixel({x, 10 + kItemHeight - 2}), kPaperPixel) << "inner rect's last row";
    EXPECT_EQ(port.GetPixel({x, 10 + kItemHeight - 1}), kInkPixel) << "separator";
    EXPECT_EQ(port.GetPixel({x, 10 + 2 * kItemHeight - 1}), kPaperPixel) << "no separator under item 1";
    // The tick points right from (1 + (12 - 3) / 2, 18 / 2 - 3) in item 1.
    EXPECT_EQ(port.GetPixel({10 + 5, 10 + kItemHeight + 9}), kInkPixel) << "check mark";
    EXPECT_EQ(port.GetPixel({10 + kMenuWidth - 2 - 7, 10 + 3 * kItemHeight + 8}), kInkPixel) << "submenu arrow";
    menu->EndPopup(false);
}

// A delegate that draws an item itself replaces the standard drawing; the
// info carries the item, its rects and the colours.
TEST_F(ZVPopupTest, DelegateDrawsItems)
{
    class Delegate final : public Menu::IDrawItemDelegate {
    public:
        bool DrawItem(Menu*, Menu::DrawItemInfo& info) override
        {
            seen.push_back(info.index);
            if (info.index != 1)
                return false;
            EXPECT_STREQ(info.item->text, "Item 1");
            EXPECT_EQ(info.itemRect, (ZVRect{1, 1, kMenuWidth - 2, kItemHeight - 2}));
            EXPECT_EQ(info.textColor.red, kInk.red);
            info.context->FillRect(info.itemRect, {0, 200, 0, 255});
            return true;
        }
        std::vector<i32> seen;
    } delegate;
    auto menu = MakeMenu(3);
    menu->SetCustomDrawDelegate(&delegate);
    Open(*menu, {10, 10});
    EXPECT_EQ(delegate.seen, (std::vector<i32>{0, 1, 2}));
    EXPECT_EQ(port.GetPixel({100, 10 + kItemHeight + 9}), 0xFF00C800u);
    EXPECT_EQ(port.GetPixel({100, 10 + 2 * kItemHeight + 3}), kPaperPixel);
    menu->EndPopup(false);
}

// The current choice walks the leaf items across submenus; with no value,
// advancing answers the first (or last) leaf and leaves every value at -1.
TEST_F(ZVPopupTest, CurrentChoiceCyclesThroughLeaves)
{
    // A; [B1, [C1, C2]]; D
    auto menu = MakeMenu(0);
    menu->InsertItem(-1, "A", 1, nullptr, 0);
    Menu* b = menu->InsertItem(-1, "B", 2, nullptr, Menu::kItemSubmenu)->submenu;
    b->InsertItem(-1, "B1", 21, nullptr, 0);
    Menu* c = b->InsertItem(-1, "C", 22, nullptr, Menu::kItemSubmenu)->submenu;
    c->InsertItem(-1, "C1", 221, nullptr, 0);
    c->InsertItem(-1, "C2", 222, nullptr, 0);
    menu->InsertItem(-1, "D", 3, nullptr, 0);

    const auto values = [&] { return std::vector<i32>{menu->GetVal(), b->GetVal(), c->GetVal()}; };
    EXPECT_EQ(menu->AdvanceCurrentItem(true)->id, 1);
    EXPECT_EQ(menu->AdvanceCurrentItem(false)->id, 3);
    EXPECT_EQ(values(), (std::vector<i32>{-1, -1, -1}));

    struct Step {
        bool forward;
        i32 id;  // 0: none
        std::vector<i32> values;
    };
    menu->SetCurrentItemByID(1);
    EXPECT_EQ(values(), (std::vector<i32>{0, -1, -1}));
    const Step steps[] = {
        {true, 21, {1, 0, -1}}, {true, 221, {1, 1, 0}},  {true, 222, {1, 1, 1}},  {true, 3, {2, 1, 1}},
        {true, 0, {2, 1, 1}},   {false, 222, {1, 1, 1}}, {false, 221, {1, 1, 0}}, {false, 21, {1, 0, 0}},
        {false, 1, {0, 0, 0}},  {false, 0, {0, 0, 0}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.id);
        const Menu::MENUITEM* item = menu->AdvanceCurrentItem(step.forward);
        EXPECT_EQ(item != nullptr ? item->id : 0, step.id);
        EXPECT_EQ(values(), step.values);
    }
    menu->SetCurrentItemByID(222);
    EXPECT_EQ(values(), (std::vector<i32>{1, 1, 1}));
    EXPECT_EQ(menu->GetItemFromValue()->id, 222);
    EXPECT_EQ(menu->GetItemByID(222, false), nullptr);
    EXPECT_EQ(menu->GetItemByID(222, true)->owner, c);
}

// Item texts of any bytes are kept as valid UTF-8 of at most 255 bytes,
// cut before a character that would not fit whole.
TEST_F(ZVPopupTest, ItemTextsAreValidUtf8WithinTheField)
{
    const std::string pad(254, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::string kept;
    };
    const Case cases[] = {
        {"short text as it is", "Gain \xE2\x82\xAC", "Gain \xE2\x82\xAC"},
        {"255 bytes kept", pad + "b", pad + "b"},
        {"a two-byte character across the end", pad + "\xC3\xA9", pad},
        {"a three-byte character across the end", std::string(253, 'a') + "\xE2\x82\xAC", std::string(253, 'a')},
        {"euro signs to the last whole one",
         [] {
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += "\xE2\x82\xAC";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 85; ++i)
                 s += "\xE2\x82\xAC";
             return s;
         }()},
        {"a stray byte becomes U+FFFD",
         "a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"a lead byte cut short by the end", "ab\xE2\x82", "ab\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"empty", "", ""},
    };
    auto menu = MakeMenu(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Menu::MENUITEM* item = menu->InsertItem(-1, c.text.c_str(), 1, nullptr, 0);
        EXPECT_EQ(std::string(item->text), c.kept);
        EXPECT_TRUE(g_utf8_validate(item->text, -1, nullptr));
    }
    EXPECT_STREQ(menu->InsertItem(-1, nullptr, 2, nullptr, 0)->text, "");
}

// Item and size changes wait while the menu is tracking; AutoSetMenuWidth
// measures the widest text.
TEST_F(ZVPopupTest, ChangesIgnoredWhileTracking)
{
    auto menu = MakeMenu(3);
    menu->AutoSetMenuWidth(10);
    const u32 measured = menu->GetMenuWidth();
    EXPECT_GT(measured, 12u + 21u);
    menu->AutoSetMenuWidth(500);
    EXPECT_EQ(menu->GetMenuWidth(), 500u);
    Open(*menu, {10, 10});
    EXPECT_EQ(menu->InsertItem(-1, "Late", 9, nullptr, 0), nullptr);
    menu->DeleteItem(0);
    menu->Clear();
    menu->SetEnabled(0, false);
    menu->SetItemHeight(40);
    menu->SetMenuWidth(40);
    EXPECT_EQ(menu->GetNumItems(), 3u);
    EXPECT_TRUE(menu->IsEnabled(0));
    EXPECT_EQ(menu->GetItemHeight(), u32(kItemHeight));
    EXPECT_EQ(menu->GetMenuWidth(), 500u);
    menu->EndPopup(false);
    menu->Clear();
    EXPECT_EQ(menu->GetNumItems(), 0u);
    EXPECT_EQ(menu->GetMaxVal(), -1);
    menu->TrackPopup(root, &log, {10, 10}, Menu::kBelowRight, 0, 0, 0);
    EXPECT_FALSE(menu->IsTracking()) << "nothing to show";
}

}  // namespace
