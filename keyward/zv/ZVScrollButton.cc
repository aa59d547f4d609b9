/*
 * Draws an arrow button and turns a held press into repeated notifications. OnMouseDown sets the
 * pressed state and the timer attribute, OnTimer measures the delay and signals the repeats, and
 * OnMouseUp signals the click and ends both. The press handler is given no time, so the first tick
 * after it supplies the starting point.
 */
#include "ZVScrollButton.h"

#include "ZVArrowTick.h"
#include "ZVDrawContext.h"

#include <algorithm>

ZVScrollButton::ZVScrollButton(u32 id, const ZVRect& rect, const ZVColor& foreground, const ZVColor& background,
                               eOrientation orientation)
    : ZVWidget(id, rect, background, nullptr), orientation(orientation), foreground(foreground)
{
    // Makes the root deliver a double click as another press, so fast clicking keeps scrolling.
    SetAttr(kAttrDoubleClickAsDown, true);
}

ZVScrollButton::ZVScrollButton(u32 id, const ZVPoint& point, ZVImage* image, eOrientation orientation)
    : ZVWidget(id, point, image), orientation(orientation), foreground{0, 0, 0, 0}
{
    SetAttr(kAttrDoubleClickAsDown, true);
}

u32 ZVScrollButton::GetTypeID() const
{
    return QvFourCC("sbtn");
}

void ZVScrollButton::SetOrientation(eOrientation newOrientation, bool redraw)
{
    if (newOrientation == orientation)
        return;
    orientation = newOrientation;
    if (redraw)
        Redraw();
}

void ZVScrollButton::SetForegroundColor(const ZVColor& colour, bool redraw)
{
    foreground = colour;
    if (redraw)
        Redraw();
}

void ZVScrollButton::OnDraw(ZVDrawContext* context)
{
    if (image != nullptr) {
        context->DrawImage(image, ZVPoint{0, 0}, pressed ? 1 : 0, IsEnabled() ? 1.0f : 0.5f);
        return;
    }
    DrawArrow(context);
}

void ZVScrollButton::DrawArrow(ZVDrawContext* context)
{
    const ZVColor fill = pressed ? foreground : bgColor;
    ZVColor arrow = pressed ? bgColor : foreground;
    // A fully transparent colour would make the arrow vanish, so it is drawn opaque. The image
    // constructor, for one, sets such a foreground.
    if (arrow.alpha == 0)
        arrow.alpha = 255;
    ZVRect client = GetClientRect();
    context->FillRect(client, fill);
    const i32 width = client.Width();
    const i32 height = client.Height();
    i32 size = 0;
    ZVPoint origin;
    if (orientation == kOrientUp || orientation == kOrientDown) {
        // The arrow is twice as wide as it is deep: 40 by 30 gives size 10 and origin (10, 10).
        size = std::min(width / 4, height / 3);
        origin = {(width - 2 * size) / 2, (height - size) / 2};
    } else {
        size = std::min(height / 4, width / 3);
        origin = {(width - size) / 2, (height - 2 * size) / 2};
    }
    ZVDrawArrowTick(context, origin, orientation, size, arrow);
    if (!pressed) {
        client.right -= 1;
        client.bottom -= 1;
        context->FrameRect(client, arrow, 1);
    }
}

void ZVScrollButton::OnMouseDown(const ZVPoint&, u32 button, u8)
{
    if (button != 0)
        return;
    pressed = true;
    Redraw();
    justPressed = true;
    SetAttr(kAttrTimer, true);
}

void ZVScrollButton::OnTimer(u32 nowMs)
{
    // With a first tick at 1000, pressTimeMs is 1000 and lastRepeatMs 900. A tick at 1500 is still
    // too early, as both comparisons are strict; one at 1501 repeats. The unsigned differences
    // stay right when the clock wraps.
    if (justPressed) {
        justPressed = false;
        pressTimeMs = nowMs;
        // No repeat yet: only the delay since the press holds the first back.
        lastRepeatMs = nowMs - kRepeatIntervalMs;
    } else if (pressed && nowMs - pressTimeMs > kRepeatDelayMs && nowMs - lastRepeatMs > kRepeatIntervalMs) {
        lastRepeatMs = nowMs;
        SignalWidgetNotification(kNotifyAutoRepeat, nullptr);
    }
    ZVWidget::OnTimer(nowMs);
}

void ZVScrollButton::OnMouseUp(bool, const ZVPoint&, u32 button, u8)
{
    if (button != 0)
        return;
    SignalWidgetNotification(kNotifyClick, nullptr);
    SetAttr(kAttrTimer, false);
    pressed = false;
    Redraw();
}
