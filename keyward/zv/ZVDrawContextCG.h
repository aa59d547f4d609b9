// ZVDrawContextCG: the draw context over any Cairo context it is attached to
// (a window's own, or a memory bitmap's). The origin lives here, never in
// Cairo's matrix: each operation saves, translates by the origin, draws and
// restores, and the clip stack is a stack of saved Cairo states holding only
// clips, so popping a clip never moves the origin. Text is one Pango layout
// per attachment. Detached, it draws nothing. User-interface thread only.
#pragma once

#include "ZVDrawContext.h"

#include <cairo.h>
#include <pango/pango.h>

#include <string>

// The text layout and the current font's style, owned by a draw context.
struct ZVFONTLAYOUT {
    PangoLayout* layout = nullptr;
    PangoFontDescription* style = nullptr;
};

class ZVDrawContextCG final : public ZVDrawContext {
public:
    ZVDrawContextCG() = default;
    ~ZVDrawContextCG() override;
    ZVDrawContextCG(const ZVDrawContextCG&) = delete;
    ZVDrawContextCG& operator=(const ZVDrawContextCG&) = delete;

    // Detaches, then draws into context (referenced) from its identity
    // matrix. The height of what it draws on is not needed here: Cairo's y
    // already grows downwards. A null context leaves this detached. The font
    // must be set again after each attach.
    void Attach(cairo_t* context, u32 surfaceHeight);
    // Gives back every clip pushed, restores the context and forgets the font.
    void Detach();

    void SetOrigin(const ZVPoint& origin) override;
    ZVPoint GetOrigin() const override { return origin; }
    void OffsetOrigin(const ZVPoint& delta) override;
    void ResetOrigin() override;

    void PushClipRect(const ZVRect& rect) override;
    void PushClipRects(const ZVRect* rects, u32 count) override;
    void PushExcludeClipRect(const ZVRect& rect) override;
    void PopClip() override;

    void DrawImage(ZVImage* image, const ZVPoint& at, i32 index, float alpha) override;
    void DrawImage(ZVImage* image, const ZVRect& into, i32 index, float alpha) override;
    void DrawImageRotated(ZVImage* image, const ZVPoint& at, const ZVPoint& centre, float degrees,
                          float alpha) override;

    // Writes straight into an attached 32-bit image surface at p, ignoring
    // the origin; a point off the surface does nothing.
    void SetPixel(const ZVPoint& at, const ZVColor& colour) override;
    void FillRect(const ZVRect& rect, const ZVColor& colour) override;
    void FrameRect(const ZVRect& rect, const ZVColor& colour, u32 lineWidth) override;
    void Line(const ZVPoint& from, const ZVPoint& to, const ZVColor& colour, u32 lineWidth) override;
    void Polygon(const ZVPoint* points, u32 count, const ZVColor& colour, u32 lineWidth) override;
    void FillPolygon(const ZVPoint* points, u32 count, const ZVColor& colour) override;

    void SetFont(const ZVFont& font, u32 size) override;
    void DrawText(const ZVPoint& at, const char* text, u32 length, const ZVColor& colour) override;
    u32 GetTextAscent() const override { return ascent; }
    u32 GetTextDescent() const override { return descent; }
    u32 GetTextWidth(const char* text, u32 length) override;

    // A window's context has no image of its own: null.
    [[nodiscard]] ZVImage* GetImage() override { return nullptr; }

    // For tests: how many font styles this context has built, and the current one.
    u32 StylesBuilt() const { return stylesBuilt; }
    const PangoFontDescription* CurrentStyle() const { return textLayout.style; }

private:
    struct CachedFont {
        std::string name;  // at most 127 bytes
        i32 family = 0;
        u32 style = 0;
        u32 size = 0;
        bool set = false;  // also when no face was found, so it is not sought again
    };
    struct ImagePart {
        i32 x, y, width, height;
    };
    class Operation;

    static ImagePart ChoosePart(const ZVImage& image, i32 index);
    void DrawPart(cairo_surface_t* surface, const ImagePart& part, const ZVPoint& at, float alpha);
    // Strokes the path through the points, each moved down by rowShift.
    void StrokePath(const ZVPoint* points, u32 count, bool closed, const ZVColor& colour, u32 lineWidth, i32 rowShift);
    // One-pixel runs along the path as the platform strokes it: a vertex
    // (x, y) lights the pixel at column x, row y - 1.
    void StrokePixelPath(const ZVPoint* points, u32 count, bool closed, const ZVColor& colour, i32 rowShift);
    void StrokeWidePath(const ZVPoint* points, u32 count, bool closed, const ZVColor& colour, u32 lineWidth,
                        i32 rowShift);
    bool SetLayoutText(const char* text, u32 length);
    void DropTextLayout();

    cairo_t* context = nullptr;
    ZVPoint origin;
    u32 clipDepth = 0;
    u32 ascent = 0;
    u32 descent = 0;
    ZVFONTLAYOUT textLayout;
    CachedFont cachedFont;
    std::string layoutText;  // what the layout holds, to skip setting it again
    u32 stylesBuilt = 0;
};
