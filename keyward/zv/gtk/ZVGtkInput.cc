/*
 * Translates raw GDK input into the toolkit's terms. A key event is looked up by its key value
 * first and, failing that, by the value the same physical key gives without Shift and Caps Lock;
 * both lookups go through ZVKeyCodeMap. Modifier masks become toolkit bits and wheel deltas become
 * whole steps, neither keeping state. The click counter does keep state: it remembers the last
 * press and judges the next one against it, with limits read from GTK's settings.
 */
#include "ZVGtkInput.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>

namespace {

// Several key values may share one code, as Tab and its shifted form ISO_Left_Tab do. The table is
// searched in order, so the first match would win if a key value were listed twice.
struct KeyEntry {
    guint keyval;
    eZVKey code;
};

// GDK key values that are not letters, digits or function keys.
constexpr KeyEntry KeyCodeMap[] = {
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
    {GDK_KEY_ISO_Enter, kZVKeyReturn},
    {GDK_KEY_Delete, kZVKeyForwardDelete},
    {GDK_KEY_Home, kZVKeyHome},
    {GDK_KEY_End, kZVKeyEnd},
    {GDK_KEY_Page_Up, kZVKeyPageUp},
    {GDK_KEY_Page_Down, kZVKeyPageDown},
    {GDK_KEY_Up, kZVKeyUp},
    {GDK_KEY_Down, kZVKeyDown},
    {GDK_KEY_Left, kZVKeyLeft},
    {GDK_KEY_Right, kZVKeyRight},
    {GDK_KEY_Help, kZVKeyHelp},
    {GDK_KEY_Insert, kZVKeyHelp},
    {GDK_KEY_Clear, kZVKeyPadClear},
    {GDK_KEY_Num_Lock, kZVKeyPadClear},
    {GDK_KEY_KP_Divide, kZVKeyPadDivide},
    {GDK_KEY_KP_Multiply, kZVKeyPadMultiply},
    {GDK_KEY_KP_Subtract, kZVKeyPadMinus},
    {GDK_KEY_KP_Add, kZVKeyPadPlus},
    {GDK_KEY_KP_Decimal, kZVKeyPadDecimal},
    {GDK_KEY_KP_Separator, kZVKeyPadDecimal},
    // The keypad's keys as they read with Num Lock off.
    {GDK_KEY_KP_Delete, kZVKeyPadDecimal},
    {GDK_KEY_KP_Insert, kZVKeyPad0},
    {GDK_KEY_KP_End, eZVKey(kZVKeyPad0 + 1)},
    {GDK_KEY_KP_Down, eZVKey(kZVKeyPad0 + 2)},
    {GDK_KEY_KP_Page_Down, eZVKey(kZVKeyPad0 + 3)},
    {GDK_KEY_KP_Left, eZVKey(kZVKeyPad0 + 4)},
    {GDK_KEY_KP_Begin, eZVKey(kZVKeyPad0 + 5)},
    {GDK_KEY_KP_Right, eZVKey(kZVKeyPad0 + 6)},
    {GDK_KEY_KP_Home, eZVKey(kZVKeyPad0 + 7)},
    {GDK_KEY_KP_Up, eZVKey(kZVKeyPad0 + 8)},
    {GDK_KEY_KP_Page_Up, eZVKey(kZVKeyPad0 + 9)},
};

// Needs the codes of a run to be consecutive in eZVKey: F3 is two steps after kZVKeyF1.
eZVKey Offset(eZVKey first, guint steps)
{
    return eZVKey(static_cast<i32>(first) + static_cast<i32>(steps));
}

}  // namespace

eZVKey ZVKeyCodeMap(guint keyval)
{
    // Runs are handled by arithmetic before the table is searched. Both c and C lie two steps from
    // the start of their run and give the same code, kZVKeyA + 2.
    if (keyval >= GDK_KEY_a && keyval <= GDK_KEY_z)
        return Offset(kZVKeyA, keyval - GDK_KEY_a);
    if (keyval >= GDK_KEY_A && keyval <= GDK_KEY_Z)
        return Offset(kZVKeyA, keyval - GDK_KEY_A);
    if (keyval >= GDK_KEY_0 && keyval <= GDK_KEY_9)
        return Offset(kZVKey0, keyval - GDK_KEY_0);
    if (keyval >= GDK_KEY_KP_0 && keyval <= GDK_KEY_KP_9)
        return Offset(kZVKeyPad0, keyval - GDK_KEY_KP_0);
    // Function keys above F16 are in neither this run nor the table and come out as kZVKeyNone.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F16)
        return Offset(kZVKeyF1, keyval - GDK_KEY_F1);
    for (const KeyEntry& entry : KeyCodeMap) {
        if (entry.keyval == keyval)
            return entry.code;
    }
    return kZVKeyNone;
}

