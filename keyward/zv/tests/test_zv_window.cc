// Three sheets drawn through a draw context attached to GTK's own Cairo
// context in a drawing area's draw handler: the primitives, the text in each
// family, style and alignment, and the sub-images of a grid. Each is saved as
// a screenshot to look at, and spot-checked where its pixels are exact.
#include "ZVDrawContextCG.h"
#include "ZVFontLookup.h"
#include "ZVImage.h"

#include "support/ZVTestImages.h"

#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

using zvtest::Font;

// Opens a real GTK window for each sheet, waits until its drawing area has been drawn, takes a
// screenshot and reads that PNG back through Cairo. The sheet to draw is the test's parameter, a
// name paired with a function, and the draw handler calls that function with a context attached to
// GTK's Cairo context. The handler and the test body share the draws counter, which tells the body
// that a sheet is complete. The fixture starts the display and loads the font once for the suite,
// and the tests are skipped where no display can be started.
constexpr int kWidth = 520;
constexpr int kHeight = 380;
constexpr ZVColor kWhite{255, 255, 255, 255};
constexpr ZVColor kBlack{0, 0, 0, 255};
constexpr ZVColor kRed{220, 30, 30, 255};
constexpr ZVColor kBlue{30, 60, 200, 255};
constexpr ZVColor kGreen{30, 160, 60, 255};

using Sheet = std::function<void(ZVDrawContext&)>;

// The point is the left end of the text's baseline, not its top corner, as the aligned boxes in
// DrawText rely on.
void Label(ZVDrawContext& context, ZVPoint at, const std::string& text, const ZVColor& colour = kBlack)
{
    context.DrawText(at, text.data(), static_cast<u32>(text.size()), colour);
}

void DrawPrimitives(ZVDrawContext& context)
{
    context.FillRect({0, 0, kWidth - 1, kHeight - 1}, kWhite);
    // Right and bottom belong to the rectangle here, so this square is 50 pixels each way; the
    // test finds red at (59, 59) and white at (60, 60).
    context.FillRect({10, 10, 59, 59}, kRed);
    context.FrameRect({70, 10, 119, 59}, kBlue, 1);
    context.FrameRect({130, 10, 179, 59}, kBlue, 4);
    context.Line({190, 10}, {250, 59}, kBlack, 1);
    context.Line({190, 59}, {250, 10}, kGreen, 3);
    const ZVPoint triangle[] = {{270, 59}, {300, 10}, {330, 59}};
    context.Polygon(triangle, 3, kBlack, 1);
    const ZVPoint diamond[] = {{370, 10}, {395, 35}, {370, 60}, {345, 35}};
    context.FillPolygon(diamond, 4, kGreen);
    // Leaves a hole of the background in the blue square. Each pushed clip is popped before the
    // next shape, or it would cut that one as well.
    context.PushExcludeClipRect({30, 90, 69, 129});
    context.FillRect({10, 70, 89, 149}, kBlue);
    context.PopClip();
    context.PushClipRect({110, 70, 150, 110});
    context.FillRect({90, 50, 200, 200}, kRed);
    context.PopClip();
    context.SetOrigin({220, 70});
    for (int i = 0; i < 8; ++i)
        context.SetPixel({220 + i * 2, 160}, kBlack);
    context.FillRect({0, 0, 39, 39}, {30, 60, 200, 128});
    // Both squares have alpha 128 and overlap from 20 to 39, so the sheet shows how the colours
    // blend.
    context.FillRect({20, 20, 59, 59}, {220, 30, 30, 128});
    context.ResetOrigin();
}

