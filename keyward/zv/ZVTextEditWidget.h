// ZVTextEditWidget: a text widget the user edits in place. A double click
// asks the window port to lay its edit box over the widget; the port reports
// typed text, the committed text and the end of editing back through
// OnTextUpdate, OnTextEntered and OnEditSessionEnded. With keep-active the
// widget keeps its own copy of the text being typed. Owned by its parent;
// user-interface thread only.
#pragma once

#include "ZVTextWidget.h"

class ZVTextEditWidget : public ZVTextWidget {
public:
    // Focusable.
    ZVTextEditWidget(u32 id, const ZVRect& rect, const char* text, const ZVFont& font, u32 fontSize,
                     const ZVColor& textColour, const ZVColor& bgColour, ZVImage* image, bool keepActive);
    ~ZVTextEditWidget() override;
    ZVTextEditWidget(const ZVTextEditWidget&) = delete;
    ZVTextEditWidget& operator=(const ZVTextEditWidget&) = delete;

    u32 GetTypeID() const override;
    void SetText(const char* text, bool redraw) override;
    // With keep-active the text being typed, else the cell's; never null.
    const char* GetText() const override;
    void OnMouseDblClk(const ZVPoint& point, u32 button, u8 modifiers) override;

    virtual bool KeepActive() const { return keepActive; }
    // The committed text: the cell takes it (cut to the limit) and the value
    // is reported as changed by the user.
    virtual void OnTextEntered(const char* text);
    // Each change while editing; reported only with keep-active.
    virtual void OnTextUpdate(const char* text);
    virtual void OnEditSessionEnded();

    // Hands the widget to its window port's edit box; nothing when detached.
    void EngageEditBox();
    void SetKeepActive(bool on);
    void SetActiveText(const char* text);

private:
    char* activeText = nullptr;
    bool keepActive;
};
