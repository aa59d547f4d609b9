// ZVTextWidget: static text around one ZVTextCell, over a background image or
// colour, scrollable by an offset within a scroll area, framed while it has
// the focus. Owned by its parent; user-interface thread only.
#pragma once

#include "ZVTextCell.h"
#include "ZVWidget.h"

class ZVTextWidget : public ZVWidget {
public:
    ZVTextWidget(u32 id, const ZVRect& rect, const char* text, const ZVFont& font, u32 fontSize,
                 const ZVColor& textColour, const ZVColor& bgColour, ZVImage* image);

    u32 GetTypeID() const override;
    void OnDraw(ZVDrawContext* ctx) override;

    virtual void SetText(const char* text, bool redraw);
    // Never null: an empty text when there is none.
    virtual const char* GetText() const;
    // The content rect, as wide and high as the scroll area where one is set.
    virtual ZVRect GetTextRect();

    void SetTextLimit(u32 limit);
    u32 GetTextLimit() const;
    void SetScrollPos(i32 x, i32 y, bool redraw);
    // 0 keeps the content rect's width or height.
    void SetScrollArea(u32 width, u32 height);
    i32 GetScrollXPos() const { return scrollX; }
    i32 GetScrollYPos() const { return scrollY; }

    // The applications set alignment and colour on the cell directly.
    ZVTextCell& GetCell() { return cell; }
    const ZVTextCell& GetCell() const { return cell; }

private:
    ZVTextCell cell;
    i32 scrollX = 0;
    i32 scrollY = 0;
    u32 scrollWidth = 0;
    u32 scrollHeight = 0;
};
