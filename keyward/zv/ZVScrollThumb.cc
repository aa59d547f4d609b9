/*
 * Implements the track and thumb of a scroll bar, keeping a value and a pixel position in step.
 * SetScrollRange and SetRect go through ApplyGeometry, which derives the thumb length, its travel
 * and the value range; ValToThumbPos and ThumbPosToVal convert between the two scales. Keys, wheel
 * and page steps change the value and the thumb follows, while a drag moves the thumb and derives
 * the value from it. Intermediate results are held in 64 bits and clamped on the way back.
 */
#include "ZVScrollThumb.h"

#include "ZVDrawContext.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

namespace {

i32 ClampToI32(i64 value)
{
    return static_cast<i32>(std::clamp<i64>(value, std::numeric_limits<i32>::min(), std::numeric_limits<i32>::max()));
}

}  // namespace

ZVScrollThumb::ZVScrollThumb(u32 id, const ZVRect& rect, const ZVColor& foreground, const ZVColor& background)
    : ZVWidget(id, rect, background, nullptr), foreground(foreground), vertical(rect.Width() < rect.Height())
{
    // Until a scroll range is set, the thumb fills the track.
    thumbLength = TrackLength();
    SetVal(0, true, false);
    SetValRange(0, 100, true);
    thumbPos = ValToThumbPos();
    SetAttr(kAttrFocusable | kAttrDoubleClickAsDown | kAttrWheel, true);
}

u32 ZVScrollThumb::GetTypeID() const
{
    return QvFourCC("sthm");
}

i32 ZVScrollThumb::TrackLength() const
{
    const ZVRect client = GetClientRect();
    return vertical ? client.Height() : client.Width();
}

i32 ZVScrollThumb::Thickness() const
{
    const ZVRect client = GetClientRect();
    return vertical ? client.Width() : client.Height();
}

void ZVScrollThumb::ApplyGeometry()
{
    // An inverted rect has no track; negative sizes show everything.
    const i64 track = std::max(TrackLength(), 0);
    if (visibleUnits >= 0 && visibleUnits < totalUnits) {
        // With 25 of 100 units visible on a track of 200, the thumb is 50 long, can travel 150,
        // and the value runs from 0 to 75. With 25 of 10000 the share rounds to 0 and the
        // thickness is used instead, so the thumb stays large enough to grab, though not longer
        // than the track.
        const i64 share = i64(visibleUnits) * track / totalUnits;
        thumbLength = ClampToI32(std::min<i64>(std::max<i64>(share, Thickness()), track));
        maxThumbPos = ClampToI32(std::max<i64>(track - thumbLength, 0));
        SetValRange(0, ClampToI32(i64(totalUnits) - visibleUnits), false);
    } else {
        thumbLength = ClampToI32(track);
        maxThumbPos = 0;
        SetValRange(0, 0, false);
    }
}

void ZVScrollThumb::SetScrollRange(i32 visible, i32 total, i32 line, i32 page)
{
    visibleUnits = visible;
    totalUnits = total;
    // Reads the two unit counts just stored, and sets the new range before the value goes back to
    // 0.
    ApplyGeometry();
    lineSize = line;
    pageSize = page;
    SetVal(0, false, false);
}

void ZVScrollThumb::GetLinePageSizes(i32& line, i32& page) const
{
    line = lineSize;
    page = pageSize;
}

void ZVScrollThumb::StepBy(i64 delta)
{
    // A zero step sends nothing. The sum is formed in 64 bits, so a large step clamps instead of
    // wrapping round.
    if (delta != 0)
        SetVal(ClampToI32(GetVal() + delta), true, false);
}

void ZVScrollThumb::LineStep(i32 n)
{
    StepBy(i64(n) * lineSize);
}

void ZVScrollThumb::PageStep(i32 n)
{
    StepBy(i64(n) * pageSize);
}

i32 ZVScrollThumb::ValToThumbPos() const
{
    if (maxThumbPos == 0)
        return 0;
    // With travel 150 and range 0 to 75, value 30 gives position 60.
    const i64 span = i64(GetMaxVal()) - GetMinVal();
    if (span == 0)
        return maxThumbPos;
    return ClampToI32((i64(GetVal()) - GetMinVal()) * maxThumbPos / span);
}

i32 ZVScrollThumb::ThumbPosToVal() const
{
    // Guards the division below. The result is rounded down, so neighbouring positions share a
    // value: with travel 150 and range 0 to 75, both 60 and 61 give 30.
    if (maxThumbPos == 0)
        return GetMinVal();
    const i64 span = i64(GetMaxVal()) - GetMinVal();
    return ClampToI32(GetMinVal() + i64(thumbPos) * span / maxThumbPos);
}

ZVRect ZVScrollThumb::GetThumbRect() const
{
    ZVRect thumb = GetClientRect();
    if (vertical) {
        thumb.top = thumbPos;
        thumb.bottom = thumbPos + thumbLength;
    } else {
        thumb.left = thumbPos;
        thumb.right = thumbPos + thumbLength;
    }
    return thumb;
}

bool ZVScrollThumb::InThumb(const ZVPoint& point) const
{
    const ZVRect thumb = GetThumbRect();
    // Both edges count as inside, so a thumb from 60 to 110 is also hit at 110.
    return point.x >= thumb.left && point.x <= thumb.right && point.y >= thumb.top && point.y <= thumb.bottom;
}

void ZVScrollThumb::SetForegroundColor(const ZVColor& colour, bool redraw)
{
    foreground = colour;
    if (redraw)
        Redraw();
}

