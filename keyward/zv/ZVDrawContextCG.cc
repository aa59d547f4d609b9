/*
 * Draws the toolkit's shapes, images and text on a cairo context, with Pango laying out the text.
 * Attach takes a reference, saves the context's state and builds one text layout; Detach undoes
 * all of it. Between the two, most drawing runs inside an Operation, which applies the origin and
 * restores cairo's state afterwards, while clips are saved levels that stay open until PopClip.
 * Thin lines are built from whole pixels and wide ones are stroked by cairo. SetFont must have
 * found a font before text is drawn or measured.
 */
#include "ZVDrawContextCG.h"

#include "ZVFontLookup.h"
#include "ZVImage.h"

#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {

constexpr size_t kFontNameCut = 64;
constexpr size_t kCachedNameLength = 127;
constexpr i32 kExcludeExtent = 32767;
// Farther than any surface reaches, and well inside i64.
constexpr double kFarPixel = 1e15;

void SetColour(cairo_t* context, const ZVColor& colour)
{
    cairo_set_source_rgba(context, colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0, colour.alpha / 255.0);
}

const char* SubstituteFont(i32 family)
{
    switch (family) {
    case ZVFont::kFixedSerif: return "Courier";
    case ZVFont::kFixedSansSerif: return "Monaco";
    case ZVFont::kSerif: return "Times";
    default: return "Geneva";
    }
}

// strnlen stops at the limit, so a name that fills its array without a NUL is not read past the
// end.
std::string CutName(const char* name, size_t bytes)
{
    return std::string(name, strnlen(name, bytes));
}

// Two 32-bit coordinates can lie almost 2^32 apart, so twice a length times a step count can come
// near 2^65, more than i64 holds.
__extension__ typedef __int128 i128;

// A new path through the points (count > 0), each moved down by rowShift.
void AddPath(cairo_t* context, const ZVPoint* points, u32 count, bool closed, double rowShift)
{
    cairo_new_path(context);
    cairo_move_to(context, points[0].x, points[0].y + rowShift);
    for (u32 i = 1; i < count; ++i)
        cairo_line_to(context, points[i].x, points[i].y + rowShift);
    if (closed)
        cairo_close_path(context);
}

struct PixelPoint {
    i64 x, y;
};

// Pixels that can show under the context's clip, inclusive, with one to spare.
struct PixelBox {
    i64 left, top, right, bottom;

    static PixelBox OfClip(cairo_t* context)
    {
        double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        cairo_clip_extents(context, &x1, &y1, &x2, &y2);
        // Clamped before the cast, because converting a double outside the range of i64 is
        // undefined.
        const auto whole = [](double value) { return static_cast<i64>(std::clamp(value, -kFarPixel, kFarPixel)); };
        // Extents from 0 to 100 give -1 to 101. The spare pixels cost little, since cairo still
        // clips what is drawn.
        return {whole(std::floor(x1)) - 1, whole(std::floor(y1)) - 1, whole(std::ceil(x2)) + 1,
                whole(std::ceil(y2)) + 1};
    }
    bool Holds(i64 x, i64 y) const { return x >= left && x <= right && y >= top && y <= bottom; }
};

