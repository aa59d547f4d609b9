// A draw context for the widget suites that passes every call on to a real
// context (so widths and pixels are Pango's and Cairo's) and records the
// texts, fills and images drawn, with the origin at the time. Ascent and
// descent can be pinned to chosen values. Test thread only.
#pragma once

#include "ZVDrawContext.h"

#include <optional>
#include <string>
#include <vector>

namespace zvtest {

// Wraps another draw context and notes selected calls before forwarding them. Origin, clip and
// font live only in the inner context; a record adds the inner origin to the coordinates given, so
// a test sees where a widget drew however deeply it is nested. Clipping is not applied to records,
// so a fill that is wholly clipped away still appears. Rotated images, frames, lines, polygons and
// single pixels are forwarded without a record. Each list keeps call order, but the order between
// a text and a fill is not kept.
class RecordingContext final : public ZVDrawContext {
public:
    struct Text {
        ZVPoint at;  // in the context's coordinates, origin included
        std::string text;
        ZVColor colour;
    };
    struct Fill {
        ZVRect rect;  // origin included
        ZVColor colour;
    };
    struct Image {
        // Stored as the bare pointer with no reference taken, so it serves to tell images apart
        // and must not be followed once the image is gone.
        ZVImage* image;
        ZVRect into;  // origin included; right and bottom equal left and top when unscaled
        i32 index;
        float alpha;
    };

    explicit RecordingContext(ZVDrawContext& inner) : inner(inner) {}

    // Changes only what the two metric getters answer; the inner context goes on drawing with its
    // own font metrics. Clear leaves the pins in place.
    void PinMetrics(u32 ascent, u32 descent)
    {
        pinnedAscent = ascent;
        pinnedDescent = descent;
    }
    void Clear()
    {
        texts.clear();
        fills.clear();
        images.clear();
    }

    std::vector<Text> texts;
    std::vector<Fill> fills;
    std::vector<Image> images;

    void SetOrigin(const ZVPoint& origin) override { inner.SetOrigin(origin); }
    ZVPoint GetOrigin() const override { return inner.GetOrigin(); }
    void OffsetOrigin(const ZVPoint& delta) override { inner.OffsetOrigin(delta); }
    void ResetOrigin() override { inner.ResetOrigin(); }
    void PushClipRect(const ZVRect& rect) override { inner.PushClipRect(rect); }
    void PushClipRects(const ZVRect* rects, u32 count) override { inner.PushClipRects(rects, count); }
    void PushExcludeClipRect(const ZVRect& rect) override { inner.PushExcludeClipRect(rect); }
    void PopClip() override { inner.PopClip(); }
    void DrawImage(ZVImage* image, const ZVPoint& at, i32 index, float alpha) override
    {
        const ZVPoint o = GetOrigin();
        // An unscaled draw has no target size, so the point fills both corners: at 5,6 under
        // origin 10,20 it records 15,26,15,26.
        images.push_back({image, {at.x + o.x, at.y + o.y, at.x + o.x, at.y + o.y}, index, alpha});
        inner.DrawImage(image, at, index, alpha);
    }
    void DrawImage(ZVImage* image, const ZVRect& into, i32 index, float alpha) override
    {
        images.push_back({image, Moved(into), index, alpha});
        inner.DrawImage(image, into, index, alpha);
    }
    void DrawImageRotated(ZVImage* image, const ZVPoint& at, const ZVPoint& centre, float degrees, float alpha) override
    {
        inner.DrawImageRotated(image, at, centre, degrees, alpha);
    }
    void SetPixel(const ZVPoint& at, const ZVColor& colour) override { inner.SetPixel(at, colour); }
    void FillRect(const ZVRect& rect, const ZVColor& colour) override
    {
        fills.push_back({Moved(rect), colour});
        inner.FillRect(rect, colour);
    }
    void FrameRect(const ZVRect& rect, const ZVColor& colour, u32 lineWidth) override
    {
        inner.FrameRect(rect, colour, lineWidth);
    }
    void Line(const ZVPoint& from, const ZVPoint& to, const ZVColor& colour, u32 lineWidth) override
    {
        inner.Line(from, to, colour, lineWidth);
    }
    void Polygon(const ZVPoint* points, u32 count, const ZVColor& colour, u32 lineWidth) override
    {
        inner.Polygon(points, count, colour, lineWidth);
    }
    void FillPolygon(const ZVPoint* points, u32 count, const ZVColor& colour) override
    {
        inner.FillPolygon(points, count, colour);
    }
    void SetFont(const ZVFont& font, u32 size) override { inner.SetFont(font, size); }
    void DrawText(const ZVPoint& at, const char* text, u32 length, const ZVColor& colour) override
    {
        const ZVPoint o = GetOrigin();
        // Copies length bytes, so the record outlives the caller's buffer and text needs no
        // closing NUL.
        texts.push_back({{at.x + o.x, at.y + o.y}, std::string(text, length), colour});
        inner.DrawText(at, text, length, colour);
    }
    // Tests whether a pin is present, not its value, so an ascent pinned to 0 is answered as 0.
    u32 GetTextAscent() const override { return pinnedAscent ? *pinnedAscent : inner.GetTextAscent(); }
    u32 GetTextDescent() const override { return pinnedDescent ? *pinnedDescent : inner.GetTextDescent(); }
    u32 GetTextWidth(const char* text, u32 length) override { return inner.GetTextWidth(text, length); }
    [[nodiscard]] ZVImage* GetImage() override { return inner.GetImage(); }

private:
    ZVRect Moved(const ZVRect& rect) const
    {
        // Shifts both corners alike, which keeps the size: 0,0,60,80 under origin 10,20 becomes
        // 10,20,70,100.
        const ZVPoint o = GetOrigin();
        return {rect.left + o.x, rect.top + o.y, rect.right + o.x, rect.bottom + o.y};
    }

    // Held by reference, so the real context must outlive this one.
    ZVDrawContext& inner;
    std::optional<u32> pinnedAscent;
    std::optional<u32> pinnedDescent;
};

}  // namespace zvtest