void ZVScrollThumb::SetRect(const ZVRect& rect, bool redraw)
{
    // Measured along the old direction, before the new rect can change it.
    const i32 oldTrack = TrackLength();
    ZVWidget::SetRect(rect, false);
    const bool nowVertical = rect.Width() < rect.Height();
    if (nowVertical != vertical) {
        vertical = nowVertical;
        thumbLength = TrackLength();
    }
    // A longer or shorter track keeps the value and fits the thumb to it.
    if (TrackLength() != oldTrack) {
        // Saved before ApplyGeometry sets the range anew, then put back without a notification;
        // that call also works out the thumb position for the new track.
        const i32 value = GetVal();
        ApplyGeometry();
        SetValInternal(value, kNotifyNone, false);
    }
    if (redraw)
        Redraw();
}

void ZVScrollThumb::SetValInternal(i32 value, eNotify notify, bool redraw)
{
    const i32 valueBefore = GetVal();
    const i32 posBefore = thumbPos;
    // The base class is told not to redraw, so that a change leads to one redraw, decided below
    // once the thumb position is known.
    ZVWidget::SetValInternal(value, notify, false);
    thumbPos = ValToThumbPos();
    // The buddy asks for a redraw on every change of its own; only a moved
    // thumb needs one.
    if (redraw && (GetVal() != valueBefore || thumbPos != posBefore))
        Redraw();
}

void ZVScrollThumb::OnDraw(ZVDrawContext* context)
{
    ZVRect client = GetClientRect();
    context->FillRect(client, bgColor);
    client.right -= 1;
    client.bottom -= 1;
    context->FrameRect(client, foreground, 1);
    ZVRect thumb = GetThumbRect();
    // The painted thumb is smaller than the one that is hit: a length of 50 is drawn as 45.
    thumb.left += 2;
    thumb.top += 2;
    thumb.right -= 3;
    thumb.bottom -= 3;
    context->FillRect(thumb, foreground);
}

void ZVScrollThumb::StartDragAt(const ZVPoint& point)
{
    lastDragPoint = point;
    dragging = true;
}

void ZVScrollThumb::OnMouseDown(const ZVPoint& point, u32, u8)
{
    // Kept for TimedStep, which pages towards this point while the button is held.
    pressPoint = point;
    SignalWidgetNotification(kNotifyThumbPressed, nullptr);
    if (InThumb(point)) {
        StartDragAt(point);
        return;
    }
    const ZVRect thumb = GetThumbRect();
    const bool forward = vertical ? point.y > thumb.bottom : point.x > thumb.right;
    PageStep(forward ? 1 : -1);
}

void ZVScrollThumb::OnMouseDrag(bool, const ZVPoint&, const ZVPoint& current, u8)
{
    if (!dragging)
        return;
    const i32 delta = Along(current) - Along(lastDragPoint);
    if (delta == 0)
        return;
    // The dragged position is kept apart from the value because of rounding. If 61 snapped back to
    // 60, the position of value 30, a slow drag in steps of one pixel would make no headway.
    const i32 dragged = ClampToI32(std::clamp<i64>(i64(thumbPos) + delta, 0, maxThumbPos));
    thumbPos = dragged;
    SetVal(ThumbPosToVal(), false, false);
    // The thumb follows the mouse rather than snapping to the value.
    thumbPos = dragged;
    lastDragPoint = current;
    Redraw();
}

void ZVScrollThumb::OnMouseUp(bool, const ZVPoint&, u32, u8)
{
    dragging = false;
    SignalWidgetNotification(kNotifyThumbReleased, nullptr);
}

void ZVScrollThumb::OnMouseWheel(const ZVPoint&, i32 delta, u8)
{
    // A positive delta scrolls towards the start.
    StepBy(-i64(delta) * lineSize);
}

void ZVScrollThumb::OnKeyDown(eZVKey key, u8, bool)
{
    switch (key) {
    case kZVKeyMinus:
    case kZVKeyDown:
    case kZVKeyLeft: StepBy(lineSize); break;
    case kZVKeyEquals:
    case kZVKeyUp:
    // Widened before the negation, since the lowest i32 has no positive counterpart.
    case kZVKeyRight: StepBy(-i64(lineSize)); break;
    case kZVKeyPageUp: StepBy(-i64(pageSize)); break;
    case kZVKeyPageDown: StepBy(pageSize); break;
    default: break;
    }
}

// Moves n pages towards the press and answers true while more steps may follow. Once the thumb is
// under the press point it starts a drag and answers false.
bool ZVScrollThumb::TimedStep(u32 n)
{
    if (InThumb(pressPoint)) {
        StartDragAt(pressPoint);
        return false;
    }
    const i64 span = i64(GetMaxVal()) - GetMinVal();
    const i64 current = maxThumbPos == 0 ? 0 : i64(thumbPos) * span / maxThumbPos;
    const ZVRect thumb = GetThumbRect();
    const i32 press = Along(pressPoint);
    const i32 thumbStart = vertical ? thumb.top : thumb.left;
    const i32 thumbEnd = vertical ? thumb.bottom : thumb.right;
    i64 direction = 0;
    if (press > thumbEnd)
        direction = 1;
    else if (press < thumbStart)
        direction = -1;
    else
        return !dragging;
    const i64 target = maxThumbPos == 0 ? GetMinVal() : span * press / maxThumbPos;
    const i64 step = i64(n) * pageSize;
    // With span 75, travel 150, value 30, page 25 and a press at 120, the target is 60. The
    // distance of 30 allows a full page to 55, which puts the thumb at 110 to 160, so the next
    // call finds it under the press. A shorter distance jumps straight to the target.
    if (std::llabs(target - current) >= std::llabs(step)) {
        StepBy(direction * step);
        return true;
    }
    SetVal(ClampToI32(target), true, false);
    StartDragAt(pressPoint);
    return false;
}