// Adds one rectangle per pixel of the segment (Bresenham), only for the steps
// whose pixels lie in box, so a far-off end costs no more than a near one.
void AddSegmentPixels(cairo_t* context, PixelPoint from, PixelPoint to, const PixelBox& box)
{
    // A straight run becomes a single rectangle, both ends included: x from 2 to 5 gives a width
    // of 4. A segment whose ends coincide also comes here and gives one pixel. Past this block dx
    // and dy are both above zero, which the divisions below need.
    if (from.y == to.y || from.x == to.x) {
        const i64 left = std::max(std::min(from.x, to.x), box.left);
        const i64 top = std::max(std::min(from.y, to.y), box.top);
        const i64 right = std::min(std::max(from.x, to.x), box.right);
        const i64 bottom = std::min(std::max(from.y, to.y), box.bottom);
        if (left <= right && top <= bottom)
            cairo_rectangle(context, left, top, right - left + 1, bottom - top + 1);
        return;
    }
    const i64 dx = std::abs(to.x - from.x);
    const i64 dy = std::abs(to.y - from.y);
    const i64 stepX = from.x < to.x ? 1 : -1;
    const i64 stepY = from.y < to.y ? 1 : -1;
    // Every step moves one pixel along the longer axis; keep the steps whose
    // position on that axis is inside the box.
    const bool alongX = dx >= dy;
    const i64 start = alongX ? from.x : from.y;
    const i64 step = alongX ? stepX : stepY;
    const i64 length = alongX ? dx : dy;
    const i64 low = alongX ? box.left : box.top;
    const i64 high = alongX ? box.right : box.bottom;
    // Going right from x = -10 with the box starting at -1, the first step kept is 9. The same
    // subtraction with its sides swapped serves a segment that runs left or up.
    const i64 first = std::max<i64>(0, step > 0 ? low - start : start - high);
    const i64 last = std::min(length, step > 0 ? high - start : start - low);
    // The segment misses the box entirely along its longer axis.
    if (first > last)
        return;
    // Where the stepping reaches after `first` steps, and its error term there.
    const i64 across = alongX ? static_cast<i64>((i128{2} * dy * first + dx) / (i128{2} * dx))
                              : static_cast<i64>((i128{2} * dx * first + dy) / (i128{2} * dy));
    const i64 stepsX = alongX ? first : across;
    const i64 stepsY = alongX ? across : first;
    // This is the error that stepping from the start would have reached, so a segment entered
    // midway marks the same pixels as a full walk. With dx 5, dy 2 and first 3, across is (12 + 5)
    // / 10 = 1 and the error 5 - 2 + 5 - 6 = 2; walking from 3 gives 1, 4, then 2.
    i64 error = static_cast<i64>(i128{dx} - dy + i128{dx} * stepsY - i128{dy} * stepsX);
    PixelPoint at{from.x + stepX * stepsX, from.y + stepY * stepsY};
    for (i64 done = first;; ++done) {
        // The range of steps bounds the longer axis only; the shorter one may still be outside the
        // box.
        if (box.Holds(at.x, at.y))
            cairo_rectangle(context, static_cast<double>(at.x), static_cast<double>(at.y), 1, 1);
        if (done == last)
            break;
        // Both tests need the error from the start of the step. With dx 5 and dy 2 the first value
        // is 6, so only x moves; recomputed after the subtraction it would be 2, and y would move
        // a step too early.
        const i64 twice = 2 * error;
        if (twice >= -dy) {
            error -= dy;
            at.x += stepX;
        }
        if (twice <= dx) {
            error += dx;
            at.y += stepY;
        }
    }
}

}  // namespace

