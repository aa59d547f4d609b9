// Where a dialog goes when it is centred on a floating parent: its frame's
// top-left corner at the parent's content corner plus half the difference of
// the content sizes (halves rounded towards zero), then moved as little as
// needed to keep its content on the work area (top-left edges first when it
// cannot fit). A plain function of numbers, for any thread.
#pragma once

struct QvScreenRect {
    int x;
    int y;
    int width;
    int height;
};

struct QvScreenPoint {
    int x;
    int y;

    bool operator==(const QvScreenPoint&) const = default;
};

// ownWidth and ownHeight: the dialog's content size; contentOffset: where its
// content starts from its frame's corner (the frame's left edge and title
// bar). Returns the frame's top-left corner.
QvScreenPoint QvCenterOnFloatingParent(const QvScreenRect& parentContent, int ownWidth, int ownHeight,
                                       QvScreenPoint contentOffset, const QvScreenRect& workArea);
