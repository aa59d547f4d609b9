// ZVMemoryDrawContextCG: an off-screen draw context of a given size, one
// BitmapContext with a ZVDrawContextCG attached to it, whose pixels can be
// taken as a ZVImage. Owned by its creator (ZVAcquireMemoryDrawContext and
// ZVReleaseMemoryDrawContext); user-interface thread.
#pragma once

#include "BitmapContext.h"
#include "ZVDrawContextCG.h"

// Each drawing override passes its arguments unchanged to inner, so origin, clips and font live
// there and this class keeps no second copy. Code written for the ZVDrawContext interface can
// therefore draw off screen unchanged.
class ZVMemoryDrawContextCG final : public ZVDrawContext {
public:
    explicit ZVMemoryDrawContextCG(const ZVSize& size);
    ~ZVMemoryDrawContextCG() override;
    // Not copyable: the constructor attaches inner to this object's own bitmap, and a member-wise
    // copy would leave two objects tied to one attachment.
    ZVMemoryDrawContextCG(const ZVMemoryDrawContextCG&) = delete;
    ZVMemoryDrawContextCG& operator=(const ZVMemoryDrawContextCG&) = delete;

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
        inner.DrawImage(image, at, index, alpha);
    }
    void DrawImage(ZVImage* image, const ZVRect& into, i32 index, float alpha) override
    {
        inner.DrawImage(image, into, index, alpha);
    }
    void DrawImageRotated(ZVImage* image, const ZVPoint& at, const ZVPoint& centre, float degrees, float alpha) override
    {
        inner.DrawImageRotated(image, at, centre, degrees, alpha);
    }
    void SetPixel(const ZVPoint& at, const ZVColor& colour) override { inner.SetPixel(at, colour); }
    void FillRect(const ZVRect& rect, const ZVColor& colour) override { inner.FillRect(rect, colour); }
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
        inner.DrawText(at, text, length, colour);
    }
    // No font is passed to the measuring calls; they depend on the state of inner, so call SetFont
    // before them.
    u32 GetTextAscent() const override { return inner.GetTextAscent(); }
    u32 GetTextDescent() const override { return inner.GetTextDescent(); }
    u32 GetTextWidth(const char* text, u32 length) override { return inner.GetTextWidth(text, length); }

    // A new image (count 1, the caller's) over a copy of the pixels as they
    // are; transparent when any alpha is below 255.
    [[nodiscard]] ZVImage* GetImage() override;

    // The reference points into this object and ends with it; later drawing shows in the same
    // bitmap.
    const BitmapContext& GetBitmap() const { return bitmap; }
    // Drawing through this reference reaches the same pixels, and changes to origin, clips or font
    // made here also affect the forwarding methods above.
    ZVDrawContextCG& GetInnerContext() { return inner; }

private:
    // Declared before inner, so it is built first and destroyed last; the context that inner is
    // attached to outlives the attachment.
    BitmapContext bitmap;
    ZVDrawContextCG inner;
};

// The caller owns the result and gives it back through ZVReleaseMemoryDrawContext, which deletes
// it. A negative width or height is taken as 0.
[[nodiscard]] ZVMemoryDrawContextCG* ZVAcquireMemoryDrawContext(const ZVSize& size);
void ZVReleaseMemoryDrawContext(ZVMemoryDrawContextCG* context);  // null ignored