// One drawing operation: the context's state saved and translated by the
// origin for its lifetime. Does nothing while detached.
class ZVDrawContextCG::Operation {
public:
    explicit Operation(ZVDrawContextCG& owner) : context(owner.context)
    {
        if (context == nullptr)
            return;
        // The saved state covers colour source, antialiasing, fill rule, line settings and clip as
        // well as the matrix, so a drawing method can change them freely without touching the next
        // one.
        cairo_save(context);
        cairo_translate(context, owner.origin.x, owner.origin.y);
    }
    ~Operation()
    {
        if (context != nullptr)
            cairo_restore(context);
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

    explicit operator bool() const { return context != nullptr; }

private:
    cairo_t* context;
};

ZVDrawContextCG::~ZVDrawContextCG()
{
    Detach();
}

void ZVDrawContextCG::Attach(cairo_t* newContext, u32)
{
    // Comes before the null test, so attaching null works as a detach that also resets the origin.
    Detach();
    origin = {};
    if (newContext == nullptr)
        return;
    context = cairo_reference(newContext);
    // This outermost level is the one Detach restores last; it gives the context back with the
    // matrix it came with.
    cairo_save(context);
    cairo_identity_matrix(context);
    textLayout.layout = pango_cairo_create_layout(context);
    // Line breaks in the text do not start new paragraphs, so a string stays one paragraph with
    // one baseline to place it by.
    pango_layout_set_single_paragraph_mode(textLayout.layout, TRUE);
    cairo_font_options_t* options = cairo_font_options_create();
    // Without hinting, glyph shapes and advances are not rounded to the pixel grid.
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(pango_layout_get_context(textLayout.layout), options);
    cairo_font_options_destroy(options);
    // The layout was made before these options were set and has to be told that its Pango context
    // changed.
    pango_layout_context_changed(textLayout.layout);
}

void ZVDrawContextCG::Detach()
{
    DropTextLayout();
    // If the old entry stayed, SetFont could take the next request for a repeat and leave the new
    // layout without a font.
    cachedFont = {};
    if (context == nullptr)
        return;
    // Saved levels nest, so clips still pushed must come off before the level that Attach saved.
    for (; clipDepth > 0; --clipDepth)
        cairo_restore(context);
    cairo_restore(context);
    cairo_destroy(context);
    context = nullptr;
}

void ZVDrawContextCG::DropTextLayout()
{
    if (textLayout.style != nullptr)
        pango_font_description_free(textLayout.style);
    if (textLayout.layout != nullptr)
        g_object_unref(textLayout.layout);
    textLayout = {};
    // SetLayoutText compares against this copy; left in place, it would keep the same text from
    // being set on the next layout.
    layoutText.clear();
}

void ZVDrawContextCG::SetOrigin(const ZVPoint& newOrigin)
{
    origin = newOrigin;
}

void ZVDrawContextCG::OffsetOrigin(const ZVPoint& delta)
{
    origin.x += delta.x;
    origin.y += delta.y;
}

void ZVDrawContextCG::ResetOrigin()
{
    origin = {};
}

void ZVDrawContextCG::PushClipRect(const ZVRect& rect)
{
    PushClipRects(&rect, 1);
}

void ZVDrawContextCG::PushClipRects(const ZVRect* rects, u32 count)
{
    if (context == nullptr)
        return;
    // Every push adds one level for its PopClip; no rectangles clip to nothing.
    if (rects == nullptr)
        count = 0;
    // An Operation would drop the clip again as soon as it ended, so the state is saved directly
    // and the origin added by hand. Moving the origin later does not move a clip already pushed.
    cairo_save(context);
    ++clipDepth;
    cairo_new_path(context);
    for (u32 i = 0; i < count; ++i)
        cairo_rectangle(context, origin.x + rects[i].left, origin.y + rects[i].top, rects[i].Width(),
                        rects[i].Height());
    cairo_clip(context);
}

void ZVDrawContextCG::PushExcludeClipRect(const ZVRect& rect)
{
    if (context == nullptr)
        return;
    cairo_save(context);
    ++clipDepth;
    cairo_new_path(context);
    // One more than Width and Height: a width of 10 excludes 11 columns, the same reach as
    // FillRect.
    cairo_rectangle(context, origin.x + rect.left, origin.y + rect.top, rect.Width() + 1, rect.Height() + 1);
    cairo_rectangle(context, origin.x, origin.y, kExcludeExtent, kExcludeExtent);
    // The excluded rectangle lies inside the large one and is covered twice, which even-odd counts
    // as outside, so the clip keeps everything but the hole.
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_clip(context);
    // The setting would otherwise last until PopClip, and overlapping rectangles in a nested
    // PushClipRects would cancel each other out.
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);
}

void ZVDrawContextCG::PopClip()
{
    // An extra pop is ignored; restoring anyway would use up the level that belongs to Attach.
    if (context == nullptr || clipDepth == 0)
        return;
    cairo_restore(context);
    --clipDepth;
}