eZVKey ZVKeyFromEvent(const GdkEventKey& event)
{
    const eZVKey direct = ZVKeyCodeMap(event.keyval);
    // Without a hardware code or a window there is no key or display to translate with, so the
    // direct answer stands, even when it is kZVKeyNone.
    if (direct != kZVKeyNone || event.hardware_keycode == 0 || event.window == nullptr)
        return direct;
    guint unshifted = 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_window_get_display(event.window));
    // Shift and Caps Lock are taken out while the other modifiers and the layout group stay. On a
    // US layout Shift-1 arrives as the exclamation mark, which the table lacks, and is translated
    // again as 1.
    const guint kept = event.state & ~guint(GDK_SHIFT_MASK | GDK_LOCK_MASK);
    if (!gdk_keymap_translate_keyboard_state(keymap, event.hardware_keycode, GdkModifierType(kept), event.group,
                                             &unshifted, nullptr, nullptr, nullptr))
        return kZVKeyNone;
    return ZVKeyCodeMap(unshifted);
}

u8 ZVModifiersFromState(guint state)
{
    u8 bits = 0;
    if (state & GDK_SHIFT_MASK)
        bits |= kZVModShift;
    // The roles are crossed on purpose: the Control key acts as Command, and Super, under either
    // of its two masks, as Control. Other state bits, such as locks and mouse buttons, are
    // dropped.
    if (state & GDK_CONTROL_MASK)
        bits |= kZVModCommand;
    if (state & GDK_MOD1_MASK)
        bits |= kZVModOption;
    if (state & (GDK_SUPER_MASK | GDK_MOD4_MASK))
        bits |= kZVModControl;
    return bits;
}

i32 ZVWheelSteps(double delta)
{
    // NaN and the infinities count as no movement.
    if (!std::isfinite(delta) || delta == 0.0)
        return 0;
    // Cuts towards zero: 2.7 gives 2 and -2.7 gives -2. A delta of 0.3 cuts to 0 and is raised to
    // 1, so even small smooth-scroll events move one step each.
    const double cut = std::trunc(delta);
    if (cut == 0.0)
        return delta < 0 ? -1 : 1;
    // Limited before the cast, because converting a double outside the integer's range is
    // undefined.
    if (cut >= INT32_MAX)
        return INT32_MAX;
    if (cut <= INT32_MIN)
        return INT32_MIN;
    return static_cast<i32>(cut);
}

u32 ZVClickCounter::Press(guint button, i64 nowMs, double x, double y, const Settings& settings)
{
    // Time and place are compared with the previous press, not the first of the series. With the
    // defaults, presses at 0, 300 and 600 ms count 1, 2, 3, and one at 1100 ms starts again at 1.
    // Horizontal and vertical distance are checked separately, so 5 pixels off in both still
    // follows.
    const bool follows = count > 0 && button == lastButton && nowMs - lastMs <= settings.doubleClickMs &&
                         std::fabs(x - lastX) <= settings.distance && std::fabs(y - lastY) <= settings.distance;
    // The count has no ceiling here: a fourth quick press answers 4.
    count = follows ? count + 1 : 1;
    lastButton = button;
    lastMs = nowMs;
    lastX = x;
    lastY = y;
    return count;
}

ZVClickCounter::Settings ZVClickSettings(GdkScreen* screen)
{
    ZVClickCounter::Settings settings;
    GtkSettings* gtkSettings = screen != nullptr ? gtk_settings_get_for_screen(screen) : nullptr;
    // Without a screen or its settings the defaults of Settings apply.
    if (gtkSettings == nullptr)
        return settings;
    // g_object_get writes a gint through each pointer, so the values land in locals of that type
    // before they go into the i64 and i32 fields.
    gint time = 0;
    gint distance = 0;
    g_object_get(gtkSettings, "gtk-double-click-time", &time, "gtk-double-click-distance", &distance, nullptr);
    settings.doubleClickMs = time;
    settings.distance = distance;
    return settings;
}
