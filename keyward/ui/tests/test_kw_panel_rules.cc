// The panels' judgements without a window: pictures, serial texts, the
// old-firmware rule, the ping interval, the device list's selection after a
// scan, the pace of the busy animation, and the contrast of every label.
#include "QvKxColours.h"
#include "QvKxPanelRules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

// WCAG 2's contrast ratio of two opaque colours.
double Luminance(const ZVColor& colour)
{
    // Undoes the sRGB curve, so that channels are weighed as light and not as stored bytes. Dark
    // values take the straight branch. 118 takes the power branch: 118 / 255 is about 0.463 and
    // comes out as about 0.181.
    const auto linear = [](u8 value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.red) + 0.7152 * linear(colour.green) + 0.0722 * linear(colour.blue);
}

double Contrast(const ZVColor& a, const ZVColor& b)
{
    // Sorting the two luminances first makes the order of the arguments irrelevant and keeps the
    // ratio at 1 or above. The 0.05 added to both sides also keeps black from dividing by zero:
    // black on white gives 1.05 / 0.05 = 21.
    const double lighter = std::max(Luminance(a), Luminance(b));
    const double darker = std::min(Luminance(a), Luminance(b));
    return (lighter + 0.05) / (darker + 0.05);
}

// Checks the helper itself against known ratios, since the label test below is worth no more than
// this arithmetic.
TEST(KxColoursTest, ContrastRatioOfKnownPairs)
{
    EXPECT_NEAR(Contrast(kQvKxBlack, kQvKxWhite), 21.0, 0.01);
    // Grey 118 has a luminance of about 0.181, so the ratio is 1.05 / 0.231, or about 4.54, just
    // above the 4.5 that the next test demands.
    EXPECT_NEAR(Contrast(ZVColor{118, 118, 118, 255}, kQvKxWhite), 4.54, 0.01);
    EXPECT_NEAR(Contrast(kQvKxWhite, kQvKxWhite), 1.0, 0.01);
}

// Every label and every button caption in every state of its button reads
// with WCAG AA contrast (4.5:1).
TEST(KxColoursTest, EveryLabelReadsOnItsGround)
{
    constexpr double kAA = 4.5;
    for (const QvKxTextOnGround& label : kQvKxLabels) {
        EXPECT_GE(Contrast(label.text, label.ground), kAA) << label.what;
    }
    for (const QvKxButtonLook& button : kQvKxButtonLooks) {
        // The index is the state's place in the faces array: 0 is the normal face and 2 the
        // focused one.
        for (int state = 0; state < 4; ++state) {
            EXPECT_GE(Contrast(button.caption, button.faces.states[state]), kAA) << button.what << " state " << state;
        }
        // Focus shows as a ring: a button keeps its face once used.
        const ZVColor& normal = button.faces.states[0];
        const ZVColor& focused = button.faces.states[2];
        // Compares red, green and blue but not alpha.
        EXPECT_TRUE(normal.red == focused.red && normal.green == focused.green && normal.blue == focused.blue)
            << button.what;
    }
}

