// ZVImageWidget: shows one sub-image of a multi-image ZVImage, chosen by its
// value (0 to the number of sub-images - 1), unscaled, stretched to the widget
// or fitted with its aspect ratio kept; a disabled widget draws at half its
// opacity. Owned by its parent; user-interface thread only.
#pragma once

#include "ZVWidget.h"

class ZVImageWidget : public ZVWidget {
public:
    enum eScaleMode : i32 {
        kUnscaled = 0,
        kStretched = 1,
        kAspectFit = 2,
    };

    // Transparent background.
    ZVImageWidget(u32 id, const ZVRect& rect, ZVImage* image, float opacity, eScaleMode mode);
    // Sized to one sub-image of image, placed at point.
    ZVImageWidget(u32 id, const ZVPoint& point, ZVImage* image, float opacity, eScaleMode mode);

    u32 GetTypeID() const override;
    // Also sets the value range to the new image's sub-images.
    void SetImage(ZVImage* image, bool redraw) override;
    void OnDraw(ZVDrawContext* ctx) override;

    void SetOpacity(float opacity, bool redraw);
    float GetOpacity() const { return opacity; }
    void SetScaleMode(eScaleMode mode, bool redraw);
    eScaleMode GetScaleMode() const { return scaleMode; }
    // Stretched (true) or unscaled (false).
    void SetDrawScaled(bool scaled, bool redraw);
    bool IsDrawScaled() const { return scaleMode != kUnscaled; }
    // The client rect narrowed to the sub-image's aspect ratio, centred.
    ZVRect CalculateAspectRect() const;

private:
    void ResetValueRange();

    float opacity;
    eScaleMode scaleMode;
};
