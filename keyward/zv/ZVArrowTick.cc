/*
 * Draws a filled triangle as size + 1 parallel one-pixel lines, each one pixel shorter at both
 * ends than the line before it on the way to the tip.
 */
#include "ZVArrowTick.h"

#include "ZVDrawContext.h"

void ZVDrawArrowTick(ZVDrawContext* context, const ZVPoint& origin, ZVWidget::eOrientation orientation, i32 size,
                     const ZVColor& colour)
{
    context->OffsetOrigin(origin);
    // Pointing down with size 3, row 0 spans columns 0 to 6 and row 3 only column 3, the tip.
    for (i32 i = 0; i <= size; ++i) {
        switch (orientation) {
        case ZVWidget::kOrientDown: context->Line({i, i}, {2 * size - i, i}, colour, 1); break;
        case ZVWidget::kOrientUp: context->Line({i, size - i}, {2 * size - i, size - i}, colour, 1); break;
        case ZVWidget::kOrientRight: context->Line({i, i}, {i, 2 * size - i}, colour, 1); break;
        case ZVWidget::kOrientLeft: context->Line({size - i, i}, {size - i, 2 * size - i}, colour, 1); break;
        }
    }
    context->OffsetOrigin({-origin.x, -origin.y});
}
