// ZVScrollWidget: a scroll bar made of a decrement button, a thumb track and
// an increment button, laid out along its longer side. It carries the same
// value as its thumb (they are buddies), steps a line per button click or
// repeat, and pages while the track is held, from its timer ticks. Owners
// watch notifications 3 (timed paging) and 4 (value changes) from it.
// Owned by its parent; user-interface thread only.
#pragma once

#include "ZVPanelWidget.h"

class ZVScrollButton;
class ZVScrollThumb;

class ZVScrollWidget : public ZVPanelWidget {
public:
    enum OPTION_FLAGS : u32 {
        kOptionNone = 0,
        kOptionNoArrows = 1,
        kOptionNoPaging = 2,
    };
    static constexpr u32 kDecrementID = 1;
    static constexpr u32 kIncrementID = 2;
    static constexpr u32 kThumbID = 3;
    static constexpr u32 kFirstPagingDelayMs = 500;
    static constexpr u32 kPagingIntervalMs = 100;

    ZVScrollWidget(u32 id, const ZVRect& rect, const ZVColor& foreground, const ZVColor& background,
                   OPTION_FLAGS options);

    // The thumb's geometry and range, then value (notification 4).
    void SetScrollRange(i32 visible, i32 total, i32 line, i32 page, i32 value, bool redraw);
    void GetLinePageSizes(i32& line, i32& page) const;
    // A wheel turn of delta steps: the value moves by -delta lines, kept in
    // range, with a redraw (notification 4).
    void ScrollByWheel(i32 delta);
    void SetForegroundColor(const ZVColor& colour, bool redraw);
    void SetOptions(OPTION_FLAGS options, bool redraw);
    OPTION_FLAGS GetOptions() const { return options; }
    // Where the buttons and the track go in the current client rect.
    void CalcRects(ZVRect& decrement, ZVRect& increment, ZVRect& thumbRect) const;

    ZVScrollThumb* GetThumb() const { return thumb; }
    ZVScrollButton* GetDecrementButton() const { return decrement; }
    ZVScrollButton* GetIncrementButton() const { return increment; }

    u32 GetTypeID() const override;
    void SetRect(const ZVRect& rect, bool redraw) override;
    void SetBgColor(const ZVColor& colour, bool redraw) override;
    void OnTimer(u32 nowMs) override;
    void OnChildWidgetNotify(eNotify notify, ZVWidget* child, void* data) override;

private:
    void ShowArrows(bool show);
    void LayOut();

    ZVScrollThumb* thumb = nullptr;
    ZVScrollButton* decrement = nullptr;
    ZVScrollButton* increment = nullptr;
    OPTION_FLAGS options;
    bool paging = false;
    // Paging times come from the ticks: the first tick after a press starts
    // the count, as the buttons do.
    bool pagingStartPending = false;
    u32 pagingStartMs = 0;
    u32 repeatCount = 0;
};
