// The scroll bar and the list box in the test window: states saved as
// screenshots and checked where their pixels tell them apart, and a list of
// 10,000 rows driven by the wheel, Page Down and a thumb drag through GDK
// events.
#include "ZVListBoxWidget.h"
#include "ZVScrollThumb.h"
#include "ZVScrollWidget.h"
#include "ZVTestWindow.h"
#include "ZVTextEditWidget.h"

#include "QvWindowTestDriver.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

const ZVFont kHelvetica{"Helvetica", ZVFont::kSansSerif, 0};
constexpr ZVColor kInk{20, 30, 40, 255};
constexpr ZVColor kTrack{250, 250, 250, 255};
constexpr ZVColor kSelected{40, 80, 200, 255};
constexpr i32 kRowHeight = 20;

// The saved picture's pixels, as 0xRRGGBB.
class Shot {
public:
    explicit Shot(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Shot() { cairo_surface_destroy(surface); }
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    bool Loaded() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    u32 At(int x, int y) const
    {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        return *reinterpret_cast<const u32*>(data + y * cairo_image_surface_get_stride(surface) + x * 4) & 0xFFFFFF;
    }

private:
    cairo_surface_t* surface;
};

ZVListBoxWidget* MakeList(u32 id, const ZVRect& rect, i32 rows, const char* prefix)
{
    auto* list = new ZVListBoxWidget(id, rect, kRowHeight, kHelvetica, 12, {0, 0, 0, 255}, {90, 90, 90, 255},
                                     {255, 255, 255, 255}, {240, 240, 250, 255}, {255, 255, 255, 255}, kSelected,
                                     {200, 120, 0, 255});
    for (i32 i = 0; i < rows; ++i)
        list->InsertItem(-1, (std::string(prefix) + std::to_string(i)).c_str(), i, nullptr, 0, false);
    return list;
}

class ZVListWindowTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ready = ZVTestWindow::Prepare(&problem); }

    void SetUp() override
    {
        if (!ready)
            GTEST_SKIP() << problem;
        window = std::make_unique<ZVTestWindow>(480, 460);
    }

    std::string Save(const char* name)
    {
        window->Show();
        window->Root()->Redraw();
        const std::string path = driver.SaveScreenshot(window->Window(), name);
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }

    static inline bool ready = false;
    static inline std::string problem;
    QvWindowTestDriver driver;
    std::unique_ptr<ZVTestWindow> window;
};

// Three bars of visible 10 in 100 at the top, the middle and the end: the
// 170-pixel track between the arrows holds a 17-pixel thumb at 0, 76 and 153.
TEST_F(ZVListWindowTest, ScrollBarAtTopMiddleAndEnd)
{
    const i32 values[] = {0, 45, 90};
    const i32 positions[] = {0, 76, 153};
    for (int i = 0; i < 3; ++i) {
        auto* bar =
            new ZVScrollWidget(i + 1, {40 + i * 60, 20, 56 + i * 60, 220}, kInk, kTrack, ZVScrollWidget::kOptionNone);
        bar->SetScrollRange(10, 100, 1, 10, values[i], false);
        window->Root()->AddChild(bar, false);
        EXPECT_EQ(bar->GetThumb()->GetThumbPos(), positions[i]);
    }
    const Shot shot(Save("zv_view_scroll_bars"));
    ASSERT_TRUE(shot.Loaded());
    for (int i = 0; i < 3; ++i) {
        const int x = 48 + i * 60;
        const int thumbTop = 20 + 15 + positions[i];
        EXPECT_EQ(shot.At(x, thumbTop + 8), 0x141E28u) << "thumb of bar " << i;
        EXPECT_EQ(shot.At(x, i == 2 ? thumbTop - 20 : thumbTop + 30), 0xFAFAFAu) << "track of bar " << i;
    }
}

