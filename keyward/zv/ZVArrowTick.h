// ZVDrawArrowTick: the toolkit's small filled arrow, drawn line by line so it
// looks the same at every size. Used by the scroll buttons and the popup menu.
#pragma once

#include "ZVTypes.h"
#include "ZVWidget.h"

class ZVDrawContext;

// A triangle 2 x size + 1 pixels wide and size + 1 deep with its corner at
// origin, pointing the given way; other orientations draw nothing.
void ZVDrawArrowTick(ZVDrawContext* context, const ZVPoint& origin, ZVWidget::eOrientation orientation, i32 size,
                     const ZVColor& colour);