ZVDrawContextCG::ImagePart ZVDrawContextCG::ChoosePart(const ZVImage& image, i32 index)
{
    const auto width = static_cast<i32>(image.GetWidth());
    const auto height = static_cast<i32>(image.GetHeight());
    const auto cellWidth = static_cast<i32>(image.GetIndexedImgWidth());
    const auto cellHeight = static_cast<i32>(image.GetIndexedImgHeight());
    // A grid finer than the picture has empty cells: the whole image is drawn.
    if (index < 0 || image.GetIndexedImageCount() < 2 || static_cast<u32>(index) >= image.GetIndexedImageCount() ||
        cellWidth == 0 || cellHeight == 0)
        return {0, 0, width, height};
    // Cells are counted left to right, then down. In an image 64 wide with cells of 16 by 16,
    // index 5 has 4 cells across and gives the cell at x 16, y 16.
    const i32 across = width / cellWidth;
    return {index % across * cellWidth, index / across * cellHeight, cellWidth, cellHeight};
}

void ZVDrawContextCG::DrawPart(cairo_surface_t* surface, const ImagePart& part, const ZVPoint& at, float alpha)
{
    Operation operation(*this);
    if (!operation)
        return;
    // The whole surface is shifted so that the part's corner lands on the target, and the clip
    // hides the rest. A part at x 16 drawn at x 100 puts the surface's left edge at 84.
    cairo_set_source_surface(context, surface, at.x - part.x, at.y - part.y);
    cairo_rectangle(context, at.x, at.y, part.width, part.height);
    cairo_clip(context);
    cairo_paint_with_alpha(context, alpha);
}

void ZVDrawContextCG::DrawImage(ZVImage* image, const ZVPoint& at, i32 index, float alpha)
{
    if (context == nullptr || image == nullptr || image->GetPlatformImage() == nullptr)
        return;
    DrawPart(image->GetPlatformImage(), ChoosePart(*image, index), at, alpha);
}

void ZVDrawContextCG::DrawImage(ZVImage* image, const ZVRect& into, i32 index, float alpha)
{
    if (context == nullptr || image == nullptr || image->GetPlatformImage() == nullptr)
        return;
    const ImagePart part = ChoosePart(*image, index);
    // Equal sizes need no scaling, so the pixels are copied one to one without a filter.
    if (part.width == into.Width() && part.height == into.Height()) {
        DrawPart(image->GetPlatformImage(), part, {into.left, into.top}, alpha);
        return;
    }
    // A zero scale would put the cairo context into an error state, which would stop later drawing
    // too.
    if (into.Width() <= 0 || into.Height() <= 0 || part.width <= 0 || part.height <= 0)
        return;
    Operation operation(*this);
    // A view of the cell alone, so that smoothing never reaches its neighbours.
    cairo_surface_t* cell =
        cairo_surface_create_for_rectangle(image->GetPlatformImage(), part.x, part.y, part.width, part.height);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(cell);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_GOOD);
    // Repeats the edge pixels outwards; otherwise smoothing would mix in transparency along the
    // border.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_translate(context, into.left, into.top);
    // From here on one unit is one pixel of the cell: a cell 16 wide drawn 32 wide scales by 2,
    // and the rectangle below is still given as 16.
    cairo_scale(context, static_cast<double>(into.Width()) / part.width,
                static_cast<double>(into.Height()) / part.height);
    cairo_rectangle(context, 0, 0, part.width, part.height);
    cairo_clip(context);
    cairo_set_source(context, pattern);
    cairo_paint_with_alpha(context, alpha);
    cairo_pattern_destroy(pattern);
    cairo_surface_destroy(cell);
}

void ZVDrawContextCG::DrawImageRotated(ZVImage* image, const ZVPoint& at, const ZVPoint& centre, float degrees,
                                       float alpha)
{
    if (image == nullptr || image->GetPlatformImage() == nullptr)
        return;
    Operation operation(*this);
    if (!operation)
        return;
    // Turns about the middle of pixel `centre`, which lands on pixel `at`;
    // counter-clockwise on screen, where y grows downwards.
    cairo_translate(context, at.x + 0.5, at.y + 0.5);
    // At 90 degrees the pixel to the right of the centre ends up directly above it.
    cairo_rotate(context, -degrees * std::numbers::pi / 180.0);
    cairo_set_source_surface(context, image->GetPlatformImage(), -centre.x - 0.5, -centre.y - 0.5);
    cairo_paint_with_alpha(context, alpha);
}

