// ZVPanelWidget: a container that paints a background colour or image and,
// when disabled inside an enabled parent, veils itself and its children with
// its disabled colour. Base of the modal layer and of the program's panels.
// Owned by its parent; user-interface thread.
#pragma once

#include "ZVWidget.h"

class ZVPanelWidget : public ZVWidget {
public:
    static constexpr ZVColor kDefaultDisabledColor{180, 180, 180, 128};

    ZVPanelWidget(u32 id, const ZVRect& rect, const ZVColor& bg, ZVImage* image);
    ZVPanelWidget(u32 id, const ZVPoint& point, ZVImage* image);

    void SetDisabledColor(const ZVColor& colour, bool redraw);
    ZVColor GetDisabledColor() const { return disabledColor; }

    u32 GetTypeID() const override;
    void OnDraw(ZVDrawContext* context) override;
    void OnPostChildDraw(ZVDrawContext* context) override;

private:
    ZVColor disabledColor = kDefaultDisabledColor;
};
