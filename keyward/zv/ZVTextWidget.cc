/*
 * Shows one text cell over an image or a background colour, with optional scrolling and a focus
 * frame. The cell does the layout and drawing; this class supplies its rectangle, enabled state
 * and scroll shift. Text and limit calls pass straight to the cell.
 */
#include "ZVTextWidget.h"

#include "ZVDrawContext.h"

ZVTextWidget::ZVTextWidget(u32 id, const ZVRect& rect, const char* text, const ZVFont& font, u32 fontSize,
                           const ZVColor& textColour, const ZVColor& bgColour, ZVImage* image)
    : ZVWidget(id, rect, bgColour, image), cell(this, text, font, fontSize, textColour, 0)
{
}

u32 ZVTextWidget::GetTypeID() const
{
    return QvFourCC("text");
}

void ZVTextWidget::SetText(const char* text, bool redraw)
{
    cell.SetText(text, redraw);
}

const char* ZVTextWidget::GetText() const
{
    const char* text = cell.GetText();
    return text == nullptr ? "" : text;
}

// A scroll area size above 0 replaces the content size on that axis, so it also sets the width at
// which text wraps; 0 keeps the content size.
ZVRect ZVTextWidget::GetTextRect()
{
    ZVRect rect = GetContentRect();
    if (scrollWidth > 0)
        rect.right = rect.left + static_cast<i32>(scrollWidth);
    if (scrollHeight > 0)
        rect.bottom = rect.top + static_cast<i32>(scrollHeight);
    return rect;
}

void ZVTextWidget::SetTextLimit(u32 limit)
{
    cell.SetTextLimit(limit);
}

u32 ZVTextWidget::GetTextLimit() const
{
    return cell.GetTextLimit();
}

void ZVTextWidget::SetScrollPos(i32 x, i32 y, bool redraw)
{
    scrollX = x;
    scrollY = y;
    if (redraw)
        Redraw();
}

void ZVTextWidget::SetScrollArea(u32 width, u32 height)
{
    scrollWidth = width;
    scrollHeight = height;
}

void ZVTextWidget::OnDraw(ZVDrawContext* ctx)
{
    const ZVColor bg = GetBgColor();
    // An image takes the place of the background colour; they aren't combined.
    if (ZVImage* image = GetImage())
        ctx->DrawImage(image, ZVPoint{0, 0}, GetImageIndex(), 1.0f);
    else if (bg.alpha != 0)
        ctx->FillRect(GetClientRect(), bg);

    // Moving the origin by the negative scroll position draws the text 20 pixels higher for a
    // scrollY of 20. The opposite shift afterwards keeps the focus frame still.
    ctx->OffsetOrigin({-scrollX, -scrollY});
    cell.Draw(ctx, GetTextRect(), IsEnabled());
    ctx->OffsetOrigin({scrollX, scrollY});

    if (HasFocus()) {
        ZVRect frame = GetContentRect();
        // One pixel less on the right and bottom keeps the frame's far edges inside the content
        // rect.
        frame.right -= 1;
        frame.bottom -= 1;
        ctx->FrameRect(frame, GetFocusColor(), 1);
    }
}