void ZVDrawContextCG::SetPixel(const ZVPoint& at, const ZVColor& colour)
{
    if (context == nullptr)
        return;
    // The pixel is written straight into the surface's memory, so this works only for image
    // surfaces with 32-bit pixels. The position counts in pixels of that surface, and anything
    // outside it is ignored.
    cairo_surface_t* target = cairo_get_target(context);
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_IMAGE)
        return;
    const cairo_format_t format = cairo_image_surface_get_format(target);
    if (format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24)
        return;
    if (at.x < 0 || at.y < 0 || at.x >= cairo_image_surface_get_width(target) ||
        at.y >= cairo_image_surface_get_height(target))
        return;
    // Cairo must finish pending drawing before its memory is touched, and must be told afterwards
    // which pixel changed.
    cairo_surface_flush(target);
    unsigned char* data = cairo_image_surface_get_data(target);
    auto* pixel = reinterpret_cast<u32*>(data + static_cast<size_t>(at.y) * cairo_image_surface_get_stride(target) +
                                         static_cast<size_t>(at.x) * 4);
    // The top byte of the old value is carried over, so only red, green and blue are blended.
    const u32 old = *pixel;
    const u32 alpha = colour.alpha;
    // A value of 200 over 100 at alpha 128 gives (25600 + 12700) / 255 = 150; alpha 255 gives the
    // new value exactly and 0 the old one.
    const auto blend = [alpha](u32 value, u32 oldValue) { return (value * alpha + oldValue * (255 - alpha)) / 255; };
    const u32 red = blend(colour.red, old >> 16 & 0xFF);
    const u32 green = blend(colour.green, old >> 8 & 0xFF);
    const u32 blue = blend(colour.blue, old & 0xFF);
    *pixel = (old & 0xFF000000u) | red << 16 | green << 8 | blue;
    cairo_surface_mark_dirty_rectangle(target, at.x, at.y, 1, 1);
}

void ZVDrawContextCG::FillRect(const ZVRect& rect, const ZVColor& colour)
{
    Operation operation(*this);
    if (!operation)
        return;
    SetColour(context, colour);
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    // The added 1 takes in the right column and bottom row, so a rectangle of zero width and
    // height still fills one pixel.
    cairo_rectangle(context, rect.left, rect.top, rect.Width() + 1, rect.Height() + 1);
    cairo_fill(context);
}

void ZVDrawContextCG::FrameRect(const ZVRect& rect, const ZVColor& colour, u32 lineWidth)
{
    const ZVPoint corners[] = {
        {rect.left, rect.top}, {rect.right, rect.top}, {rect.right, rect.bottom}, {rect.left, rect.bottom}};
    // The row shift of 1 cancels the one-row lift in StrokePixelPath, so a thin frame marks
    // exactly its corner rows and columns, right and bottom included.
    StrokePath(corners, 4, true, colour, lineWidth, 1);
}

void ZVDrawContextCG::Line(const ZVPoint& from, const ZVPoint& to, const ZVColor& colour, u32 lineWidth)
{
    const ZVPoint ends[] = {from, to};
    StrokePath(ends, 2, false, colour, lineWidth, 1);
}

void ZVDrawContextCG::Polygon(const ZVPoint* points, u32 count, const ZVColor& colour, u32 lineWidth)
{
    // With no row shift, a thin outline through y = 5 marks row 4, where Line would mark row 5.
    StrokePath(points, count, true, colour, lineWidth, 0);
}

void ZVDrawContextCG::StrokePath(const ZVPoint* points, u32 count, bool closed, const ZVColor& colour, u32 lineWidth,
                                 i32 rowShift)
{
    // Width 0 is drawn like width 1.
    if (lineWidth <= 1)
        StrokePixelPath(points, count, closed, colour, rowShift);
    else
        StrokeWidePath(points, count, closed, colour, lineWidth, rowShift);
}

