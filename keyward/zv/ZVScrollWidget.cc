/*
 * Splits its longer side into two end buttons and a track, and keeps its own range and value in
 * step with the thumb, which does the scrolling arithmetic. Clicks and repeats from the buttons
 * arrive as child notifications and become line steps on the thumb. A press on the track merely
 * arms paging there; the timer ticks then measure the delay and ask the thumb for one paging step
 * at a time until it reports arrival or the press ends. The thumb must have its geometry before
 * range or value is copied from it.
 */
#include "ZVScrollWidget.h"

#include "ZVScrollButton.h"
#include "ZVScrollThumb.h"

#include <algorithm>

ZVScrollWidget::ZVScrollWidget(u32 id, const ZVRect& rect, const ZVColor& foreground, const ZVColor& background,
                               OPTION_FLAGS options)
    : ZVPanelWidget(id, rect, background, nullptr), options(options)
{
    ZVRect decrementRect;
    ZVRect incrementRect;
    ZVRect thumbRect;
    // This needs the base class and options already set up, since it reads the client rect and the
    // arrow option.
    CalcRects(decrementRect, incrementRect, thumbRect);
    const bool vertical = rect.Width() < rect.Height();
    decrement =
        new ZVScrollButton(kDecrementID, decrementRect, foreground, background, vertical ? kOrientUp : kOrientLeft);
    increment =
        new ZVScrollButton(kIncrementID, incrementRect, foreground, background, vertical ? kOrientDown : kOrientRight);
    thumb = new ZVScrollThumb(kThumbID, thumbRect, foreground, background);
    AddChild(decrement, true);
    AddChild(increment, true);
    AddChild(thumb, true);
    // The thumb starts with a range and value of its own; both are taken over without a
    // notification before the two are tied together as buddies.
    SetValRange(thumb->GetMinVal(), thumb->GetMaxVal(), false);
    SetValInternal(thumb->GetVal(), kNotifyNone, false);
    SetBuddy(thumb);
    // Keyboard focus stays off the track; ShowArrows switches the buttons' focusability together
    // with their visibility.
    thumb->SetAttr(kAttrFocusable, false);
    if ((options & kOptionNoArrows) != 0)
        ShowArrows(false);
    if ((options & kOptionNoPaging) == 0)
        SetAttr(kAttrTimer, true);
}

u32 ZVScrollWidget::GetTypeID() const
{
    return QvFourCC("scrl");
}

// The shorter side gives square buttons, and a square client rect counts as horizontal. A client
// rect 16 wide and 200 high gives buttons at 0 to 16 and 184 to 200 with the track at 15 to 185.
// Without arrows the track gets the whole client rect, and so do the hidden buttons.
void ZVScrollWidget::CalcRects(ZVRect& decrementRect, ZVRect& incrementRect, ZVRect& thumbRect) const
{
    const ZVRect client = GetClientRect();
    decrementRect = incrementRect = thumbRect = client;
    if ((options & kOptionNoArrows) != 0)
        return;
    const i32 side = std::min(client.Width(), client.Height());
    // The track overlaps each button by one pixel.
    if (client.Width() < client.Height()) {
        decrementRect.bottom = side;
        incrementRect.top = client.bottom - side;
        thumbRect.top += side - 1;
        thumbRect.bottom -= side - 1;
    } else {
        decrementRect.right = side;
        incrementRect.left = client.right - side;
        thumbRect.left += side - 1;
        thumbRect.right -= side - 1;
    }
}

void ZVScrollWidget::ShowArrows(bool show)
{
    for (ZVScrollButton* button : {decrement, increment}) {
        button->SetAttr(kAttrFocusable, show);
        button->Show(show, false);
    }
}

void ZVScrollWidget::LayOut()
{
    ZVRect decrementRect;
    ZVRect incrementRect;
    ZVRect thumbRect;
    CalcRects(decrementRect, incrementRect, thumbRect);
    const bool vertical = GetRect().Width() < GetRect().Height();
    decrement->SetRect(decrementRect, false);
    // A resize can turn the bar from upright to flat, so the arrow directions are chosen again
    // along with the rectangles.
    decrement->SetOrientation(vertical ? kOrientUp : kOrientLeft, false);
    increment->SetRect(incrementRect, false);
    increment->SetOrientation(vertical ? kOrientDown : kOrientRight, false);
    thumb->SetRect(thumbRect, false);
}

