// ZVModalLayer: the transparent full-window panel of one modal level. The
// root puts it above all other widgets; a click on the layer itself, outside
// the widgets placed on it, ends the modal level. Owned by the root.
#pragma once

#include "ZVPanelWidget.h"

class ZVModalLayer : public ZVPanelWidget {
public:
    ZVModalLayer();

    void OnMouseDown(const ZVPoint& point, u32 button, u8 modifiers) override;
};