void ZVDrawContextCG::StrokePixelPath(const ZVPoint* points, u32 count, bool closed, const ZVColor& colour,
                                      i32 rowShift)
{
    if (points == nullptr || count == 0)
        return;
    Operation operation(*this);
    if (!operation)
        return;
    // A vertex at row y marks the pixel in the row above it.
    const auto pixel = [rowShift](const ZVPoint& vertex) { return PixelPoint{vertex.x, i64{vertex.y} + rowShift - 1}; };
    // Must follow the Operation, whose translation puts the clip's extents in the same coordinates
    // as the points.
    const PixelBox box = PixelBox::OfClip(context);
    cairo_new_path(context);
    if (count == 1)
        AddSegmentPixels(context, pixel(points[0]), pixel(points[0]), box);
    for (u32 i = 0; i + 1 < count; ++i)
        AddSegmentPixels(context, pixel(points[i]), pixel(points[i + 1]), box);
    // With two points the closing segment would only retrace the first.
    if (closed && count > 2)
        AddSegmentPixels(context, pixel(points[count - 1]), pixel(points[0]), box);
    SetColour(context, colour);
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    // Neighbouring segments both add the pixel of their shared vertex. Winding fills it once,
    // where even-odd would leave a hole, and the single fill keeps a translucent colour even where
    // segments cross.
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);
    cairo_fill(context);
}

void ZVDrawContextCG::StrokeWidePath(const ZVPoint* points, u32 count, bool closed, const ZVColor& colour,
                                     u32 lineWidth, i32 rowShift)
{
    if (points == nullptr || count == 0)
        return;
    Operation operation(*this);
    if (!operation)
        return;
    AddPath(context, points, count, closed, rowShift);
    SetColour(context, colour);
    cairo_set_antialias(context, CAIRO_ANTIALIAS_NONE);
    // Square caps extend an open line by half its width at each end: width 4 from x 10 to 20
    // covers 8 to 22.
    cairo_set_line_cap(context, CAIRO_LINE_CAP_SQUARE);
    cairo_set_line_width(context, lineWidth);
    cairo_stroke(context);
}

void ZVDrawContextCG::FillPolygon(const ZVPoint* points, u32 count, const ZVColor& colour)
{
    if (points == nullptr || count == 0)
        return;
    Operation operation(*this);
    if (!operation)
        return;
    AddPath(context, points, count, true, 0);
    SetColour(context, colour);
    // Parts that overlap in the same direction stay filled. Antialiasing is not switched off here,
    // unlike in FillRect and the strokes.
    cairo_set_fill_rule(context, CAIRO_FILL_RULE_WINDING);
    cairo_fill(context);
}

