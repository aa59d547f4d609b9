/*
 * Turns mouse and Return key events into two flags, pressed and highlighted, and draws the image
 * and caption that match them. EngageButton and ToggleHighlight change a flag and answer whether
 * it changed; SetPressed and SetHighlighted add the redraw, so an event that changes nothing draws
 * nothing. A click is signalled on release, and only while pressed is still set.
 */
#include "ZVPushButtonWidget.h"

#include "ZVDrawContext.h"
#include "ZVImage.h"

#include <algorithm>

namespace {

constexpr ZVColor kTransparent{0, 0, 0, 0};
constexpr ZVColor kNoColour{0, 0, 0, 0};
constexpr u8 kCaptionCentred = ZVTextCell::kCentre | ZVTextCell::kMiddle;
constexpr u32 kPrimaryButton = 0;

}  // namespace

ZVPushButtonWidget::ZVPushButtonWidget(u32 id, const ZVRect& rect, ZVImage* image, const char* captionText,
                                       const ZVFont& font, u32 fontSize, const ZVColor& textColour)
    : ZVWidget(id, rect, kTransparent, image), caption(this, captionText, font, fontSize, textColour, kCaptionCentred)
{
    SetAttr(kAttrFocusable | kAttrDoubleClickAsDown, true);
}

ZVPushButtonWidget::ZVPushButtonWidget(u32 id, const ZVRect& rect, ZVImage* image)
    : ZVWidget(id, rect, kTransparent, image), caption(this, nullptr, ZVFont{}, 0, kNoColour, 0)
{
    SetAttr(kAttrFocusable | kAttrDoubleClickAsDown, true);
}

ZVPushButtonWidget::ZVPushButtonWidget(u32 id, const ZVPoint& point, ZVImage* image)
    : ZVWidget(id, point, image), caption(this, nullptr, ZVFont{}, 0, kNoColour, 0)
{
    SetAttr(kAttrFocusable | kAttrDoubleClickAsDown, true);
}

u32 ZVPushButtonWidget::GetTypeID() const
{
    return QvFourCC("pbtn");
}

bool ZVPushButtonWidget::IsOpaque()
{
    // A disabled button drawn below full opacity lets what lies behind it show through, so it
    // cannot count as opaque.
    return ZVWidget::IsOpaque() && (IsEnabled() || disabledOpacity >= 1.0f);
}

void ZVPushButtonWidget::SetDisabledOpacity(float opacity, bool redraw)
{
    disabledOpacity = std::clamp(opacity, 0.0f, 1.0f);
    if (redraw)
        Redraw();
}

bool ZVPushButtonWidget::EngageButton(bool press)
{
    if (pressed == press)
        return false;
    pressed = press;
    return true;
}

bool ZVPushButtonWidget::ToggleHighlight(bool highlight)
{
    if (highlighted == highlight)
        return false;
    highlighted = highlight;
    return true;
}

void ZVPushButtonWidget::SetPressed(bool press)
{
    if (EngageButton(press))
        Redraw();
}

void ZVPushButtonWidget::SetHighlighted(bool highlight)
{
    if (ToggleHighlight(highlight))
        Redraw();
}

i32 ZVPushButtonWidget::GetImageIndex() const
{
    const ZVImage* image = GetImage();
    const u32 images = image == nullptr ? 0 : image->GetIndexedImageCount();
    if (pressed)
        return kPressed;
    // A highlight needs the four-image strip. With three images, a highlighted button that has the
    // focus falls through to 2; with two images it shows 0.
    if (highlighted && images == 4)
        return kHighlighted;
    if (HasFocus() && images > 2)
        return kFocused;
    return kNormal;
}

ZVPushButtonWidget::eState ZVPushButtonWidget::GetImageState() const
{
    if (pressed)
        return kPressed;
    if (highlighted)
        return kHighlighted;
    if (HasFocus())
        return kFocused;
    return kNormal;
}

void ZVPushButtonWidget::OnDraw(ZVDrawContext* ctx)
{
    const bool enabled = IsEnabled();
    if (ZVImage* image = GetImage())
        ctx->DrawImage(image, ZVPoint{0, 0}, GetImageIndex(), enabled ? 1.0f : disabledOpacity);
    ZVRect captionRect = GetClientRect();
    // While up, the caption sits one pixel up and left, so pressing seems to push it in: a client
    // rect of 0, 0, 80, 24 becomes -1, -1, 79, 23.
    if (!pressed)
        captionRect = {captionRect.left - 1, captionRect.top - 1, captionRect.right - 1, captionRect.bottom - 1};
    caption.Draw(ctx, captionRect, enabled);
}

void ZVPushButtonWidget::OnMouseDown(const ZVPoint&, u32 button, u8)
{
    if (button == kPrimaryButton)
        SetPressed(true);
}

void ZVPushButtonWidget::OnMouseUp(bool inside, const ZVPoint&, u32 button, u8)
{
    // A drag that left the button has already cleared pressed, so a release outside ends here
    // without a click.
    if (button != kPrimaryButton || !pressed)
        return;
    // Both flags change before the single redraw, and the receiver is told last, when the button's
    // state is settled.
    const bool changed = ToggleHighlight(inside);
    if (EngageButton(false) || changed)
        Redraw();
    if (inside && IsEnabled())
        SignalWidgetNotification(kNotifyClick, nullptr);
}

void ZVPushButtonWidget::OnMouseDblClk(const ZVPoint& point, u32 button, u8 modifiers)
{
    // The second press of a quick pair counts as a plain press, so its release finds pressed set
    // and can click again.
    if (button == kPrimaryButton)
        OnMouseDown(point, kPrimaryButton, modifiers);
}

void ZVPushButtonWidget::OnMouseDrag(bool inside, const ZVPoint&, const ZVPoint&, u8)
{
    // Dragging out lets the button up and dragging back in presses it again, which lets the user
    // cancel a click.
    SetPressed(inside);
}

void ZVPushButtonWidget::OnMouseEnter(const ZVPoint&, u8)
{
    if (IsEnabled())
        SetHighlighted(true);
}

void ZVPushButtonWidget::OnMouseLeave(const ZVPoint&, u8)
{
    // Unlike entering, leaving does not ask whether the button is enabled, so one disabled under
    // the pointer still loses its highlight.
    SetHighlighted(false);
}

void ZVPushButtonWidget::OnKeyDown(eZVKey key, u8, bool)
{
    if (key == kZVKeyReturn)
        SetPressed(true);
}

void ZVPushButtonWidget::OnKeyUp(eZVKey key, u8)
{
    // A Return release without a press seen here gives no click.
    if (key != kZVKeyReturn || !pressed)
        return;
    SetPressed(false);
    SignalWidgetNotification(kNotifyClick, nullptr);
}
