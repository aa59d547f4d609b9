// ZVDrawContext: everything the toolkit shows is drawn through this
// interface: origin and clipping, images and sub-images, rectangles, lines,
// polygons, one current font and text. Coordinates are integer pixels, origin
// top-left, y down; text is UTF-8 with an explicit byte length. Widgets get
// one in their draw handlers, on the user-interface thread only.
#pragma once

#include "QvTypes.h"
#include "ZVTypes.h"

class ZVImage;

class ZVDrawContext {
public:
    virtual ~ZVDrawContext() = default;

    virtual void SetOrigin(const ZVPoint& origin) = 0;
    virtual ZVPoint GetOrigin() const = 0;
    virtual void OffsetOrigin(const ZVPoint& delta) = 0;
    virtual void ResetOrigin() = 0;

    // Clips nest; PopClip undoes the last push.
    virtual void PushClipRect(const ZVRect& rect) = 0;
    virtual void PushClipRects(const ZVRect* rects, u32 count) = 0;
    virtual void PushExcludeClipRect(const ZVRect& rect) = 0;
    virtual void PopClip() = 0;

    // index picks a sub-image; alpha runs from 0 to 1.
    virtual void DrawImage(ZVImage* image, const ZVPoint& at, i32 index, float alpha) = 0;
    virtual void DrawImage(ZVImage* image, const ZVRect& into, i32 index, float alpha) = 0;
    virtual void DrawImageRotated(ZVImage* image, const ZVPoint& at, const ZVPoint& centre, float degrees,
                                  float alpha) = 0;

    virtual void SetPixel(const ZVPoint& at, const ZVColor& colour) = 0;
    virtual void FillRect(const ZVRect& rect, const ZVColor& colour) = 0;
    virtual void FrameRect(const ZVRect& rect, const ZVColor& colour, u32 lineWidth) = 0;
    virtual void Line(const ZVPoint& from, const ZVPoint& to, const ZVColor& colour, u32 lineWidth) = 0;
    virtual void Polygon(const ZVPoint* points, u32 count, const ZVColor& colour, u32 lineWidth) = 0;
    virtual void FillPolygon(const ZVPoint* points, u32 count, const ZVColor& colour) = 0;

    virtual void SetFont(const ZVFont& font, u32 size) = 0;
    // Draws text with its baseline starting at at.
    virtual void DrawText(const ZVPoint& at, const char* text, u32 length, const ZVColor& colour) = 0;
    virtual u32 GetTextAscent() const = 0;
    virtual u32 GetTextDescent() const = 0;
    virtual u32 GetTextWidth(const char* text, u32 length) = 0;

    // A new image of what was drawn (count 1, the caller's), or null.
    [[nodiscard]] virtual ZVImage* GetImage() = 0;
};
