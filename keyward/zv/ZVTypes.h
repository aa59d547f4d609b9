// The toolkit's value types: points, sizes and rectangles in integer pixels
// (origin top-left, y growing downwards), colours as bytes and font choices.
// Plain values, copied freely on any thread.
#pragma once

#include "QvTypes.h"

struct ZVPoint {
    i32 x = 0;
    i32 y = 0;

    bool operator==(const ZVPoint&) const = default;
};

struct ZVSize {
    i32 width = 0;
    i32 height = 0;
};

// {left, top, right, bottom}; width is right - left, height bottom - top.
struct ZVRect {
    i32 left = 0;
    i32 top = 0;
    i32 right = 0;
    i32 bottom = 0;

    i32 Width() const { return right - left; }
    i32 Height() const { return bottom - top; }

    // Becomes the common part of both rectangles. A result of zero width or
    // height stays as computed; rectangles that do not meet give all zeros.
    void IntersectWith(const ZVRect& other)
    {
        left = left > other.left ? left : other.left;
        top = top > other.top ? top : other.top;
        right = right < other.right ? right : other.right;
        bottom = bottom < other.bottom ? bottom : other.bottom;
        if (right < left || bottom < top)
            *this = ZVRect{};
    }
    // True when the rectangles share an area of positive width and height.
    bool Overlaps(const ZVRect& other) const
    {
        const i32 commonWidth = (right < other.right ? right : other.right) - (left > other.left ? left : other.left);
        const i32 commonHeight = (bottom < other.bottom ? bottom : other.bottom) - (top > other.top ? top : other.top);
        return commonWidth > 0 && commonHeight > 0;
    }
    bool operator==(const ZVRect&) const = default;
};

// Alpha 255 is opaque.
struct ZVColor {
    u8 red = 0;
    u8 green = 0;
    u8 blue = 0;
    u8 alpha = 255;
};

// A font choice: a name, a family that picks the substitute when the name is
// not installed, and style bits. The size travels beside it.
struct ZVFont {
    enum eFamily : i32 {
        kNoFamily = 0,
        kFixedSerif = 1,
        kFixedSansSerif = 2,
        kSerif = 3,
        kSansSerif = 4,
    };
    enum eStyle : u32 {
        kBold = 1,
        kItalic = 2,
    };
    static constexpr size_t kNameBytes = 128;  // 127 characters and the terminating NUL

    char name[kNameBytes] = {};
    i32 family = kNoFamily;
    u32 style = 0;
};