void ZVScrollWidget::SetRect(const ZVRect& rect, bool redraw)
{
    // The base takes the new rect first because LayOut works from the client rect; redrawing waits
    // until the children are in place.
    ZVPanelWidget::SetRect(rect, false);
    LayOut();
    if (redraw)
        Redraw();
}

void ZVScrollWidget::SetScrollRange(i32 visible, i32 total, i32 line, i32 page, i32 value, bool redraw)
{
    // The thumb derives the new range from visible and total, so it goes first. The value follows
    // the copied range, so it is set against the new limits and not the old ones.
    thumb->SetScrollRange(visible, total, line, page);
    SetValRange(thumb->GetMinVal(), thumb->GetMaxVal(), false);
    SetVal(value, false, false);
    if (redraw)
        Redraw();
}

void ZVScrollWidget::GetLinePageSizes(i32& line, i32& page) const
{
    thumb->GetLinePageSizes(line, page);
}

void ZVScrollWidget::ScrollByWheel(i32 delta)
{
    i32 line = 0;
    i32 page = 0;
    GetLinePageSizes(line, page);
    // 64-bit arithmetic keeps delta times line from overflowing, and the clamp brings the result
    // back into i32 range. At value 50 with lines of 3, a delta of 2 gives 44.
    const i64 target = i64(GetVal()) - i64(delta) * line;
    SetVal(static_cast<i32>(std::clamp<i64>(target, GetMinVal(), GetMaxVal())), true, false);
}

void ZVScrollWidget::SetForegroundColor(const ZVColor& colour, bool redraw)
{
    decrement->SetForegroundColor(colour, false);
    increment->SetForegroundColor(colour, false);
    thumb->SetForegroundColor(colour, false);
    if (redraw)
        Redraw();
}

void ZVScrollWidget::SetBgColor(const ZVColor& colour, bool redraw)
{
    decrement->SetBgColor(colour, false);
    increment->SetBgColor(colour, false);
    thumb->SetBgColor(colour, false);
    // The base comes last and carries the redraw flag, so one redraw shows the children's new
    // colour too.
    ZVPanelWidget::SetBgColor(colour, redraw);
}

void ZVScrollWidget::SetOptions(OPTION_FLAGS newOptions, bool redraw)
{
    options = newOptions;
    ShowArrows((options & kOptionNoArrows) == 0);
    SetAttr(kAttrTimer, (options & kOptionNoPaging) == 0);
    if (redraw)
        Redraw();
}

void ZVScrollWidget::OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data)
{
    if (child == thumb) {
        // A repeated press notification while paging is ignored, so it can't reset the step count.
        // The handler has no clock, hence it leaves a flag for the next tick to take the start
        // time.
        if (notify == kNotifyThumbPressed && !paging) {
            paging = true;
            repeatCount = 0;
            pagingStartPending = true;
        } else if (notify == kNotifyThumbReleased) {
            paging = false;
        } else if (notify == kNotifyValueByUser) {
            // A value the user changes through the thumb also restarts the wait, without touching
            // the step count.
            pagingStartPending = true;
        }
    } else if (notify == kNotifyClick || notify == kNotifyAutoRepeat) {
        // Buttons step the thumb and not this widget, so line size and limits are applied in one
        // place.
        if (child == decrement)
            thumb->LineStep(-1);
        else if (child == increment)
            thumb->LineStep(1);
    }
    ZVPanelWidget::OnChildWidgetNotify(notify, child, data);
}

void ZVScrollWidget::OnTimer(u32 nowMs)
{
    if ((options & kOptionNoPaging) == 0) {
        if (pagingStartPending) {
            pagingStartPending = false;
            // The tick that takes the start time never steps. With this at 1000 and no restart,
            // the first step needs a tick after 1500; if that comes at 1501, the next needs one
            // after 1601.
            pagingStartMs = nowMs;
        } else if (paging && !thumb->IsDragging() &&
                   nowMs - pagingStartMs > (repeatCount == 0 ? kFirstPagingDelayMs : kPagingIntervalMs)) {
            pagingStartMs = nowMs;
            ++repeatCount;
            // The thumb gets the running step number, 1 for the first, to set its pace. A false
            // answer ends paging until another press, yet that last step is still reported to the
            // owner.
            paging = thumb->TimedStep(repeatCount);
            SignalWidgetNotification(kNotifyValueByUser, nullptr);
        }
    }
    ZVPanelWidget::OnTimer(nowMs);
}
