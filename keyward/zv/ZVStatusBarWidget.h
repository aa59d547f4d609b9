// ZVStatusBarWidget: a background colour and image with a well rectangle
// filled from its left edge in proportion to the value, with a colour, a
// tiled image or both. Owned by its parent; user-interface thread only.
#pragma once

#include "ZVWidget.h"

class ZVStatusBarWidget : public ZVWidget {
public:
    ZVStatusBarWidget(u32 id, const ZVRect& rect, const ZVColor& bg, ZVImage* background, const ZVRect& well,
                      ZVImage* fill);
    // Sized to one sub-image of background, placed at point.
    ZVStatusBarWidget(u32 id, const ZVPoint& point, ZVImage* background, const ZVRect& well, ZVImage* fill);
    ~ZVStatusBarWidget() override;
    ZVStatusBarWidget(const ZVStatusBarWidget&) = delete;
    ZVStatusBarWidget& operator=(const ZVStatusBarWidget&) = delete;

    u32 GetTypeID() const override;
    void OnDraw(ZVDrawContext* ctx) override;

    // The well is in the widget's coordinates.
    void SetWellRect(const ZVRect& well, bool redraw);
    const ZVRect& GetWellRect() const { return well; }
    void SetFillImage(ZVImage* fill, bool redraw);
    // Alpha 0 paints no colour.
    void SetFillColor(const ZVColor& colour, bool redraw);

private:
    // Pixels of the well's width the value fills; 0 for an empty range.
    i32 FillWidth() const;

    ZVRect well;
    ZVImage* fillImage;
    ZVColor fillColour{0, 0, 0, 0};
};