// An image of 0 stands for a model without a picture, and the same table drives both functions, so
// a model gains support and a picture together. The rows with 0 include ids right beside listed
// ones, such as 0x00140007 after 0x00140006, which would catch a range test that is too wide.
TEST(KxPanelRulesTest, PictureTableListsOnlyModelsWithAPicture)
{
    const struct {
        u32 deviceId;
        u32 image;
    } cases[] = {
        {0x00030002, 0x10019}, {0x0003000A, 0x1001A}, {0x00080005, 0x1000B},
        {0x00080006, 0x1000B}, {0x0008000D, 0x1000D}, {0x000C0002, 0x10018},
        {0x00140002, 0x1001C}, {0x00140004, 0x1001E}, {0x00140006, 0x10020},
        {0x80000001, 0x1000A}, {0x00080007, 0},       {0x00140001, 0},
        {0x00140007, 0},       {0xFFFFFFFF, 0},       {0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        EXPECT_EQ(DeviceIDToImageID(c.deviceId), c.image);
        EXPECT_EQ(QvKxIsSupportedDevice(c.deviceId), c.image != 0);
    }
}

// Numbers are padded with zeros to eight digits but not cut to eight, so 123456789 keeps its nine.
// 0x80000000 would come out negative if it were formatted as signed. 0 and 0xFFFFFFFF give an
// empty text, while 0xFFFFFFFE is still a number.
TEST(KxPanelRulesTest, SerialNumbersReadUnsignedAndBlankStoresReadAsNone)
{
    const struct {
        u32 esn;
        std::string text;
    } cases[] = {
        {1234, "00001234"},         {99999999, "99999999"},     {123456789, "123456789"},
        {0x80000000, "2147483648"}, {0xFFFFFFFE, "4294967294"}, {0, ""},
        {0xFFFFFFFF, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.esn);
        EXPECT_EQ(QvKxEsnText(c.esn), c.text);
    }
}

// A version holds one byte for each part and the letter's character code in the lowest byte:
// 1.02.05b is 0x01020562, with 0x62 for b. The limit 0x01030000 is itself old, but 1.03.00a is
// 0x01030061 and so already newer. The family runs from 0x00140002 to 0x00140006, both ends
// included.
TEST(KxPanelRulesTest, OldFirmwareIsTheFamilysUpTo1_03_00)
{
    const struct {
        const char* name;
        u32 deviceId;
        u32 version;
        bool old;
    } cases[] = {
        {"1.03.00", 0x00140004, 0x01030000, true},
        {"1.02.05b", 0x00140004, 0x01020562, true},
        {"1.03.00a", 0x00140004, 0x01030061, false},
        {"1.03.01", 0x00140004, 0x01030100, false},
        {"first of the family", 0x00140002, 0x01000000, true},
        {"last of the family", 0x00140006, 0x01030000, true},
        {"before the family", 0x00140001, 0x01000000, false},
        {"after the family", 0x00140007, 0x01000000, false},
        {"another family", 0x00080004, 0x01000000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvKxIsOldFirmware(c.deviceId, c.version), c.old);
    }
}

// The wait has to exceed the interval: 1005 - 1000 is exactly 5 and not due, 1006 is. The last
// case crosses the wrap of the 32-bit clock, where the unsigned difference 5 - 0xFFFFFFFE is 7, so
// the ping is still due.
TEST(KxPanelRulesTest, PingWaitsMoreThanTheInterval)
{
    const struct {
        u32 now;
        u32 last;
        u32 interval;
        bool due;
    } cases[] = {
        {1000, 0, 5, true},     {1005, 1000, 5, false}, {1006, 1000, 5, true},
        {1000, 1000, 0, false}, {1001, 1000, 0, true},  {5, 0xFFFFFFFE, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.now << " " << c.last << " " << c.interval);
        EXPECT_EQ(QvKxPingDue(c.now, c.last, c.interval), c.due);
    }
}

// The result is a position in rows, not a device index: with rows 0, 2, 3 the first device 2
// stands in row 1. Before the first selection the first device wins; afterwards the remembered one
// does, and row 0 is the fallback when it is gone, was never set or the list is empty.
TEST(KxPanelRulesTest, ScanSelectsFirstDeviceOnceThenKeepsTheSelection)
{
    const struct {
        const char* name;
        std::vector<u32> rows;
        i64 firstDevice;
        i64 remembered;
        bool selectedOnce;
        u32 row;
    } cases[] = {
        {"first scan: first real device", {0, 2, 3}, 2, -1, false, 1},
        {"first scan: computer alone", {0}, -1, -1, false, 0},
        {"later scan keeps the device", {0, 2, 3}, 2, 3, true, 2},
        {"later scan, device gone", {0, 2}, 2, 3, true, 0},
        {"later scan, nothing selected", {0, 2}, 2, -1, true, 0},
        {"empty list", {}, -1, 4, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QvKxScanSelectionRow(c.rows, c.firstDevice, c.remembered, c.selectedOnce), c.row);
    }
}

// A step needs more than 33 ms, so 1033 - 1000 keeps the frame and 1034 moves it on. Across the
// clock's wrap, 10 - 0xFFFFFFF0 is 26 unsigned, which is too early. A count of 0 still steps but
// stays on frame 0, so the count can't be used as a divisor unchecked.
TEST(KxPanelRulesTest, AnimationStepsAtMostOncePer33Ms)
{
    const struct {
        const char* name;
        u32 frame;
        u32 count;
        u32 now;
        u32 last;
        bool stepped;
        u32 next;
    } cases[] = {
        {"20 ms later", 3, 8, 1020, 1000, false, 3},
        {"33 ms later", 3, 8, 1033, 1000, false, 3},
        {"34 ms later", 3, 8, 1034, 1000, true, 4},
        {"wraps", 7, 8, 2000, 1000, true, 0},
        {"one frame without the image", 0, 0, 2000, 1000, true, 0},
        {"clock wrap", 1, 8, 10, 0xFFFFFFF0, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QvKxAnimationStep step = QvKxNextFrame(c.frame, c.count, c.now, c.last);
        EXPECT_EQ(step.stepped, c.stepped);
        EXPECT_EQ(step.frame, c.next);
    }
}

}  // namespace
