// The GTK binding's rules that need no display: key values to codes,
// modifier state to bits, wheel deltas to steps, click counting, the edit
// box's style and limit, the cursors with the drag cursors and the drag
// image, and the toolkit's entry functions.
#include "ZVCursors.h"
#include "ZVEditBox.h"
#include "ZVGtkInput.h"
#include "ZVStripImage.h"
#include "ZVToolkit.h"
#include "ZVWindowPortZVView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Codes given as plain numbers, such as 13 for m, 31 for 4 or 89 for F10, pin a spot inside a run
// whose two ends are checked by name. Keypad keys appear twice because X sends other key values
// with Num Lock off: KP_Insert must still give the pad's 0, not the code of the Insert key.
// ISO_Left_Tab is what Shift+Tab sends.
TEST(ZVKeyCodeMap, EveryCodeOfTheTable)
{
    struct Case {
        guint keyval;
        eZVKey code;
    };
    const Case cases[] = {
        {GDK_KEY_a, kZVKeyA},
        {GDK_KEY_A, kZVKeyA},
        {GDK_KEY_m, eZVKey(13)},
        {GDK_KEY_z, kZVKeyZ},
        {GDK_KEY_Z, kZVKeyZ},
        {GDK_KEY_0, kZVKey0},
        {GDK_KEY_4, eZVKey(31)},
        {GDK_KEY_9, kZVKey9},
        {GDK_KEY_space, kZVKeySpace},
        {GDK_KEY_grave, kZVKeyGrave},
        {GDK_KEY_minus, kZVKeyMinus},
        {GDK_KEY_equal, kZVKeyEquals},
        {GDK_KEY_bracketleft, kZVKeyLeftBracket},
        {GDK_KEY_bracketright, kZVKeyRightBracket},
        {GDK_KEY_backslash, kZVKeyBackslash},
        {GDK_KEY_semicolon, kZVKeySemicolon},
        {GDK_KEY_apostrophe, kZVKeyApostrophe},
        {GDK_KEY_comma, kZVKeyComma},
        {GDK_KEY_period, kZVKeyPeriod},
        {GDK_KEY_slash, kZVKeySlash},
        {GDK_KEY_Tab, kZVKeyTab},
        {GDK_KEY_ISO_Left_Tab, kZVKeyTab},
        {GDK_KEY_Escape, kZVKeyEscape},
        {GDK_KEY_BackSpace, kZVKeyBackspace},
        {GDK_KEY_Return, kZVKeyReturn},
        {GDK_KEY_KP_Enter, kZVKeyReturn},
        {GDK_KEY_Delete, kZVKeyForwardDelete},
        {GDK_KEY_Home, kZVKeyHome},
        {GDK_KEY_End, kZVKeyEnd},
        {GDK_KEY_Page_Up, kZVKeyPageUp},
        {GDK_KEY_Page_Down, kZVKeyPageDown},
        {GDK_KEY_Up, kZVKeyUp},
        {GDK_KEY_Down, kZVKeyDown},
        {GDK_KEY_Left, kZVKeyLeft},
        {GDK_KEY_Right, kZVKeyRight},
        {GDK_KEY_Insert, kZVKeyHelp},
        {GDK_KEY_Help, kZVKeyHelp},
        {GDK_KEY_Clear, kZVKeyPadClear},
        {GDK_KEY_KP_0, kZVKeyPad0},
        {GDK_KEY_KP_9, kZVKeyPad9},
        {GDK_KEY_KP_Insert, kZVKeyPad0},
        {GDK_KEY_KP_End, eZVKey(66)},
        {GDK_KEY_KP_Page_Up, kZVKeyPad9},
        {GDK_KEY_KP_Divide, kZVKeyPadDivide},
        {GDK_KEY_KP_Multiply, kZVKeyPadMultiply},
        {GDK_KEY_KP_Subtract, kZVKeyPadMinus},
        {GDK_KEY_KP_Add, kZVKeyPadPlus},
        {GDK_KEY_KP_Decimal, kZVKeyPadDecimal},
        {GDK_KEY_KP_Delete, kZVKeyPadDecimal},
        {GDK_KEY_F1, kZVKeyF1},
        {GDK_KEY_F10, eZVKey(89)},
        {GDK_KEY_F16, kZVKeyF16},
        // Keys outside the table.
        {GDK_KEY_F17, kZVKeyNone},
        {GDK_KEY_F20, kZVKeyNone},
        {GDK_KEY_KP_Equal, kZVKeyNone},
        {GDK_KEY_Shift_L, kZVKeyNone},
        {GDK_KEY_Control_R, kZVKeyNone},
        {GDK_KEY_Super_L, kZVKeyNone},
        {GDK_KEY_AudioRaiseVolume, kZVKeyNone},
        {GDK_KEY_eacute, kZVKeyNone},
        {GDK_KEY_exclam, kZVKeyNone},
        {0, kZVKeyNone},
        {0xFFFFFFFF, kZVKeyNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVKeyCodeMap(c.keyval), c.code) << std::hex << c.keyval;
    // No key gives 53.
    for (guint keyval = 0; keyval <= 0xFFFF; ++keyval)
        ASSERT_NE(ZVKeyCodeMap(keyval), eZVKey(53)) << std::hex << keyval;
}

// Control takes the Command role, Alt the Option role and Super the Control role. Super is listed
// under two masks because GDK may report it as the virtual modifier or as the Mod4 bit behind it.
// All four roles together fill the low four bits, hence 15.
TEST(ZVModifiers, RolesOfTheLinuxKeys)
{
    struct Case {
        guint state;
        u8 bits;
    };
    const Case cases[] = {
        {0, 0},
        {GDK_SHIFT_MASK, kZVModShift},
        {GDK_CONTROL_MASK, kZVModCommand},
        {GDK_MOD1_MASK, kZVModOption},
        {GDK_SUPER_MASK, kZVModControl},
        {GDK_MOD4_MASK, kZVModControl},
        {GDK_SHIFT_MASK | GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK, 15},
        // Buttons, Caps Lock, Num Lock and AltGr carry no bit.
        {GDK_BUTTON1_MASK | GDK_LOCK_MASK | GDK_MOD2_MASK | GDK_MOD5_MASK, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ZVModifiersFromState(c.state), c.bits) << std::hex << c.state;
}

// Fractions are cut toward zero, so 2.7 gives 2, but any movement gives at least one step in its
// direction: 0.3 and even 1e-9 give 1. Deltas beyond the 32-bit range stop at its ends, since
// converting such a double directly is undefined, and NaN counts as no movement.
TEST(ZVWheelSteps, DeltasCutToWholeStepsNeverToZero)
{
    struct Case {
        double delta;
        i32 steps;
    };
    const Case cases[] = {{0, 0},     {1, 1},    {-1, -1}, {0.3, 1},          {-0.3, -1},         {2.7, 2},
                          {-2.7, -2}, {1e-9, 1}, {3.0, 3}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {NAN, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ZVWheelSteps(c.delta), c.steps) << c.delta;
}

TEST(ZVClickCounter, CountsPressesCloseInTimeAndPlace)
{
    // Presses may be up to 400 ms and 5 pixels apart.
    const ZVClickCounter::Settings settings{400, 5};
    struct Press {
        guint button;
        i64 ms;
        double x, y;
        u32 count;
    };
    struct Case {
        const char* name;
        std::vector<Press> presses;
    };
    // Time runs from the press before, not from the first: the press at 600 ms is 300 after the
    // second and still counts as the third. The interval is inclusive, so 400 continues and 401
    // starts again at 1. A shift of 6 pixels on either axis, from 10 to 16 or from 10 to 4, breaks
    // the run. A changed button also starts at 1, and the next press of that button gives 2.
    const Case cases[] = {
        {"double and triple", {{1, 0, 10, 10, 1}, {1, 300, 10, 10, 2}, {1, 600, 12, 12, 3}, {1, 900, 10, 10, 4}}},
        {"too slow", {{1, 0, 10, 10, 1}, {1, 401, 10, 10, 1}}},
        {"exactly the interval", {{1, 0, 10, 10, 1}, {1, 400, 10, 10, 2}}},
        {"too far", {{1, 0, 10, 10, 1}, {1, 100, 16, 10, 1}, {1, 200, 16, 4, 1}}},
        {"another button", {{1, 0, 10, 10, 1}, {3, 100, 10, 10, 1}, {3, 200, 10, 10, 2}}},
    };
    for (const Case& c : cases) {
        // A new counter for each case, so no run carries over from the case before.
        ZVClickCounter counter;
        for (const Press& press : c.presses)
            EXPECT_EQ(counter.Press(press.button, press.ms, press.x, press.y, settings), press.count)
                << c.name << " at " << press.ms;
    }
}

TEST(ZVEditBoxStyle, CssCarriesTheCellsLook)
{
    ZVEditBoxStyle style;
    std::snprintf(style.font.name, sizeof style.font.name, "%s", "Monaco");
    style.font.family = ZVFont::kFixedSansSerif;
    style.font.style = ZVFont::kBold | ZVFont::kItalic;
    style.fontSize = 11;
    // The alphas, 128 here and 0 for the background, must not show up: both colours are expected
    // as opaque rgb() values.
    style.textColour = {1, 2, 3, 128};
    style.backColour = {250, 240, 230, 0};
    const std::string css = ZVEditBoxCss(style);
    // Looks for fragments, so the order of the rules and anything between them may change without
    // breaking the test.
    for (const char* part : {"font-family: \"Monaco\", monospace", "font-size: 11px", "font-weight: bold",
                             "font-style: italic", "color: rgb(1,2,3)", "background: rgb(250,240,230)", "border: none"})
        EXPECT_NE(css.find(part), std::string::npos) << part << " in " << css;

    // A name cannot close the string or the rule it sits in.
    std::snprintf(style.font.name, sizeof style.font.name, "%s", "Evil\"; } * { color: red; \\");
    style.font.family = ZVFont::kSerif;
    style.font.style = 0;
    const std::string quoted = ZVEditBoxCss(style);
    // The quote and the backslash each gain a backslash in front. The braces and semicolons stay
    // as they are, because they are harmless to CSS inside a quoted string.
    EXPECT_NE(quoted.find("font-family: \"Evil\\\"; } * { color: red; \\\\\", serif"), std::string::npos) << quoted;
    EXPECT_NE(quoted.find("font-weight: normal"), std::string::npos);

    // With no name and no family the generic sans-serif stands alone, without an empty pair of
    // quotes before it.
    style.font.name[0] = '\0';
    style.font.family = ZVFont::kNoFamily;
    EXPECT_NE(ZVEditBoxCss(style).find("font-family: sans-serif;"), std::string::npos);
}

TEST(ZVEditBoxStyle, LimitAndAlignment)
{
    // Zero and negative limits give 0, which a GTK entry takes as no limit. 65535 is the most an
    // entry accepts, so 1000000 is cut to it.
    const std::pair<i32, gint> limits[] = {{0, 0}, {-5, 0}, {1, 1}, {8, 8}, {65535, 65535}, {1000000, 65535}};
    for (const auto& [limit, maxLength] : limits)
        EXPECT_EQ(ZVEditBoxMaxLength(limit), maxLength) << limit;
    // The upper four bits must not matter: 0x91 is centred like 0x01 and 0xA2 is at the right like
    // 0x02. The value 3 falls back to the left. Comparing floats exactly works because 0, 0.5 and
    // 1 have exact binary forms.
    const std::pair<u8, gfloat> alignments[] = {{0x00, 0.0f}, {0x01, 0.5f}, {0x02, 1.0f},
                                                {0x03, 0.0f}, {0x91, 0.5f}, {0xA2, 1.0f}};
    for (const auto& [alignment, xalign] : alignments)
        EXPECT_EQ(ZVEditBoxXAlign(alignment), xalign) << int(alignment);
}

// Type numbers without a picture of their own, here 1 and 99, fall back to the default arrow. The
// custom type has no theme name, so callers must expect null and use the drawn picture instead.
TEST(ZVCursors, ThemeNamesAndTheCustomPicture)
{
    const std::pair<ZVCursorType, const char*> names[] = {{kZVCursorArrow, "default"},
                                                          {ZVCursorType(1), "default"},
                                                          {kZVCursorResizeUpDown, "ns-resize"},
                                                          {kZVCursorResizeLeftRight, "ew-resize"},
                                                          {kZVCursorOpenHand, "grab"},
                                                          {kZVCursorIBeam, "text"},
                                                          {kZVCursorDisappearingItem, "no-drop"},
                                                          {ZVCursorType(99), "default"}};
    for (const auto& [type, name] : names)
        EXPECT_STREQ(ZVCursorName(type), name) << type;
    EXPECT_EQ(ZVCursorName(kZVCursorCustom), nullptr);

    cairo_surface_t* picture = ZVDrawCustomCursorPicture();
    ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 24);
    EXPECT_EQ(cairo_image_surface_get_height(picture), 36);
    // ARGB32 pixels are 32-bit words in the machine's byte order with alpha on top, so reading a
    // whole word avoids any byte swapping. Rows are found by the stride, which may be wider than
    // the pixels.
    const auto argb = [picture](int x, int y) {
        const unsigned char* row = cairo_image_surface_get_data(picture) + y * cairo_image_surface_get_stride(picture);
        return reinterpret_cast<const u32*>(row)[x];
    };
    // Shifting by 24 leaves the alpha alone, so the tip has to be opaque, whatever its colour.
    EXPECT_EQ(argb(0, 0) >> 24, 0xFFu) << "the tip sits on the hot spot";
    EXPECT_EQ(argb(4, 15), 0xFFFFFFFFu) << "a white body";
    EXPECT_EQ(argb(0, 15), 0xFF000000u) << "a black outline";
    EXPECT_EQ(argb(23, 0), 0u) << "clear around it";
    EXPECT_EQ(argb(23, 35), 0u);
    cairo_surface_destroy(picture);
}

// Reads one premultiplied pixel of an ARGB32 image surface. There is no bounds check, so x and y
// must lie inside the picture.
u32 PixelAt(cairo_surface_t* surface, int x, int y)
{
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    return reinterpret_cast<const u32*>(row)[x];
}

// Both pictures share the arrow, so the tip at 0,0 and the body at 4,15 are the same in each. The
// badge tells them apart: at 15,26 it is black in the copy picture's disc and white inside the
// no-drop ring. The copy picture is also one row taller.
TEST(ZVCursors, DragPictures)
{
    struct Pixel {
        int x;
        int y;
        u32 argb;
        const char* what;
    };
    struct Case {
        ZVDragCursorPicture picture;
        int width;
        int height;
        std::vector<Pixel> pixels;
    };
    const Case cases[] = {
        {ZVDragCursorPicture::kCopy,
         25,
         37,
         {{0, 0, 0xFF000000u, "the tip on the hot spot"},
          {4, 15, 0xFFFFFFFFu, "the arrow's body"},
          {17, 29, 0xFFFFFFFFu, "the plus in the badge"},
          {15, 26, 0xFF000000u, "the badge's disc"},
          {24, 0, 0, "clear around it"}}},
        {ZVDragCursorPicture::kNoDrop,
         25,
         36,
         {{0, 0, 0xFF000000u, "the tip on the hot spot"},
          {4, 15, 0xFFFFFFFFu, "the arrow's body"},
          {17, 28, 0xFF000000u, "the bar across the badge"},
          {15, 26, 0xFFFFFFFFu, "inside the ring, off the bar"},
          {24, 0, 0, "clear around it"}}},
    };
    for (const Case& c : cases) {
        cairo_surface_t* picture = ZVDrawDragCursorPicture(c.picture);
        ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
        EXPECT_EQ(cairo_image_surface_get_width(picture), c.width);
        EXPECT_EQ(cairo_image_surface_get_height(picture), c.height);
        for (const Pixel& pixel : c.pixels)
            EXPECT_EQ(PixelAt(picture, pixel.x, pixel.y), pixel.argb)
                << c.width << "x" << c.height << " " << pixel.what;
        cairo_surface_destroy(picture);
    }
}

TEST(ZVDragImage, ThePictureAtItsAlpha)
{
    const zvtest::ImagePtr image = zvtest::StripImage(3, 2, 1, {0xFF0000});
    // 0.35 of 255 is 89.25, stored as 89 or 0x59. Cairo scales alpha and red alike, so a solid red
    // pixel becomes 0x59590000. The pixel checked below, 2,1, is the last of the 3 by 2 image,
    // which shows that the picture is painted to its far corner.
    cairo_surface_t* picture = ZVWindowPortZVView::CreateNSImageFromZVImage(image.get(), 0.35);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 3);
    EXPECT_EQ(cairo_image_surface_get_height(picture), 2);
    // Premultiplied red at 35 %.
    EXPECT_EQ(PixelAt(picture, 2, 1), 0x59590000u);
    cairo_surface_destroy(picture);

    picture = ZVWindowPortZVView::CreateNSImageFromZVImage(nullptr, 0.35);
    EXPECT_EQ(cairo_image_surface_get_width(picture), 1);
    EXPECT_EQ(cairo_image_surface_get_height(picture), 1);
    EXPECT_EQ(PixelAt(picture, 0, 0), 0u);
    cairo_surface_destroy(picture);
}

// A time source that reports no value: it returns false and leaves its argument alone.
bool NoSetting(i64*)
{
    return false;
}

// The time source, the init count and the clock belong to the whole process, so the steps build on
// one another and their order matters.
TEST(ZVToolkit, EntryFunctions)
{
    EXPECT_EQ(ZVGetVersion(), 119u);
    EXPECT_EQ(ZVGetDelayClickEditTime(), 500u) << "no source registered";
    ZVSetDoubleClickTimeSource(NoSetting);
    EXPECT_EQ(ZVGetDelayClickEditTime(), 500u) << "the platform has no setting";
    // The source gives 64 bits and the answer has 32 unsigned ones: -4 rises to 0, and 2 to the
    // power of 40 drops to 0xFFFFFFFF.
    const std::pair<i64, u32> clamped[] = {{250, 250}, {-4, 0}, {i64(1) << 40, 0xFFFFFFFFu}};
    for (const auto& [source, answer] : clamped) {
        // Static, because the source is passed as a plain function pointer. A lambda converts to
        // one only without captures, and it can use a static without capturing it.
        static i64 value;
        value = source;
        ZVSetDoubleClickTimeSource([](i64* milliseconds) {
            *milliseconds = value;
            return true;
        });
        EXPECT_EQ(ZVGetDelayClickEditTime(), answer) << source;
    }
    // Unregisters the lambda, so later calls in this process go back to the default time.
    ZVSetDoubleClickTimeSource(nullptr);

    // Terminating without an init is harmless; the first init's flags stay.
    ZVTerminate();
    EXPECT_TRUE(ZVInit(nullptr, kZVOptionNoKeyEvents));
    EXPECT_TRUE(ZVInit(nullptr, 1));
    EXPECT_EQ(ZVGetOptionFlags(), u32(kZVOptionNoKeyEvents));
    // The bound of 1000 ms below holds only if the clock started with the init a few lines up.
    const u32 first = ZVGetCurrentTime();
    EXPECT_LE(first, 1000u) << "counted from the first init";
    // Three calls against two successful inits: the last one is surplus and must do no harm. The
    // clock must not jump back afterwards, which the final check shows.
    ZVTerminate();
    ZVTerminate();
    ZVTerminate();
    EXPECT_GE(ZVGetCurrentTime(), first);
}

}  // namespace