void DrawText(ZVDrawContext& context)
{
    context.FillRect({0, 0, kWidth - 1, kHeight - 1}, kWhite);
    struct Family {
        const char* name;
        i32 family;
    };
    const Family families[] = {{"Helvetica", ZVFont::kSansSerif},
                               {"Geneva", ZVFont::kSansSerif},
                               {"Times", ZVFont::kSerif},
                               {"Courier", ZVFont::kFixedSerif},
                               {"Monaco", ZVFont::kFixedSansSerif}};
    const char* styles[] = {"", " Bold", " Italic", " Bold Italic"};
    int y = 24;
    for (const Family& family : families) {
        // The number serves both as the style passed to Font and as the index of its label: 1 is
        // bold, 2 is italic and 3 is both.
        for (u32 style = 0; style < 4; ++style) {
            context.SetFont(Font(family.name, family.family, style), 13);
            Label(context, {10 + static_cast<i32>(style) * 125, y}, std::string(family.name) + styles[style]);
        }
        y += 24;
    }
    context.SetFont(Font("Helvetica", ZVFont::kSansSerif, 0), 16);
    const std::string text = "Aligned text, gjpqy";
    // Measured after SetFont, since the centred and right-aligned positions below need the width
    // in the font that is drawn.
    const auto width = static_cast<i32>(context.GetTextWidth(text.data(), static_cast<u32>(text.size())));
    for (int alignment = 0; alignment < 3; ++alignment) {
        const ZVRect box{10, y + alignment * 40, kWidth - 11, y + alignment * 40 + 30};
        context.FrameRect(box, kBlue, 1);
        const i32 left = alignment == 0   ? box.left + 4
                         : alignment == 1 ? (box.left + box.right - width) / 2
                                          : box.right - 4 - width;
        // Centres the span from ascent to descent in the box. With height 30, ascent 12 and
        // descent 4 the baseline lies 19 below the top, leaving 7 pixels above the text and 7
        // below.
        const i32 baseline =
            box.top +
            (box.Height() + static_cast<i32>(context.GetTextAscent()) - static_cast<i32>(context.GetTextDescent())) / 2;
        context.Line({box.left + 1, baseline}, {box.right - 1, baseline}, {200, 200, 200, 255}, 1);
        Label(context, {left, baseline}, text, kRed);
    }
}

ZVImage* GridImage()
{
    constexpr u32 kCell = 32;
    constexpr u32 kColumns = 4;
    constexpr u32 kRows = 2;
    auto* pixels = new u8[kCell * kColumns * kCell * kRows * 4];
    for (u32 y = 0; y < kCell * kRows; ++y) {
        for (u32 x = 0; x < kCell * kColumns; ++x) {
            // Cells are numbered row by row: x = 40, y = 40 lies in row 1, column 1, so it belongs
            // to cell 1 * 4 + 1 = 5.
            const u32 cell = y / kCell * kColumns + x / kCell;
            u8* pixel = pixels + (y * kCell * kColumns + x) * 4;
            const bool edge = x % kCell == 0 || y % kCell == 0;
            // The top and left edge of each cell get full red to mark its border. For the last
            // cell, 7, the sums are 244, 210 and 45, so they stay within a byte.
            pixel[0] = static_cast<u8>(edge ? 255 : 160 + cell * 12);
            pixel[1] = static_cast<u8>(cell * 30);
            pixel[2] = static_cast<u8>(255 - cell * 30);
            pixel[3] = static_cast<u8>(cell & 1 ? 200 : 40);
        }
    }
    return ZVImage::CreateMultiFromRawImage(pixels, kCell * kColumns, kCell * kRows, true, kRows, kColumns);
}

void DrawSubImages(ZVDrawContext& context)
{
    context.FillRect({0, 0, kWidth - 1, kHeight - 1}, kWhite);
    ZVImage* image = GridImage();
    context.SetFont(Font("Geneva", ZVFont::kSansSerif, 0), 11);
    // Index -1 draws the whole grid, 128 pixels wide from column 10, which ends before the single
    // cells that start at 160.
    context.DrawImage(image, ZVPoint{10, 10}, -1, 1.0f);
    for (i32 index = 0; index < 8; ++index) {
        const ZVPoint at{160 + index * 42, 20};
        context.DrawImage(image, at, index, 1.0f);
        Label(context, {at.x + 10, 70}, std::to_string(index));
    }
    context.DrawImage(image, ZVRect{10, 100, 74, 164}, 5, 1.0f);
    context.DrawImage(image, ZVRect{90, 100, 250, 140}, -1, 1.0f);
    // The same cell at opacity 0.25, 0.5, 0.75 and 1.
    for (int step = 0; step < 4; ++step)
        context.DrawImage(image, ZVPoint{270 + step * 40, 110}, 2, 0.25f * static_cast<float>(step + 1));
    for (int step = 0; step < 4; ++step)
        context.DrawImageRotated(image, {80 + step * 130, 280}, {64, 32}, 30.0f * static_cast<float>(step), 1.0f);
    // GridImage hands its image over to the caller, so it is released here, after the last draw
    // that uses it.
    image->Release();
}

