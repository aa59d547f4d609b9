// Takes a rectangle of a window port's bitmap as a new image: what
// CaptureImage of every port answers. User-interface thread.
#pragma once

#include "BitmapContext.h"
#include "ZVTypes.h"

class ZVImage;

// A new opaque image (count 1, the caller's) of the rectangle's pixels, or
// null when the rectangle is empty or reaches off the bitmap.
[[nodiscard]] ZVImage* ZVCaptureBitmapRect(const BitmapContext& bitmap, const ZVRect& rect);
