// The toolkit's widgets in a real window: each state is built, drawn by GTK
// from the view's bitmap and saved as a screenshot for a person to look at,
// and the saved picture is checked where its pixels tell the states apart.
#include "ZVPanelWidget.h"
#include "ZVPushButtonWidget.h"
#include "ZVStatusBarWidget.h"
#include "ZVStripImage.h"
#include "ZVTestWindow.h"
#include "ZVTextEditWidget.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zvtest::ImagePtr;
using zvtest::StripImage;

const ZVFont kHelvetica{"Helvetica", ZVFont::kSansSerif, 0};
constexpr ZVColor kInk{20, 20, 20, 255};
constexpr ZVColor kWhite{255, 255, 255, 255};

// The saved picture's pixels, as 0xRRGGBB.
class Shot {
public:
    // When the file cannot be read, cairo returns a surface in an error state and not null. Loaded
    // must therefore be checked before any pixel is read, while destroying the surface is right in
    // both cases.
    explicit Shot(const std::string& path) : surface(cairo_image_surface_create_from_png(path.c_str())) {}
    ~Shot() { cairo_surface_destroy(surface); }
    // A copy would hold the same surface, and both destructors would then destroy it.
    Shot(const Shot&) = delete;
    Shot& operator=(const Shot&) = delete;

    bool Loaded() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
    int Width() const { return cairo_image_surface_get_width(surface); }
    int Height() const { return cairo_image_surface_get_height(surface); }
    // The position must lie inside the picture, as nothing checks it here. Rows are stride bytes
    // apart and a pixel takes four bytes. The mask drops the top byte, so 0xFF3060A0 reads as
    // 0x3060A0.
    u32 At(int x, int y) const
    {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        return *reinterpret_cast<const u32*>(data + y * cairo_image_surface_get_stride(surface) + x * 4) & 0xFFFFFF;
    }

private:
    cairo_surface_t* surface;
};

class ZVViewScreensTest : public ZVWindowSuite {
protected:
    void SetUp() override
    {
        ZVWindowSuite::SetUp();
        if (IsSkipped())
            return;
        // Left unshown, so that a test can build its widgets before Save or the test itself shows
        // the window.
        window = std::make_unique<ZVTestWindow>(480, 320);
    }

    // Shows the window (the first time), redraws the tree and saves the
    // window as GTK draws it.
    std::string Save(const char* name)
    {
        window->Show();
        window->Root()->Redraw();
        const std::string path = driver.SaveScreenshot(window->Window(), name);
        // Expected and not asserted, because ASSERT cannot be used in a function that returns a
        // value. The test then stops at its own check that the picture loaded.
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }

    std::unique_ptr<ZVTestWindow> window;
};

TEST_F(ZVViewScreensTest, PushButtonStates)
{
    const u32 colours[] = {0xB0B0B0, 0x3060A0, 0x60B060, 0xE0B040};
    const ImagePtr strip = StripImage(100, 32, 4, {colours[0], colours[1], colours[2], colours[3]});
    // Five captions for four colours: the disabled button has no colour of its own in the strip.
    const char* captions[] = {"Normal", "Pressed", "Focused", "Highlighted", "Disabled"};
    ZVPushButtonWidget* buttons[5];
    for (int i = 0; i < 5; ++i) {
        // Each button is 100 by 32 and starts 50 pixels below the one before, so the last one runs
        // from y 220 to 252.
        buttons[i] = new ZVPushButtonWidget(i + 1, ZVRect{20, 20 + i * 50, 120, 52 + i * 50}, strip.get(), captions[i],
                                            kHelvetica, 13, kInk);
        window->Root()->AddChild(buttons[i], false);
    }
    static_cast<void>(buttons[1]->EngageButton(true));
    buttons[2]->SetFocus(true, false);
    static_cast<void>(buttons[3]->ToggleHighlight(true));
    buttons[4]->Enable(false, false);

    const Shot shot(Save("zv_view_push_buttons"));
    ASSERT_TRUE(shot.Loaded());
    ASSERT_GE(shot.Width(), 480);
    EXPECT_EQ(shot.At(2, 2), 0xECECECu) << "the sheet starts at the window's corner";
    // The samples lie two pixels inside each button's top left corner, clear of the caption: for i
    // = 3 that is 22,172.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(shot.At(22, 22 + i * 50), colours[i]) << captions[i];
    // The exact shade of the disabled button is left open. It must differ from the normal state
    // and from the sheet, so the button is drawn but looks different.
    const u32 disabled = shot.At(22, 222);
    EXPECT_NE(disabled, colours[0]);
    EXPECT_NE(disabled, 0xECECECu);
}

