// ZVScrollThumb: the track of a scroll bar with its draggable thumb. It maps
// between the thumb's pixel position and the value, steps by lines and pages
// and, driven by its scroll widget, pages ever faster while the track is held
// until the thumb arrives under the mouse. Owned by its parent (normally a
// ZVScrollWidget); user-interface thread only.
#pragma once

#include "ZVWidget.h"

class ZVScrollThumb : public ZVWidget {
public:
    // The background colour is the track's.
    ZVScrollThumb(u32 id, const ZVRect& rect, const ZVColor& foreground, const ZVColor& background);

    // visible of total units shown: the thumb's length follows that share
    // (never thinner than the bar) and the value runs 0 .. total - visible;
    // with everything visible the thumb fills the track. The value goes to 0.
    void SetScrollRange(i32 visible, i32 total, i32 line, i32 page);
    void GetLinePageSizes(i32& line, i32& page) const;
    void LineStep(i32 n);
    void PageStep(i32 n);
    // The n-th paging step while the track is held; false once the thumb
    // has reached the press point and dragging has taken over.
    bool TimedStep(u32 n);
    i32 ThumbPosToVal() const;
    i32 ValToThumbPos() const;
    ZVRect GetThumbRect() const;
    bool IsDragging() const { return dragging; }
    void SetForegroundColor(const ZVColor& colour, bool redraw);

    i32 GetThumbLength() const { return thumbLength; }
    i32 GetThumbPos() const { return thumbPos; }
    i32 GetMaxThumbPos() const { return maxThumbPos; }

    u32 GetTypeID() const override;
    void SetRect(const ZVRect& rect, bool redraw) override;
    void SetValInternal(i32 value, eNotify notify, bool redraw) override;
    void OnDraw(ZVDrawContext* context) override;
    void OnMouseDown(const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseDrag(bool inside, const ZVPoint& pressPoint, const ZVPoint& current, u8 modifiers) override;
    void OnMouseUp(bool inside, const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseWheel(const ZVPoint& point, i32 delta, u8 modifiers) override;
    void OnKeyDown(eZVKey key, u8 modifiers, bool repeat) override;

private:
    i32 TrackLength() const;
    i32 Thickness() const;
    // Thumb length, maximum position and value range from the last visible
    // and total, for the current track.
    void ApplyGeometry();
    // The coordinate along the bar.
    i32 Along(const ZVPoint& point) const { return vertical ? point.y : point.x; }
    void StepBy(i64 delta);
    bool InThumb(const ZVPoint& point) const;
    void StartDragAt(const ZVPoint& point);

    ZVColor foreground;
    i32 thumbLength = 0;
    i32 thumbPos = 0;
    i32 maxThumbPos = 0;
    i32 lineSize = 1;
    i32 pageSize = 1;
    i32 visibleUnits = 0;
    i32 totalUnits = 0;
    ZVPoint lastDragPoint;
    ZVPoint pressPoint;
    bool vertical;
    bool dragging = false;
};
