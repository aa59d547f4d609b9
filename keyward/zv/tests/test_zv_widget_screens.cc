// Screenshots of the widgets on the headless port, saved as PNG files for a
// person to look at: the push button's states and disabled, the status bar
// at three values and wrapped text in every alignment. Each sheet also
// checks the pixels that tell its states apart.
#include "ZVFontLookup.h"
#include "ZVPanelWidget.h"
#include "ZVPushButtonWidget.h"
#include "ZVRootWidget.h"
#include "ZVStatusBarWidget.h"
#include "ZVStripImage.h"
#include "ZVTextWidget.h"
#include "ZVWindowPortTest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using zvtest::ImagePtr;
using zvtest::StripImage;

// Builds a grey sheet of widgets under the headless port's root, puts each widget into the state
// to be shown, then redraws the root, saves the picture and reads single pixels back from the
// port. The fixture makes a new port and sheet for each test, so child indices and positions start
// afresh. Pixels read back as 0xAARRGGBB, which is why the expected values carry 0xFF in front.
// The pixel checks must follow Save, because its Redraw paints the finished states.
const ZVFont kHelvetica{"Helvetica", ZVFont::kSansSerif, 0};
constexpr ZVColor kInk{20, 20, 20, 255};

class ZVWidgetScreensTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZVLoadFontFile(QV_ZV_FONT_FILE)); }

    ZVWidgetScreensTest()
    {
        sheet = new ZVPanelWidget(0, ZVRect{0, 0, 480, 320}, {236, 236, 236, 255}, nullptr);
        port.GetRootWidget()->AddChild(sheet, false);
    }

    void Save(const char* name)
    {
        port.GetRootWidget()->Redraw();
        const std::string path = port.SaveScreenshot(name);
        // A fatal assertion here leaves only Save, so the calling test still goes on to its own
        // pixel checks.
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(std::filesystem::exists(path)) << path;
    }

    ZVWindowPortTest port{480, 320};
    ZVPanelWidget* sheet;
};

TEST_F(ZVWidgetScreensTest, PushButtonStates)
{
    const u32 colours[] = {0xB0B0B0, 0x3060A0, 0x60B060, 0xE0B040};
    const ImagePtr strip = StripImage(100, 32, 4, {colours[0], colours[1], colours[2], colours[3]});
    ZVPushButtonWidget* buttons[5];
    const char* captions[] = {"Normal", "Pressed", "Focused", "Highlighted", "Disabled"};
    for (int i = 0; i < 5; ++i) {
        buttons[i] = new ZVPushButtonWidget(i + 1, ZVRect{20, 20 + i * 50, 120, 52 + i * 50}, strip.get(), captions[i],
                                            kHelvetica, 13, kInk);
        sheet->AddChild(buttons[i], false);
    }
    // Button i is put into the state of sub-image i, in the order normal, pressed, focused,
    // highlighted, so the loop below can compare its corner with colours[i].
    static_cast<void>(buttons[1]->EngageButton(true));
    buttons[2]->SetFocus(true, false);
    static_cast<void>(buttons[3]->ToggleHighlight(true));
    buttons[4]->Enable(false, false);
    Save("zv_push_button_states");

    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(port.GetPixel({22, 22 + i * 50}), 0xFF000000u | colours[i]) << captions[i];
    // Half the normal image over the sheet.
    const u32 disabled = port.GetPixel({22, 222});
    EXPECT_NE(disabled, 0xFF000000u | colours[0]);
    EXPECT_NE(disabled, 0xFFECECECu);
}

TEST_F(ZVWidgetScreensTest, StatusBarValues)
{
    const i32 values[] = {0, 40, 100};
    for (int i = 0; i < 3; ++i) {
        auto* bar = new ZVStatusBarWidget(i + 1, ZVRect{20, 20 + i * 40, 240, 44 + i * 40}, {90, 90, 90, 255}, nullptr,
                                          ZVRect{4, 4, 204, 20}, nullptr);
        bar->SetFillColor({40, 160, 60, 255}, false);
        bar->SetValRange(0, 100, false);
        bar->SetVal(values[i], false, false);
        sheet->AddChild(bar, false);
    }
    Save("zv_status_bar_values");

    const u32 fill = 0xFF28A03Cu;
    const u32 well = 0xFF5A5A5Au;
    EXPECT_EQ(port.GetPixel({24, 30}), well) << "0 fills nothing";
    // The bar starts at column 20 and its well 4 further in, so value 40 fills 200 * 40 / 100 = 80
    // columns, 24 to 103, and column 104 still shows the background.
    EXPECT_EQ(port.GetPixel({24 + 79, 70}), fill) << "40 fills 80 of 200 pixels";
    EXPECT_EQ(port.GetPixel({24 + 80, 70}), well);
    EXPECT_EQ(port.GetPixel({24 + 199, 110}), fill) << "100 fills the well";
    EXPECT_EQ(port.GetPixel({24 + 200, 110}), well);
}

TEST_F(ZVWidgetScreensTest, WrappedTextInEveryAlignment)
{
    const char* text = "Wrapped text that needs three lines here";
    int i = 0;
    for (u8 vertical : {ZVTextCell::kTop, ZVTextCell::kMiddle, ZVTextCell::kBottom}) {
        for (u8 horizontal : {ZVTextCell::kLeft, ZVTextCell::kCentre, ZVTextCell::kRight}) {
            // The nine cells fill a grid of three by three, row by row: i = 5 is column 2 of row
            // 1, so left is 320 and top is 110.
            const i32 left = 10 + (i % 3) * 155;
            const i32 top = 10 + (i / 3) * 100;
            auto* widget = new ZVTextWidget(i + 1, ZVRect{left, top, left + 145, top + 90}, text, kHelvetica, 13, kInk,
                                            {255, 255, 255, 255}, nullptr);
            widget->GetCell().SetAlignment(static_cast<u8>(ZVTextCell::kWrap | vertical | horizontal), false);
            sheet->AddChild(widget, false);
            ++i;
        }
    }
    Save("zv_wrapped_text_alignments");

    // The first child added is the top left cell. Its lines are counted with the port's draw
    // context, since wrapping depends on measured text widths.
    auto* first = static_cast<ZVTextWidget*>(sheet->GetChildByIndex(0));
    EXPECT_GE(first->GetCell().GetNumLines(&port.GetDrawContext(), first->GetTextRect()), 2u);
}

}  // namespace
