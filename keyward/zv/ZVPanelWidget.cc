/*
 * Paints a panel in two steps: the background colour with the image over it, and later, above the
 * children, the veil of a disabled panel.
 */
#include "ZVPanelWidget.h"

#include "QvTypes.h"
#include "ZVDrawContext.h"

ZVPanelWidget::ZVPanelWidget(u32 id, const ZVRect& rect, const ZVColor& bg, ZVImage* image)
    : ZVWidget(id, rect, bg, image)
{
}

ZVPanelWidget::ZVPanelWidget(u32 id, const ZVPoint& point, ZVImage* image) : ZVWidget(id, point, image) {}

void ZVPanelWidget::SetDisabledColor(const ZVColor& colour, bool redraw)
{
    disabledColor = colour;
    if (redraw)
        Redraw();
}

u32 ZVPanelWidget::GetTypeID() const
{
    return QvFourCC("panl");
}

void ZVPanelWidget::OnDraw(ZVDrawContext* context)
{
    if (bgColor.alpha != 0)
        context->FillRect(GetClientRect(), bgColor);
    if (image != nullptr)
        context->DrawImage(image, ZVPoint{0, 0}, imageIndex, 1.0f);
}

void ZVPanelWidget::OnPostChildDraw(ZVDrawContext* context)
{
    // One veil only: a disabled parent already covers this panel.
    const ZVWidget* parent = GetParent();
    // For a disabled panel inside another disabled one, only the outer draws, so the
    // half-transparent colour is not laid on twice. A disabled panel without a parent draws its
    // own.
    if (!IsEnabled() && (parent == nullptr || parent->IsEnabled()))
        context->FillRect(GetClientRect(), disabledColor);
}
