// ZVScrollButton: an arrow button at one end of a scroll bar. A release
// signals a click; while it is held it signals auto-repeats from its timer
// ticks, the first after 500 ms, then every 100 ms. Drawn from a two-state
// image or as an arrow in two colours. Owned by its parent (normally a
// ZVScrollWidget); user-interface thread only.
#pragma once

#include "ZVWidget.h"

class ZVScrollButton : public ZVWidget {
public:
    static constexpr u32 kRepeatDelayMs = 500;
    static constexpr u32 kRepeatIntervalMs = 100;

    ZVScrollButton(u32 id, const ZVRect& rect, const ZVColor& foreground, const ZVColor& background,
                   eOrientation orientation);
    // Sized to one state image (0 normal, 1 pressed) at point.
    ZVScrollButton(u32 id, const ZVPoint& point, ZVImage* image, eOrientation orientation);

    void SetOrientation(eOrientation orientation, bool redraw);
    eOrientation GetOrientation() const { return orientation; }
    void SetForegroundColor(const ZVColor& colour, bool redraw);
    bool IsPressed() const { return pressed; }

    u32 GetTypeID() const override;
    void OnDraw(ZVDrawContext* context) override;
    void OnMouseDown(const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseUp(bool inside, const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnTimer(u32 nowMs) override;

private:
    void DrawArrow(ZVDrawContext* context);

    eOrientation orientation;
    bool pressed = false;
    ZVColor foreground;
    bool justPressed = false;
    u32 pressTimeMs = 0;
    u32 lastRepeatMs = 0;
};
