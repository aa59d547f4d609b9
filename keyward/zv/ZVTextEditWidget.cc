/*
 * Lets a text widget be edited through the window port's edit box, keeping committed text in the
 * inherited cell. With keep-active on, a second text, activeText, follows the typing and is what
 * GetText returns. Updates change only that copy; a commit writes the cell and copies it back, and
 * the end of the session resets the copy to the cell, so typing that was never committed is
 * dropped. Notifications go out after the texts are updated, so a listener reads the new state.
 */
#include "ZVTextEditWidget.h"

#include "ZVRootWidget.h"
#include "ZVWindowPort.h"

#include <cstring>

namespace {

constexpr u32 kPrimaryButton = 0;

}  // namespace

ZVTextEditWidget::ZVTextEditWidget(u32 id, const ZVRect& rect, const char* text, const ZVFont& font, u32 fontSize,
                                   const ZVColor& textColour, const ZVColor& bgColour, ZVImage* image, bool keepActive)
    : ZVTextWidget(id, rect, text, font, fontSize, textColour, bgColour, image), keepActive(keepActive)
{
    SetAttr(kAttrFocusable, true);
    if (keepActive)
        SetActiveText(text);
}

ZVTextEditWidget::~ZVTextEditWidget()
{
    delete[] activeText;
}

u32 ZVTextEditWidget::GetTypeID() const
{
    return QvFourCC("tedt");
}

void ZVTextEditWidget::SetText(const char* text, bool redraw)
{
    ZVTextWidget::SetText(text, redraw);
    if (keepActive)
        SetActiveText(text);
}

const char* ZVTextEditWidget::GetText() const
{
    if (!keepActive)
        return ZVTextWidget::GetText();
    return activeText == nullptr ? "" : activeText;
}

void ZVTextEditWidget::OnMouseDblClk(const ZVPoint&, u32 button, u8)
{
    if (button == kPrimaryButton)
        EngageEditBox();
}

void ZVTextEditWidget::OnTextUpdate(const char* text)
{
    if (!keepActive)
        return;
    // Null is stored as an empty text.
    SetActiveText(text == nullptr ? "" : text);
    SignalWidgetNotification(kNotifyEditChanged, nullptr);
}

void ZVTextEditWidget::OnTextEntered(const char* text)
{
    GetCell().SetText(text, true);
    // Read back from the cell and not from the argument, so the active copy has the same cut as
    // the committed text.
    if (keepActive)
        SetActiveText(GetCell().GetText());
    SignalWidgetNotification(kNotifyValueByUser, nullptr);
}

void ZVTextEditWidget::OnEditSessionEnded()
{
    if (keepActive)
        SetActiveText(ZVTextWidget::GetText());
    SignalWidgetNotification(kNotifyEditEnded, nullptr);
}

void ZVTextEditWidget::EngageEditBox()
{
    ZVRootWidget* root = GetRootWidget();
    ZVWindowPort* port = root == nullptr ? nullptr : root->GetWindowPort();
    if (port != nullptr)
        port->EngageEditBox(this);
}

void ZVTextEditWidget::SetKeepActive(bool on)
{
    keepActive = on;
    // Turning the mode off leaves the old copy in place but unread; turning it on refreshes it
    // from the cell, so stale typing can't reappear.
    if (on)
        SetActiveText(ZVTextWidget::GetText());
}

void ZVTextEditWidget::SetActiveText(const char* text)
{
    // Passing the held pointer itself means nothing changes. Other text is copied before the old
    // array is freed, so it may even point inside that array.
    if (text == activeText)
        return;
    char* copy = nullptr;
    if (text != nullptr) {
        const size_t bytes = std::strlen(text);
        copy = new char[bytes + 1];
        std::memcpy(copy, text, bytes + 1);
    }
    delete[] activeText;
    activeText = copy;
}
