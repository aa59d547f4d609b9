/*
 * Draws a bar whose filled part follows the widget's value within its range. FillWidth turns the
 * value into pixels of the well, and OnDraw uses that width as a clip, so colour and tiles can be
 * painted generously and still end exactly at the fill edge. The fill image is reference counted:
 * the widget holds one reference from construction or SetFillImage until it is replaced or the
 * widget is destroyed.
 */
#include "ZVStatusBarWidget.h"

#include "ZVDrawContext.h"
#include "ZVImage.h"

namespace {

// Takes a reference and passes the pointer on, so it can be used in an initialiser; null passes
// through.
ZVImage* Retained(ZVImage* image)
{
    if (image != nullptr)
        image->Retain();
    return image;
}

}  // namespace

ZVStatusBarWidget::ZVStatusBarWidget(u32 id, const ZVRect& rect, const ZVColor& bg, ZVImage* background,
                                     const ZVRect& well, ZVImage* fill)
    : ZVWidget(id, rect, bg, background), well(well), fillImage(Retained(fill))
{
}

ZVStatusBarWidget::ZVStatusBarWidget(u32 id, const ZVPoint& point, ZVImage* background, const ZVRect& well,
                                     ZVImage* fill)
    : ZVWidget(id, point, background), well(well), fillImage(Retained(fill))
{
}

ZVStatusBarWidget::~ZVStatusBarWidget()
{
    if (fillImage != nullptr)
        fillImage->Release();
}

u32 ZVStatusBarWidget::GetTypeID() const
{
    return QvFourCC("stat");
}

void ZVStatusBarWidget::SetWellRect(const ZVRect& newWell, bool redraw)
{
    well = newWell;
    if (redraw)
        Redraw();
}

void ZVStatusBarWidget::SetFillImage(ZVImage* fill, bool redraw)
{
    // Retained first, so setting the image it holds keeps it alive.
    Retained(fill);
    if (fillImage != nullptr)
        fillImage->Release();
    fillImage = fill;
    if (redraw)
        Redraw();
}

void ZVStatusBarWidget::SetFillColor(const ZVColor& colour, bool redraw)
{
    fillColour = colour;
    if (redraw)
        Redraw();
}

i32 ZVStatusBarWidget::FillWidth() const
{
    // 64-bit, as the span between two i32 limits can exceed i32. With a range of 0 to 200, a value
    // of 50 and a well 120 wide, 50 * 120 / 200 fills 30 pixels; fractions are dropped.
    const i64 range = static_cast<i64>(GetMaxVal()) - GetMinVal();
    if (range <= 0)
        return 0;
    const i64 filled = (static_cast<i64>(GetVal()) - GetMinVal()) * well.Width() / range;
    return static_cast<i32>(filled);
}

void ZVStatusBarWidget::OnDraw(ZVDrawContext* ctx)
{
    const ZVColor bg = GetBgColor();
    if (bg.alpha != 0)
        ctx->FillRect(GetClientRect(), bg);
    if (ZVImage* background = GetImage())
        ctx->DrawImage(background, ZVPoint{0, 0}, GetImageIndex(), 1.0f);

    const i32 fill = FillWidth();
    ctx->PushClipRect({well.left, well.top, well.left + fill, well.bottom});
    // The rectangle reaches one pixel past the fill on the right and bottom; the clip trims it.
    if (fillColour.alpha != 0)
        ctx->FillRect({well.left, well.top, well.left + fill + 1, well.bottom + 1}, fillColour);
    if (fillImage != nullptr) {
        const auto tileWidth = static_cast<i32>(fillImage->GetWidth());
        if (tileWidth > 0) {
            // Rounds up so a partial tile covers the end: a fill of 50 with tiles of 16 takes 4
            // tiles, 64 pixels, and the clip cuts the rest. An exact multiple draws one extra tile
            // wholly outside the clip. The width check above also guards this division.
            const i32 tiles = fill / tileWidth + 1;
            for (i32 i = 0; i < tiles; ++i)
                ctx->DrawImage(fillImage, ZVPoint{well.left + i * tileWidth, well.top}, -1, 1.0f);
        }
    }
    ctx->PopClip();
}
