/*
 * Centres by content sizes, then clamps each axis on its own, working in content coordinates and
 * converting back to the frame's corner at the end.
 */
#include "QvCentring.h"

namespace {

// The start of a span of length at start, moved into [low, low + room).
int KeepWithin(int start, int length, int low, int room)
{
    // The low edge is tested last so that it wins: length 500 in a room of 400 from 0 gives -100,
    // then 0.
    if (start + length > low + room)
        start = low + room - length;
    if (start < low)
        start = low;
    return start;
}

}  // namespace

QvScreenPoint QvCenterOnFloatingParent(const QvScreenRect& parentContent, int ownWidth, int ownHeight,
                                       QvScreenPoint contentOffset, const QvScreenRect& workArea)
{
    const int frameX = parentContent.x + (parentContent.width - ownWidth) / 2;
    const int frameY = parentContent.y + (parentContent.height - ownHeight) / 2;
    // With content 30 below the frame's top, a frame at y -10 has its content at 20 and is not
    // moved when the work area starts at 0.
    const int contentX = KeepWithin(frameX + contentOffset.x, ownWidth, workArea.x, workArea.width);
    const int contentY = KeepWithin(frameY + contentOffset.y, ownHeight, workArea.y, workArea.height);
    return {contentX - contentOffset.x, contentY - contentOffset.y};
}