void ZVDrawContextCG::SetFont(const ZVFont& font, u32 size)
{
    if (context == nullptr)
        return;
    const std::string name = CutName(font.name, sizeof font.name);
    // Repeating the current font costs only this comparison; the lookup and metrics below are
    // skipped.
    if (cachedFont.set && CutName(name.c_str(), kCachedNameLength) == cachedFont.name &&
        font.family == cachedFont.family && font.style == cachedFont.style && size == cachedFont.size)
        return;

    std::string first = CutName(name.c_str(), kFontNameCut);
    if (font.style & ZVFont::kBold)
        first += " Bold";
    const bool italic = (font.style & ZVFont::kItalic) != 0;
    // Built before the italic suffix is added. A bold italic Times is tried as "Times Bold
    // Italic", then "Times Bold Oblique", and last as the substitute for its family, which carries
    // no style words.
    const std::string second = first + " Oblique";
    if (italic)
        first += " Italic";

    PangoFontDescription* description = ZVFindPlatformFont(first.c_str());
    if (description == nullptr && italic)
        description = ZVFindPlatformFont(second.c_str());
    if (description == nullptr)
        description = ZVFindPlatformFont(SubstituteFont(font.family));

    // If no font or no metrics are found, both stay 0 rather than keeping the previous font's
    // values.
    ascent = descent = 0;
    if (description != nullptr) {
        // An absolute size is in device units times PANGO_SCALE, which is 1024, so 12 becomes
        // 12288. The cap keeps large sizes within Pango's int range.
        pango_font_description_set_absolute_size(description,
                                                 std::min<double>(static_cast<double>(size) * PANGO_SCALE, INT32_MAX));
        // The chosen font's own metrics: the context's would blend in every
        // fallback font the locale's sample text needs.
        PangoFont* face = pango_context_load_font(pango_layout_get_context(textLayout.layout), description);
        PangoFontMetrics* metrics = face != nullptr ? pango_font_get_metrics(face, nullptr) : nullptr;
        if (face != nullptr)
            g_object_unref(face);
        if (metrics != nullptr) {
            const double fontAscent = static_cast<double>(pango_font_metrics_get_ascent(metrics)) / PANGO_SCALE;
            const double fontDescent = static_cast<double>(pango_font_metrics_get_descent(metrics)) / PANGO_SCALE;
            // Adding 0.5 before the cast rounds to the nearest pixel: 11.6 becomes 12.
            ascent = static_cast<u32>(std::max(0.0, fontAscent + 0.5));
            descent = static_cast<u32>(std::max(0.0, fontDescent + 0.5));
            pango_font_metrics_unref(metrics);
        }
    }
    if (textLayout.style != nullptr)
        pango_font_description_free(textLayout.style);
    textLayout.style = description;
    // The layout copies the description; ours is kept to be freed later and to tell SetLayoutText
    // that a font is set.
    pango_layout_set_font_description(textLayout.layout, description);
    ++stylesBuilt;
    // Stored even when no font was found, so the same failing request is not looked up again.
    cachedFont = {CutName(name.c_str(), kCachedNameLength), font.family, font.style, size, true};
}

bool ZVDrawContextCG::SetLayoutText(const char* text, u32 length)
{
    // Text that is not valid UTF-8 is refused whole, and so is text with a NUL inside the given
    // length.
    if (context == nullptr || textLayout.style == nullptr || text == nullptr || length == 0 ||
        !g_utf8_validate(text, length, nullptr))
        return false;
    // Measuring a string and then drawing it lays it out once. A font change needs no reset here,
    // as the layout keeps its text and applies the new font to it.
    if (layoutText.size() != length || std::memcmp(layoutText.data(), text, length) != 0) {
        layoutText.assign(text, length);
        pango_layout_set_text(textLayout.layout, text, static_cast<int>(length));
    }
    return true;
}

void ZVDrawContextCG::DrawText(const ZVPoint& at, const char* text, u32 length, const ZVColor& colour)
{
    // Pango takes the length as an int, so longer text is turned away before SetLayoutText casts
    // it.
    if (length > INT_MAX || !SetLayoutText(text, length))
        return;
    // Needs no test of its own, because SetLayoutText has already failed if no context is
    // attached.
    Operation operation(*this);
    SetColour(context, colour);
    const double baseline = static_cast<double>(pango_layout_get_baseline(textLayout.layout)) / PANGO_SCALE;
    // Pango places a layout by its top edge, so the baseline's depth is taken off: with a baseline
    // at 11.5 and y 40, the layout starts at 28.5.
    cairo_move_to(context, at.x, at.y - baseline);
    pango_cairo_show_layout(context, textLayout.layout);
}

u32 ZVDrawContextCG::GetTextWidth(const char* text, u32 length)
{
    if (length > INT_MAX || !SetLayoutText(text, length))
        return 0;
    PangoRectangle ink{};
    pango_layout_get_pixel_extents(textLayout.layout, &ink, nullptr);
    if (ink.width <= 0)
        return 0;
    // Measures from the start of the text to the right edge of its ink, plus one: ink at 1 with
    // width 20 gives 22. Trailing spaces add nothing, and text without ink has width 0.
    return static_cast<u32>(std::max(0, ink.x + ink.width)) + 1;
}
