// ZVPushButtonWidget: a focusable button drawn from a strip of state images
// (0 normal, 1 pressed, 2 focused, 3 highlighted) with an optional caption
// centred over it. A press and a release inside, by mouse or Return, signal a
// click. Owned by its parent; user-interface thread only.
#pragma once

#include "ZVTextCell.h"
#include "ZVWidget.h"

class ZVPushButtonWidget : public ZVWidget {
public:
    enum eState : i32 {
        kNormal = 0,
        kPressed = 1,
        kFocused = 2,
        kHighlighted = 3,
    };
    static constexpr float kDefaultDisabledOpacity = 0.5f;

    // A caption centred both ways.
    ZVPushButtonWidget(u32 id, const ZVRect& rect, ZVImage* image, const char* caption, const ZVFont& font,
                       u32 fontSize, const ZVColor& textColour);
    ZVPushButtonWidget(u32 id, const ZVRect& rect, ZVImage* image);
    // Sized to one state image, placed at point.
    ZVPushButtonWidget(u32 id, const ZVPoint& point, ZVImage* image);

    u32 GetTypeID() const override;
    bool IsOpaque() override;
    void OnDraw(ZVDrawContext* ctx) override;
    void OnMouseDown(const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseUp(bool inside, const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseDblClk(const ZVPoint& point, u32 button, u8 modifiers) override;
    void OnMouseDrag(bool inside, const ZVPoint& pressPoint, const ZVPoint& current, u8 modifiers) override;
    void OnMouseEnter(const ZVPoint& point, u8 modifiers) override;
    void OnMouseLeave(const ZVPoint& point, u8 modifiers) override;
    void OnKeyDown(eZVKey key, u8 modifiers, bool repeat) override;
    void OnKeyUp(eZVKey key, u8 modifiers) override;

    // Clamped to 0..1.
    void SetDisabledOpacity(float opacity, bool redraw);
    float GetDisabledOpacity() const { return disabledOpacity; }
    // Set the flag without drawing; answer whether it changed.
    bool EngageButton(bool pressed);
    bool ToggleHighlight(bool highlighted);
    // The state image to show, limited to the images the strip holds.
    i32 GetImageIndex() const;
    // The state regardless of the strip.
    eState GetImageState() const;

    ZVTextCell& GetCaption() { return caption; }

private:
    void SetPressed(bool pressed);
    void SetHighlighted(bool highlighted);

    bool pressed = false;
    bool highlighted = false;
    ZVTextCell caption;
    float disabledOpacity = kDefaultDisabledOpacity;
};