// Lists side by side: one row selected, several selected, a disabled row and
// a separator, a hovered row, and a row being edited in the edit box.
TEST_F(ZVListWindowTest, ListBoxStates)
{
    ZVListBoxWidget* one = MakeList(1, {10, 10, 150, 130}, 8, "One ");
    ZVListBoxWidget* several = MakeList(2, {160, 10, 300, 130}, 8, "Several ");
    ZVListBoxWidget* marked = MakeList(3, {310, 10, 450, 130}, 8, "Marked ");
    ZVListBoxWidget* hovered = MakeList(4, {10, 150, 150, 270}, 8, "Hover ");
    ZVListBoxWidget* editing = MakeList(5, {160, 150, 300, 270}, 8, "Edit ");
    for (ZVListBoxWidget* list : {one, several, marked, hovered, editing})
        window->Root()->AddChild(list, false);
    one->SelectItem(true, 1, false, false);
    for (i32 row : {0, 2, 3})
        several->SelectItem(true, row, false, false);
    marked->SetItemEnabled(1, false, false);
    marked->SetSeparatorAfterItem(2, true, false);
    window->Show();

    // F2 edits the clicked row at once.
    ASSERT_TRUE(driver.ClickAt(window->Area(), 200, 150 + 3 * kRowHeight + 10));
    ASSERT_TRUE(driver.PressKey(window->Area(), GDK_KEY_F2));
    EXPECT_EQ(editing->GetEditingItem(), editing->GetItemByIndex(3));
    // The driver moves the pointer only with a button held, so the hover
    // state comes from a move given to the root.
    window->Root()->HandleMouseEvent(ZVRootWidget::kMouseMove, 0, {60, 150 + 2 * kRowHeight + 10}, 0);
    EXPECT_EQ(hovered->GetHoverRow(), 2);

    const Shot shot(Save("zv_view_list_boxes"));
    ASSERT_TRUE(shot.Loaded());
    EXPECT_EQ(shot.At(110, 10 + kRowHeight + 10), 0x2850C8u) << "one row selected";
    for (int row : {0, 2, 3})
        EXPECT_EQ(shot.At(260, 10 + row * kRowHeight + 10), 0x2850C8u) << "several: row " << row;
    EXPECT_EQ(shot.At(260, 10 + kRowHeight + 10), 0xF0F0FAu) << "several: odd row 1 unselected";
    EXPECT_EQ(shot.At(410, 10 + 3 * kRowHeight), 0x5A5A5Au) << "separator under row 2";
    EXPECT_EQ(shot.At(110, 150 + 2 * kRowHeight + 1), 0xC87800u) << "hover frame on row 2";
}

// 10,000 rows, 20 visible: three wheel steps down, Page Down, then a drag of
// the thumb (16 pixels on a 370-pixel track, 354 to travel) by 177 pixels,
// from the top: half way.
TEST_F(ZVListWindowTest, TenThousandRowsByWheelPageDownAndThumbDrag)
{
    ZVListBoxWidget* list = MakeList(1, {20, 20, 320, 420}, 10000, "Row ");
    window->Root()->AddChild(list, false);
    window->Show();

    ASSERT_TRUE(driver.ScrollAt(window->Area(), 100, 100, 3, false));
    EXPECT_EQ(list->GetScrollPos(), 3);
    ASSERT_TRUE(driver.ScrollAt(window->Area(), 100, 100, 1.0, true));
    EXPECT_EQ(list->GetScrollPos(), 4);

    ASSERT_TRUE(driver.ClickAt(window->Area(), 100, 30));
    EXPECT_TRUE(list->IsItemSelected(4));
    ASSERT_TRUE(driver.PressKey(window->Area(), GDK_KEY_Page_Down));
    EXPECT_EQ(list->GetScrollPos(), 24);

    const i32 barX = 20 + 300 - 8;
    const i32 thumbY = 20 + 15 + list->GetScrollBar()->GetThumb()->GetThumbPos() + 8;
    ASSERT_TRUE(driver.DragAt(window->Area(), barX, thumbY, barX, thumbY + 177));
    EXPECT_EQ(list->GetScrollPos(), 177 * 9980 / 354);
    i32 index = -1;
    ASSERT_NE(list->ItemFromPoint({10, 5}, &index), nullptr);
    EXPECT_STREQ(list->GetItemByIndex(index)->text, ("Row " + std::to_string(list->GetScrollPos())).c_str());

    const Shot shot(Save("zv_view_list_10000"));
    ASSERT_TRUE(shot.Loaded());
}

}  // namespace
