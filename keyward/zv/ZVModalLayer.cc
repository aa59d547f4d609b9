/*
 * Passes 1 to the root's EndModal when any mouse button is pressed on it.
 */
#include "ZVModalLayer.h"

#include "ZVRootWidget.h"

ZVModalLayer::ZVModalLayer() : ZVPanelWidget(0, ZVRect{0, 0, 1, 1}, ZVColor{0, 0, 0, 0}, nullptr) {}

void ZVModalLayer::OnMouseDown(const ZVPoint&, u32, u8)
{
    if (ZVRootWidget* root = GetRootWidget())
        root->EndModal(1);
}