class ZVWindowSheetTest : public testing::TestWithParam<std::pair<const char*, Sheet>> {
protected:
    static void SetUpTestSuite()
    {
        // The results are only stored here, so that SetUp can treat them differently: no display
        // skips the test with the reason, while a font that does not load fails it.
        displayReady = QvStartTestDisplay(&displayProblem);
        fontsLoaded = ZVLoadFontFile(QV_ZV_FONT_FILE);
    }

    void SetUp() override
    {
        if (!displayReady)
            GTEST_SKIP() << displayProblem;
        ASSERT_TRUE(fontsLoaded);
    }

    static gboolean OnDraw(GtkWidget* area, cairo_t* cr, gpointer self)
    {
        auto* test = static_cast<ZVWindowSheetTest*>(self);
        // The Cairo context is GTK's and is valid only during this call, so the draw context is
        // made here and detached before the handler returns.
        ZVDrawContextCG context;
        context.Attach(cr, static_cast<u32>(gtk_widget_get_allocated_height(area)));
        GetParam().second(context);
        context.Detach();
        // Counted last, so the waiting test never sees a sheet that is half drawn. Returning TRUE
        // then stops further handling of the signal.
        ++test->draws;
        return TRUE;
    }

    static inline bool displayReady = false;
    static inline bool fontsLoaded = false;
    static inline std::string displayProblem;
    int draws = 0;
};

TEST_P(ZVWindowSheetTest, DrawsThroughGtksOwnContext)
{
    QvWindowTestDriver driver;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, kWidth, kHeight);
    gtk_container_add(GTK_CONTAINER(window), area);
    g_signal_connect(area, "draw", G_CALLBACK(OnDraw), this);
    gtk_widget_show_all(window);
    ASSERT_TRUE(driver.WaitUntil([this] { return draws > 0; }));

    const std::string path = driver.SaveScreenshot(GTK_WINDOW(window), GetParam().first);
    EXPECT_FALSE(path.empty());
    cairo_surface_t* shot = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(shot), CAIRO_STATUS_SUCCESS);
    // The picture may be larger than the area, so only a lower bound is checked.
    EXPECT_GE(cairo_image_surface_get_width(shot), kWidth);
    // The sheet's background starts at the area's top-left corner; on the
    // primitives sheet the red square fills 10..59 exactly.
    const auto pixel = [shot](int x, int y) {
        const unsigned char* data = cairo_image_surface_get_data(shot);
        // Rows are stride bytes apart, which can be more than width * 4. The mask drops the top
        // byte, so only the colour is compared.
        return *reinterpret_cast<const u32*>(data + y * cairo_image_surface_get_stride(shot) + x * 4) & 0xFFFFFF;
    };
    EXPECT_EQ(pixel(0, 0), 0xFFFFFFu);
    if (std::string(GetParam().first) == "ZVDraw-primitives") {
        EXPECT_EQ(pixel(10, 10), 0xDC1E1Eu);
        EXPECT_EQ(pixel(59, 59), 0xDC1E1Eu);
        EXPECT_EQ(pixel(60, 60), 0xFFFFFFu);
    }
    cairo_surface_destroy(shot);
    gtk_widget_destroy(window);
}

INSTANTIATE_TEST_SUITE_P(Sheets, ZVWindowSheetTest,
                         testing::Values(std::pair<const char*, Sheet>{"ZVDraw-primitives", DrawPrimitives},
                                         std::pair<const char*, Sheet>{"ZVDraw-text", DrawText},
                                         std::pair<const char*, Sheet>{"ZVDraw-subimages", DrawSubImages}),
                         [](const auto& info) {
                             // Skips the seven characters of "ZVDraw-", because GoogleTest does
                             // not accept a hyphen in a test name: "ZVDraw-text" becomes "Text".
                             std::string name = info.param.first + 7;
                             name[0] = static_cast<char>(std::toupper(name[0]));
                             return name;
                         });

}  // namespace
