/*
 * Paints one sub-image of a ZVImage, chosen by the widget's value, in one of three layouts. Both
 * constructors and SetImage finish with ResetValueRange, so the range always follows the current
 * image, and OnDraw reads value, opacity and mode afresh at each paint. The setters store a field
 * and redraw only on request, so several changes can be made with redraw false before a last one
 * with true.
 */
#include "ZVImageWidget.h"

#include "ZVDrawContext.h"
#include "ZVImage.h"

namespace {

constexpr ZVColor kTransparent{0, 0, 0, 0};

i32 SubImageCount(const ZVImage* image)
{
    return image == nullptr ? 0 : static_cast<i32>(image->GetIndexedImageCount());
}

}  // namespace

ZVImageWidget::ZVImageWidget(u32 id, const ZVRect& rect, ZVImage* image, float opacity, eScaleMode mode)
    : ZVWidget(id, rect, kTransparent, image), opacity(opacity), scaleMode(mode)
{
    ResetValueRange();
}

ZVImageWidget::ZVImageWidget(u32 id, const ZVPoint& point, ZVImage* image, float opacity, eScaleMode mode)
    : ZVWidget(id, point, image), opacity(opacity), scaleMode(mode)
{
    ResetValueRange();
}

u32 ZVImageWidget::GetTypeID() const
{
    return QvFourCC("imag");
}

void ZVImageWidget::SetImage(ZVImage* newImage, bool redraw)
{
    // The base must not redraw yet, because the value range still belongs to the previous image.
    ZVWidget::SetImage(newImage, false);
    ResetValueRange();
    if (redraw)
        Redraw();
}

void ZVImageWidget::ResetValueRange()
{
    const i32 count = SubImageCount(GetImage());
    // Four sub-images give the range 0 to 3; no image or an empty one gives 0 to 0, never an upper
    // bound of -1.
    SetValRange(0, count > 0 ? count - 1 : 0, false);
}

void ZVImageWidget::SetOpacity(float newOpacity, bool redraw)
{
    opacity = newOpacity;
    if (redraw)
        Redraw();
}

void ZVImageWidget::SetScaleMode(eScaleMode mode, bool redraw)
{
    scaleMode = mode;
    if (redraw)
        Redraw();
}

void ZVImageWidget::SetDrawScaled(bool scaled, bool redraw)
{
    // Passing true replaces kAspectFit with kStretched, although IsDrawScaled reports true for
    // both.
    SetScaleMode(scaled ? kStretched : kUnscaled, redraw);
}

ZVRect ZVImageWidget::CalculateAspectRect() const
{
    ZVRect rect = GetClientRect();
    const ZVImage* image = GetImage();
    if (image == nullptr)
        return rect;
    const auto w = static_cast<float>(image->GetIndexedImgWidth());
    const auto h = static_cast<float>(image->GetIndexedImgHeight());
    if (w == 0 || h == 0)
        return rect;
    const i32 clientWidth = rect.Width();
    const i32 clientHeight = rect.Height();
    const auto W = static_cast<float>(clientWidth);
    const auto H = static_cast<float>(clientHeight);
    // The smaller of the two scale factors decides which side is filled. A 50 by 50 sub-image in a
    // 200 by 100 client has factors 4 and 2, so the height is filled, fitted is 100 and the rect
    // runs from left 50 to right 150.
    if (H / h >= W / w) {
        const auto fitted = static_cast<i32>(W / w * h + 0.5f);
        rect.top = (clientHeight - fitted) / 2;
        rect.bottom = rect.top + fitted;
    } else {
        const auto fitted = static_cast<i32>(H / h * w + 0.5f);
        rect.left = (clientWidth - fitted) / 2;
        rect.right = rect.left + fitted;
    }
    return rect;
}

void ZVImageWidget::OnDraw(ZVDrawContext* ctx)
{
    ZVImage* image = GetImage();
    if (image == nullptr)
        return;
    const float alpha = IsEnabled() ? opacity : opacity / 2;
    const i32 value = GetVal();
    // A value at or past the count draws sub-image 0 instead of indexing beyond the image.
    const i32 index = value < SubImageCount(image) ? value : 0;
    switch (scaleMode) {
    case kUnscaled: ctx->DrawImage(image, ZVPoint{0, 0}, index, alpha); break;
    case kStretched: ctx->DrawImage(image, GetClientRect(), index, alpha); break;
    case kAspectFit: ctx->DrawImage(image, CalculateAspectRect(), index, alpha); break;
    default: break;
    }
}