TEST_F(ZVViewScreensTest, StatusBarAtZeroFortyAndHundred)
{
    const i32 values[] = {0, 40, 100};
    for (int i = 0; i < 3; ++i) {
        // The second rectangle is relative to the widget: its left edge, 4, lies at 24 in the
        // window, and it is 200 pixels wide.
        auto* bar = new ZVStatusBarWidget(i + 1, ZVRect{20, 20 + i * 40, 240, 44 + i * 40}, {90, 90, 90, 255}, nullptr,
                                          ZVRect{4, 4, 204, 20}, nullptr);
        bar->SetFillColor({40, 160, 60, 255}, false);
        bar->SetValRange(0, 100, false);
        bar->SetVal(values[i], false, false);
        window->Root()->AddChild(bar, false);
    }
    const Shot shot(Save("zv_view_status_bars"));
    ASSERT_TRUE(shot.Loaded());
    const u32 fill = 0x28A03Cu;
    const u32 well = 0x5A5A5Au;
    EXPECT_EQ(shot.At(24, 30), well) << "0 fills nothing";
    // 40 of 100 on 200 pixels is 80, so the fill covers x 24 to 103. The pair of samples at 103
    // and 104 catches an error of one pixel either way.
    EXPECT_EQ(shot.At(24 + 79, 70), fill) << "40 fills 80 of 200 pixels";
    EXPECT_EQ(shot.At(24 + 80, 70), well);
    EXPECT_EQ(shot.At(24 + 199, 110), fill) << "100 fills the well";
}

TEST_F(ZVViewScreensTest, WrappedText)
{
    auto* text = new ZVTextWidget(1, ZVRect{20, 20, 180, 120}, "Wrapped text that needs three lines in the window",
                                  kHelvetica, 13, kInk, kWhite, nullptr);
    text->GetCell().SetAlignment(ZVTextCell::kWrap | ZVTextCell::kCentre | ZVTextCell::kMiddle, false);
    window->Root()->AddChild(text, false);
    const Shot shot(Save("zv_view_wrapped_text"));
    ASSERT_TRUE(shot.Loaded());
    // Ink on three lines: some dark pixel in each band of the middle third.
    int inkedBands = 0;
    // The bands are 16 rows each, from y 45 to 92, and x stays two pixels inside the box. The
    // search ends at the first dark pixel; the low byte, blue, is enough to tell ink from white.
    for (int band = 0; band < 3; ++band) {
        bool inked = false;
        for (int y = 45 + band * 16; y < 61 + band * 16 && !inked; ++y) {
            for (int x = 22; x < 178 && !inked; ++x)
                inked = (shot.At(x, y) & 0xFF) < 0x80;
        }
        inkedBands += inked ? 1 : 0;
    }
    // Two inked bands are enough, so the check does not hang on the exact line height of the font
    // in use.
    EXPECT_GE(inkedBands, 2);
}

TEST_F(ZVViewScreensTest, EditBoxEngagedByDoubleClick)
{
    auto* edit = new ZVTextEditWidget(1, ZVRect{40, 40, 240, 64}, "Editable", kHelvetica, 14, kInk,
                                      {255, 255, 200, 255}, nullptr, false);
    window->Root()->AddChild(edit, false);
    window->Show();
    // Two clicks at one spot make the double click that opens the edit box. The window was shown
    // first, since the clicks need a realized widget.
    ASSERT_TRUE(driver.ClickAt(window->Area(), 60, 50));
    ASSERT_TRUE(driver.ClickAt(window->Area(), 60, 50));
    GtkWidget* entry = GTK_WIDGET(window->View()->GetEditBox()->GetEntry());
    // The entry must be mapped and hold the focus before the picture is taken, or the shot could
    // show the plain widget.
    ASSERT_TRUE(driver.WaitUntil([entry] { return gtk_widget_get_mapped(entry) && gtk_widget_is_focus(entry); }));
    const Shot shot(Save("zv_view_edit_box_engaged"));
    ASSERT_TRUE(shot.Loaded());
    int x = -1;
    int y = -1;
    // Puts the entry's corner into the view's coordinates, so it can be held against the widget's
    // rectangle: left 40, top 40, and 240 - 40 = 200 by 64 - 40 = 24 in size.
    ASSERT_TRUE(gtk_widget_translate_coordinates(entry, window->Area(), 0, 0, &x, &y));
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(gtk_widget_get_allocated_width(entry), 200);
    EXPECT_EQ(gtk_widget_get_allocated_height(entry), 24);
    // Two pixels from the right edge and so clear of the short text. The colour 255, 255, 200 is
    // 0xFFFFC8.
    EXPECT_EQ(shot.At(40 + 198, 42), 0xFFFFC8u) << "the widget's background";
}

}  // namespace
