// Drawing on memory contexts, pixel by pixel: fills and clips, the origin,
// frames, lines and polygons, single pixels, images with their sub-images,
// scaling, rotation and alpha, and what a memory context hands out.
#include "ZVDrawContextCG.h"
#include "ZVImage.h"
#include "ZVMemoryDrawContextCG.h"

#include "support/ZVTestImages.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using zvtest::Argb;
using Pixel = std::pair<int, int>;  // column, row
using PixelSet = std::set<Pixel>;

constexpr ZVColor kRed{255, 0, 0, 255};
constexpr ZVColor kBlue{0, 0, 255, 255};
// A new memory context starts with all four channels 0, so any opaque drawing, black included,
// differs from this value.
constexpr Argb kUntouched{0, 0, 0, 0};

// The context was acquired, not created with new, so it has to go back through the matching
// release function instead of delete.
struct ContextRelease {
    void operator()(ZVMemoryDrawContextCG* context) const { ZVReleaseMemoryDrawContext(context); }
};
// Images are given up with Release. unique_ptr does not call its deleter for null, so no check is
// needed here.
struct ImageRelease {
    void operator()(ZVImage* image) const { image->Release(); }
};
using ImageHold = std::unique_ptr<ZVImage, ImageRelease>;

// A memory context with its pixels read back after drawing.
class Canvas {
public:
    // The braces read the constructor's parameters, which hide the members of the same name, so
    // the order in which the members are set up does not matter for the size.
    Canvas(int width, int height) : width(width), height(height), context(ZVAcquireMemoryDrawContext({width, height}))
    {
    }

    ZVMemoryDrawContextCG& operator*() { return *context; }
    ZVMemoryDrawContextCG* operator->() { return context.get(); }

    // Each call copies the whole bitmap and frees the copy again, so the colour is current even
    // when drawing goes on between two calls. Coordinates are the surface's own and ignore the
    // context's origin.
    Argb At(int x, int y) const
    {
        u8* pixels = nullptr;
        context->GetBitmap().GetImageBits(&pixels);
        const Argb pixel = zvtest::PixelAt(pixels, static_cast<u32>(width), x, y);
        delete[] pixels;
        return pixel;
    }

    // Every pixel that is no longer untouched.
    PixelSet Touched() const
    {
        u8* pixels = nullptr;
        context->GetBitmap().GetImageBits(&pixels);
        PixelSet touched;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // All four channels are compared, so a pixel that got a colour but kept alpha 0
                // still counts as touched. The SetPixel case below relies on that.
                if (!(zvtest::PixelAt(pixels, static_cast<u32>(width), x, y) == kUntouched))
                    touched.insert({x, y});
            }
        }
        delete[] pixels;
        return touched;
    }

    const int width;
    const int height;

private:
    std::unique_ptr<ZVMemoryDrawContextCG, ContextRelease> context;
};

// Both ends are included: Box(0, 0, 9, 9) has 100 pixels and Box(3, 2, 3, 9) is one column of
// eight. A right end before the left, or a bottom above the top, gives an empty set.
PixelSet Box(int left, int top, int right, int bottom)
{
    PixelSet box;
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            box.insert({x, y});
    return box;
}

PixelSet Outline(int left, int top, int right, int bottom)
{
    PixelSet outline = Box(left, top, right, bottom);
    // The inside is one pixel smaller on each side. For a box one or two pixels wide or high it is
    // empty, and the whole box remains as its own outline.
    for (const Pixel& inner : Box(left + 1, top + 1, right - 1, bottom - 1))
        outline.erase(inner);
    return outline;
}

// The first set is taken by value, so the erasing works on a copy and the caller's set stays as it
// was.
PixelSet Minus(PixelSet all, const PixelSet& gone)
{
    for (const Pixel& pixel : gone)
        all.erase(pixel);
    return all;
}

// --- Shapes, clips and the origin -------------------------------------------------------------------

struct ShapeCase {
    const char* name;
    std::function<void(ZVDrawContext&)> draw;
    PixelSet expected;  // on a 40 x 40 canvas
};

// GoogleTest finds this function by argument-dependent lookup and prints the case's name instead
// of the raw bytes of the struct. It must stay in the same namespace as ShapeCase for that.
void PrintTo(const ShapeCase& shapeCase, std::ostream* out)
{
    *out << shapeCase.name;
}

class ZVDrawShapesTest : public testing::TestWithParam<ShapeCase> {};

TEST_P(ZVDrawShapesTest, TouchesExactlyTheExpectedPixels)
{
    Canvas canvas(40, 40);
    GetParam().draw(*canvas);
    EXPECT_EQ(canvas.Touched(), GetParam().expected);
}

// A fill includes its right column and bottom row, so 39, not 40, is the far corner that covers
// the whole canvas.
const ZVRect kAll{0, 0, 39, 39};

INSTANTIATE_TEST_SUITE_P(Cases, ZVDrawShapesTest,
                         testing::Values(ShapeCase{"FillIncludesRightColumnAndBottomRow",
                                                   [](ZVDrawContext& c) {
                                                       // Corner 9 is painted too, which makes 10 x 10
                                                       // pixels. The clip cases below treat the same
                                                       // numbers differently.
                                                       c.FillRect({0, 0, 9, 9}, kRed);
                                                   },
                                                   Box(0, 0, 9, 9)},
                                         ShapeCase{"ClipOfTheSameRectangleLetsNineByNineThrough",
                                                   [](ZVDrawContext& c) {
                                                       // A clip leaves out its right column and bottom row,
                                                       // so the rectangle that fills 100 pixels lets only
                                                       // 81 through.
                                                       c.PushClipRect({0, 0, 9, 9});
                                                       c.FillRect(kAll, kRed);
                                                   },
                                                   Box(0, 0, 8, 8)},
                                         ShapeCase{"ClipsNest",
                                                   [](ZVDrawContext& c) {
                                                       c.PushClipRect({0, 0, 20, 20});
                                                       // Clips intersect: columns 0 to 19 from the first
                                                       // and 10 to 29 from the second leave 10 to 19, and
                                                       // the rows likewise.
                                                       c.PushClipRect({10, 10, 30, 30});
                                                       c.FillRect(kAll, kRed);
                                                   },
                                                   Box(10, 10, 19, 19)},
                                         ShapeCase{"ClipRectsUnite",
                                                   [](ZVDrawContext& c) {
                                                       const ZVRect rects[] = {{0, 0, 2, 2}, {5, 5, 7, 7}};
                                                       // Rectangles pushed in one call are joined, whereas
                                                       // two separate pushes would intersect and leave
                                                       // nothing here. Each one lets 2 x 2 pixels through.
                                                       c.PushClipRects(rects, 2);
                                                       c.FillRect(kAll, kRed);
                                                   },
                                                   [] {
                                                       PixelSet both = Box(0, 0, 1, 1);
                                                       both.merge(Box(5, 5, 6, 6));
                                                       return both;
                                                   }()},
                                         ShapeCase{"ClipRectsWithoutAnArrayClipToNothingAndPopAlone",
                                                   [](ZVDrawContext& c) {
                                                       c.PushClipRect({0, 0, 5, 5});
                                                       // The call still puts one entry on the clip stack,
                                                       // an empty one that blocks the fill after it.
                                                       // Callers can therefore pair each push with one pop,
                                                       // whatever the array was.
                                                       c.PushClipRects(nullptr, 3);
                                                       c.FillRect(kAll, kRed);
                                                       c.PopClip();
                                                       // The pop took away only the empty clip. The first
                                                       // one still holds and cuts the fill from 3 to 9 down
                                                       // to 3 and 4.
                                                       c.FillRect({3, 3, 9, 9}, kRed);
                                                   },
                                                   Box(3, 3, 4, 4)},
                                         ShapeCase{"ExcludeClipKeepsItsRightColumnAndBottomRow",
                                                   [](ZVDrawContext& c) {
                                                       // An excluded rectangle counts like a fill, not like
                                                       // a clip: the hole reaches through column 9 and row
                                                       // 9 and has 25 pixels.
                                                       c.PushExcludeClipRect({5, 5, 9, 9});
                                                       c.FillRect(kAll, kRed);
                                                   },
                                                   Minus(Box(0, 0, 39, 39), Box(5, 5, 9, 9))},
                                         ShapeCase{"PopClipRestoresFullDrawing",
                                                   [](ZVDrawContext& c) {
                                                       c.PushExcludeClipRect({5, 5, 9, 9});
                                                       c.PopClip();
                                                       // A pop on an empty stack must be harmless, and the
                                                       // fill after it must still reach the whole surface.
                                                       c.PopClip();  // one too many: nothing to give back
                                                       c.FillRect(kAll, kRed);
                                                   },
                                                   Box(0, 0, 39, 39)},
                                         ShapeCase{"OriginMovesAFillOfOnePixel",
                                                   [](ZVDrawContext& c) {
                                                       c.SetOrigin({10, 20});
                                                       // A rectangle whose corners coincide is one pixel,
                                                       // not an empty area, because the far corner is
                                                       // included.
                                                       c.FillRect({0, 0, 0, 0}, kRed);
                                                   },
                                                   PixelSet{{10, 20}}},
                                         ShapeCase{"OffsetOriginAddsAndResetOriginForgets",
                                                   [](ZVDrawContext& c) {
                                                       c.SetOrigin({10, 20});
                                                       // The offset is added to the current origin: 10 + 1
                                                       // and 20 + 2 give the pixel at 11,22. After the
                                                       // reset the same rectangle lands at 0,0, so neither
                                                       // value is remembered.
                                                       c.OffsetOrigin({1, 2});
                                                       c.FillRect({0, 0, 0, 0}, kRed);
                                                       c.ResetOrigin();
                                                       c.FillRect({0, 0, 0, 0}, kRed);
                                                   },
                                                   PixelSet{{11, 22}, {0, 0}}},
                                         ShapeCase{"ClipTakesTheOriginWhenPushedAndPopClipNeverMovesIt",
                                                   [](ZVDrawContext& c) {
                                                       c.SetOrigin({10, 10});
                                                       c.PushClipRect({0, 0, 5, 5});
                                                       // The pop must undo the clip alone. If it also
                                                       // brought back an older origin, the fill would land
                                                       // at 0,0 instead of 10,10.
                                                       c.PopClip();
                                                       c.FillRect({0, 0, 1, 1}, kRed);
                                                   },
                                                   Box(10, 10, 11, 11)},
                                         ShapeCase{"SetPixelIgnoresTheOrigin",
                                                   [](ZVDrawContext& c) {
                                                       c.SetOrigin({10, 20});
                                                       // Moved by the origin, this fill begins at 10,20 and
                                                       // is cut off at the canvas edge, so pixel 0,0 is
                                                       // still untouched when SetPixel writes there.
                                                       c.FillRect(kAll, kRed);
                                                       c.SetPixel({0, 0}, kBlue);  // writes colour, keeps alpha 0
                                                   },
                                                   [] {
                                                       PixelSet filled = Box(10, 20, 39, 39);
                                                       filled.insert({0, 0});
                                                       return filled;
                                                   }()},
                                         ShapeCase{"SetPixelOffTheSurfaceDoesNothing",
                                                   [](ZVDrawContext& c) {
                                                       c.SetPixel({-1, 0}, kBlue);
                                                       c.SetPixel({40, 0}, kBlue);
                                                       c.SetPixel({0, 40}, kBlue);
                                                       // The position has to be checked before an address
                                                       // is worked out from it: four bytes times 1 << 30 is
                                                       // 2 to the power of 32, which wraps to 0 in 32 bits
                                                       // and would look like a valid place.
                                                       c.SetPixel({1 << 30, 1 << 30}, kBlue);
                                                   },
                                                   PixelSet{}},
                                         ShapeCase{"FrameOfWidthOneIsTheFillsOutline",
                                                   [](ZVDrawContext& c) {
                                                       // The frame lies on the rectangle's outermost
                                                       // pixels, columns 2 and 9 and rows 3 and 12, so it
                                                       // covers exactly the rim of a fill with the same
                                                       // numbers.
                                                       c.FrameRect({2, 3, 9, 12}, kRed, 1);
                                                   },
                                                   Outline(2, 3, 9, 12)},
                                         ShapeCase{"FrameTakesTheOrigin",
                                                   [](ZVDrawContext& c) {
                                                       c.SetOrigin({5, 5});
                                                       c.FrameRect({0, 0, 3, 3}, kRed, 1);
                                                   },
                                                   Outline(5, 5, 8, 8)},
                                         ShapeCase{"HorizontalLineIncludesBothEnds",
                                                   [](ZVDrawContext& c) {
                                                       c.Line({1, 4}, {8, 4}, kRed, 1);
                                                   },
                                                   Box(1, 4, 8, 4)},
                                         ShapeCase{"VerticalLineIncludesBothEnds",
                                                   [](ZVDrawContext& c) {
                                                       // The line runs upwards, from row 9 to row 2. Both
                                                       // ends must be lit whichever one comes first.
                                                       c.Line({3, 9}, {3, 2}, kRed, 1);
                                                   },
                                                   Box(3, 2, 3, 9)},
                                         ShapeCase{"DiagonalLine",
                                                   [](ZVDrawContext& c) {
                                                       c.Line({0, 0}, {4, 4}, kRed, 1);
                                                   },
                                                   PixelSet{{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
                                         ShapeCase{"AFarEndStepsLikeTheSameSlopeNearBy",
                                                   [](ZVDrawContext& c) {
                                                       // Both coordinates fit in 32 bits, but twice the
                                                       // larger one does not, so stepping along the line
                                                       // needs wider arithmetic. Only the first 40 columns
                                                       // are on the canvas.
                                                       c.Line({0, 0}, {2000000000, 1000000000}, kRed, 1);
                                                   },
                                                   [] {
                                                       PixelSet halfSlope;
                                                       // The slope is one half and halves round up: column
                                                       // 1 is on row 1, column 2 also on row 1, column 3 on
                                                       // row 2.
                                                       for (int x = 0; x < 40; ++x)
                                                           halfSlope.insert({x, (x + 1) / 2});
                                                       return halfSlope;
                                                   }()},
                                         ShapeCase{"LinesReachTheCoordinateLimits",
                                                   [](ZVDrawContext& c) {
                                                       constexpr i32 kMin = INT32_MIN;
                                                       constexpr i32 kMax = INT32_MAX;
                                                       // From the lowest to the highest coordinate is a
                                                       // distance of 2 to the power of 32 less 1, too much
                                                       // for a signed 32-bit difference. The part on the
                                                       // canvas is still the exact diagonal.
                                                       c.Line({kMin, kMin}, {kMax, kMax}, kRed, 1);
                                                       c.Line({5, kMax}, {5, 0}, kRed, 1);
                                                       // The points lie in one column, and the side that
                                                       // closes the polygon runs back to the lowest
                                                       // coordinate. Its visible part ends on row 9, one
                                                       // above the vertex at 10.
                                                       const ZVPoint points[] = {{30, kMin}, {30, 10}, {30, 5}};
                                                       c.Polygon(points, 3, kRed, 1);
                                                   },
                                                   [] {
                                                       PixelSet lines = Box(5, 0, 5, 39);
                                                       lines.merge(Box(30, 0, 30, 9));
                                                       // The diagonal crosses the column at 5,5. A set
                                                       // holds that pixel once, so the overlap needs no
                                                       // special care.
                                                       for (int k = 0; k < 40; ++k)
                                                           lines.insert({k, k});
                                                       return lines;
                                                   }()},
                                         ShapeCase{"PolygonLightsTheRowAboveEachVertex",
                                                   [](ZVDrawContext& c) {
                                                       // Rows 3 and 7 of the vertices appear as rows 2 and
                                                       // 6, while columns 2 and 6 stay in place. Line does
                                                       // not shift its rows this way. The last point is
                                                       // joined to the first without being repeated.
                                                       const ZVPoint points[] = {{2, 3}, {6, 3}, {6, 7}, {2, 7}};
                                                       c.Polygon(points, 4, kRed, 1);
                                                   },
                                                   Outline(2, 2, 6, 6)},
                                         ShapeCase{"EmptyPolygonsDrawNothing",
                                                   [](ZVDrawContext& c) {
                                                       // A count of 0 is enough to draw nothing, with or
                                                       // without an array, so the first point must not be
                                                       // read before the count is checked.
                                                       c.Polygon(nullptr, 0, kRed, 1);
                                                       c.FillPolygon(nullptr, 0, kRed);
                                                       const ZVPoint one[] = {{1, 1}};
                                                       c.FillPolygon(one, 0, kRed);
                                                   },
                                                   PixelSet{}},
                                         ShapeCase{
                                             "FillPolygonCoversTheInside",
                                             [](ZVDrawContext& c) {
                                                 // The filled area stops short of the far corner: 10
                                                 // to 20 gives columns and rows 10 to 19. Unlike the
                                                 // polygon's outline, it is not moved up by a row.
                                                 const ZVPoint points[] = {{10, 10}, {20, 10}, {20, 20}, {10, 20}};
                                                 c.FillPolygon(points, 4, kRed);
                                             },
                                             Box(10, 10, 19, 19)}),
                         [](const testing::TestParamInfo<ShapeCase>& info) { return std::string(info.param.name); });

TEST(ZVDrawTest, WideLinesCoverTheirWidthWithSquareEnds)
{
    Canvas canvas(40, 40);
    // Centred on the vertex row 11, three rows wide, the ends carried on by half the width.
    canvas->Line({5, 10}, {30, 10}, kRed, 3);
    // Half the width, 1.5, stretches columns 5 to 30 into 3.5 to 31.5, which comes out as pixels 3
    // to 30. The caps make the line longer than its two end points say.
    EXPECT_EQ(canvas.Touched(), Box(3, 9, 30, 11));
}

TEST(ZVDrawTest, WideFramesCoverTheirWidthOnEachSide)
{
    Canvas canvas(40, 40);
    canvas->FrameRect({10, 10, 20, 20}, kRed, 4);
    // Each side is four pixels thick: columns 8 to 11 on the left and 18 to 21 on the right, rows
    // 9 to 12 at the top and 19 to 22 at the bottom. The hole between them is 6 x 6 pixels.
    EXPECT_EQ(canvas.Touched(), Minus(Box(8, 9, 21, 22), Box(12, 13, 17, 18)));
}

// This suite loads no font file, so the Mac names and their substitutes may
// find no face; the choice is still remembered and not sought again.
TEST(ZVDrawTest, AFontThatFindsNoFaceIsLookedUpOnce)
{
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cairo = cairo_create(surface);
    ZVDrawContextCG context;
    context.Attach(cairo, 8);
    const ZVFont unknown = zvtest::Font("No Such Face", 9999, 0);
    context.SetFont(unknown, 12);
    context.SetFont(unknown, 12);
    // The count stays at 1 after the second call with the same font and size, so a failed lookup
    // is cached just like a successful one.
    EXPECT_EQ(context.StylesBuilt(), 1u);
    // The context outlives the Cairo objects until the end of the test, so it has to let go of
    // them before they are destroyed.
    context.Detach();
    cairo_destroy(cairo);
    cairo_surface_destroy(surface);
}

TEST(ZVDrawTest, SetPixelReplacesOpaqueColourAndBlendsTheRestKeepingAlpha)
{
    Canvas canvas(4, 4);
    canvas->FillRect({0, 0, 3, 3}, {100, 100, 100, 255});
    canvas->SetPixel({1, 1}, {200, 0, 50, 255});
    // Alpha 51 is one fifth of 255, so the new colour counts for 51 parts and the old for 204.
    canvas->SetPixel({2, 2}, {200, 0, 50, 51});
    EXPECT_EQ(canvas.At(1, 1), (Argb{255, 200, 0, 50}));
    // Worked out, red is (10200 + 20400) / 255 = 120, green 80 and blue 90. The divisions leave no
    // remainder, so rounding cannot blur the result. Alpha remains the 255 of the fill, not the 51
    // that was passed.
    EXPECT_EQ(canvas.At(2, 2),
              (Argb{255, (200 * 51 + 100 * 204) / 255, (100 * 204) / 255, (50 * 51 + 100 * 204) / 255}));
}

TEST(ZVDrawTest, GetImageReportsOpaqueWhenFilledAndTransparentWhenUntouched)
{
    Canvas canvas(8, 4);
    ImageHold untouched(canvas->GetImage());
    ASSERT_NE(untouched, nullptr);
    // The surface has not been drawn on, so its alpha is 0 throughout and the image must not claim
    // to be opaque.
    EXPECT_FALSE(untouched->IsOpaque());
    canvas->FillRect({0, 0, 7, 3}, {1, 2, 3, 255});
    ImageHold filled(canvas->GetImage());
    ASSERT_NE(filled, nullptr);
    EXPECT_TRUE(filled->IsOpaque());
    EXPECT_EQ(filled->GetWidth(), 8u);
    // Column 7, row 3 is the last pixel of the 8 x 4 image, so a wrong row length or a missing
    // last row would show here.
    EXPECT_EQ(zvtest::PixelAt(filled->GetPlatformImageBits(), 8, 7, 3), (Argb{255, 1, 2, 3}));
    // Only the memory context hands out an image of its surface. The context inside it answers
    // null for the same call.
    EXPECT_EQ(canvas->GetInnerContext().GetImage(), nullptr);
}

TEST(ZVDrawTest, BitmapCopiesOutARectangleRowByRow)
{
    Canvas canvas(8, 8);
    canvas->FillRect({2, 2, 3, 3}, {9, 8, 7, 255});
    u8* pixels = nullptr;
    // The result is the number of rows copied: from row 2 of 8 only 6 are left, though 100 were
    // asked for.
    EXPECT_EQ(canvas->GetBitmap().GetSubImageBits(2, 2, 3, 100, &pixels), 6u);  // cut at the bottom
    ASSERT_NE(pixels, nullptr);
    // The copy has rows of three pixels and starts at 2,2, so its pixel 1,1 is the canvas's 3,3,
    // the last one of the fill. Pixel 2,1 is the canvas's 4,3, just beside it.
    EXPECT_EQ(zvtest::PixelAt(pixels, 3, 1, 1), (Argb{255, 9, 8, 7}));
    EXPECT_EQ(zvtest::PixelAt(pixels, 3, 2, 1), kUntouched);
    delete[] pixels;
    // Column 8 is the first one past the right edge. The pointer still holds the freed address at
    // this point, so the call must set it to null even when it copies nothing.
    EXPECT_EQ(canvas->GetBitmap().GetSubImageBits(8, 0, 1, 1, &pixels), 0u);
    EXPECT_EQ(pixels, nullptr);
    EXPECT_EQ(canvas->GetBitmap().CreateSubImage(), nullptr);
}

// --- Images -----------------------------------------------------------------------------------------

// A width x height image split into rows x columns cells, cell i painted
// with red i * 10 + 10 (opaque).
ZVImage* GridImage(u32 width, u32 height, u32 rows, u32 columns)
{
    // Widening the first factor to size_t makes the whole product size_t, so it does not wrap in
    // 32 bits.
    auto* pixels = new u8[size_t{width} * height * 4];
    // Width and height should divide evenly by the grid. A remainder would give the last pixels a
    // cell number outside their row, and more columns than pixels would make the cell 0 wide and
    // the division below fail.
    const u32 cellWidth = width / columns;
    const u32 cellHeight = height / rows;
    for (u32 y = 0; y < height; ++y) {
        for (u32 x = 0; x < width; ++x) {
            u8* pixel = pixels + (size_t{y} * width + x) * 4;
            // Cells are numbered along each row first. In a 64 x 32 image of 2 rows and 4 columns
            // a cell is 16 x 16, so pixel 20,20 is in cell 1 * 4 + 1 = 5, with red 60.
            const u32 cell = y / cellHeight * columns + x / cellWidth;
            pixel[0] = 255;
            // The value fits a byte up to cell 24, which gets 250. Larger grids would wrap and
            // repeat colours.
            pixel[1] = static_cast<u8>(cell * 10 + 10);
            pixel[2] = pixel[3] = 0;
        }
    }
    return ZVImage::CreateMultiFromRawImage(pixels, width, height, false, rows, columns);
}

TEST(ZVDrawImageTest, SubImageFiveOfFourByTwoIsColumnOneOfRowOne)
{
    ImageHold image(GridImage(64, 32, 2, 4));
    Canvas canvas(40, 40);
    // Index 5 splits into row 1 and column 1. The cell keeps its 16 x 16 size and so covers 4 to
    // 19 both ways, and red 60 tells it apart from its neighbours.
    canvas->DrawImage(image.get(), ZVPoint{4, 4}, 5, 1.0f);
    EXPECT_EQ(canvas.Touched(), Box(4, 4, 19, 19));
    EXPECT_EQ(canvas.At(4, 4), (Argb{255, 60, 0, 0}));
    EXPECT_EQ(canvas.At(19, 19), (Argb{255, 60, 0, 0}));
}

// The covered area tells a single cell from the whole image, and the colour tells which cell was
// drawn.
struct IndexCase {
    i32 index;
    PixelSet covered;
    Argb left;  // colour at the drawing's top-left
};

class ZVDrawImageIndexTest : public testing::TestWithParam<IndexCase> {};

TEST_P(ZVDrawImageIndexTest, ThreeColumnsOneRow)
{
    ImageHold image(GridImage(30, 10, 1, 3));
    Canvas canvas(40, 20);
    canvas->DrawImage(image.get(), ZVPoint{0, 0}, GetParam().index, 1.0f);
    EXPECT_EQ(canvas.Touched(), GetParam().covered);
    EXPECT_EQ(canvas.At(0, 0), GetParam().left);
}

// Three cells allow indices 0 to 2. Index 5 and index -1 are out of range and draw the whole
// image, 30 pixels wide, whose left end is cell 0 with red 10.
INSTANTIATE_TEST_SUITE_P(Indices, ZVDrawImageIndexTest,
                         testing::Values(IndexCase{2, Box(0, 0, 9, 9), {255, 30, 0, 0}},
                                         IndexCase{5, Box(0, 0, 29, 9), {255, 10, 0, 0}},
                                         IndexCase{-1, Box(0, 0, 29, 9), {255, 10, 0, 0}}));

TEST(ZVDrawImageTest, AGridFinerThanThePictureDrawsTheWholeImage)
{
    ImageHold image(GridImage(2, 2, 1, 1));
    auto* pixels = new u8[16]{};
    // Two pixels divided by five columns give a cell width of 0, so the drawing code must not
    // divide by it or scale with it.
    ImageHold fine(ZVImage::CreateMultiFromRawImage(pixels, 2, 2, true, 1, 5));  // cells 0 wide
    Canvas canvas(4, 4);
    canvas->DrawImage(fine.get(), ZVPoint{0, 0}, 3, 1.0f);
    canvas->DrawImage(fine.get(), ZVRect{0, 0, 4, 4}, 3, 1.0f);
    canvas->DrawImage(image.get(), ZVPoint{0, 0}, 0, 1.0f);
    // The zeroed picture is fully transparent and leaves no mark in either of its forms, even over
    // the whole canvas. The touched square comes from the plain 2 x 2 image drawn last.
    EXPECT_EQ(canvas.Touched(), Box(0, 0, 1, 1));
}

TEST(ZVDrawImageTest, ScaledIntoTwiceTheCellCoversThatRectangle)
{
    ImageHold image(GridImage(64, 32, 2, 4));
    Canvas canvas(50, 50);
    // Cell 6 is row 1, column 2, with red 70. The target is 32 pixels wide for a cell of 16, and
    // an image's rectangle leaves out its right column and bottom row, so it ends at 41.
    canvas->DrawImage(image.get(), ZVRect{10, 10, 42, 42}, 6, 1.0f);
    EXPECT_EQ(canvas.Touched(), Box(10, 10, 41, 41));
    // The cell's neighbours never bleed in at its edges.
    EXPECT_EQ(canvas.At(10, 10), (Argb{255, 70, 0, 0}));
    // The far corner is checked as well, since smoothing while scaling up could mix in the next
    // cell or the transparent surroundings there.
    EXPECT_EQ(canvas.At(41, 41), (Argb{255, 70, 0, 0}));
}

TEST(ZVDrawImageTest, TheRectangleFormOfTheCellSizeDrawsOneToOne)
{
    ImageHold image(GridImage(64, 32, 2, 4));
    Canvas canvas(40, 40);
    canvas->SetOrigin({2, 2});
    // The rectangle has exactly the cell's size, so nothing is scaled. The origin applies as in
    // the point form and moves the picture to 2 to 17.
    canvas->DrawImage(image.get(), ZVRect{0, 0, 16, 16}, 1, 1.0f);
    EXPECT_EQ(canvas.Touched(), Box(2, 2, 17, 17));
    EXPECT_EQ(canvas.At(2, 2), (Argb{255, 20, 0, 0}));
}

struct TurnCase {
    const char* name;
    float degrees;
    ZVPoint marked;  // where the pixel right of the centre lands
    PixelSet touched;
};

class ZVDrawRotatedTest : public testing::TestWithParam<TurnCase> {};

// The image is not square and only one pixel is marked, so a turn in the wrong direction or about
// the wrong point changes the touched area or the marked place.
TEST_P(ZVDrawRotatedTest, TurnsCounterClockwiseAboutTheCentrePixel)
{
    // 5 x 3, all dark but pixel (4, 1), two right of the centre (2, 1).
    auto* pixels = new u8[5 * 3 * 4]{};
    // Alpha is the first of the four bytes. Without this loop the dark pixels would be transparent
    // and the touched set could not show where the picture lies.
    for (int i = 0; i < 15; ++i)
        pixels[i * 4] = 255;
    // Row 1 of five pixels plus column 4 is pixel 9, and one byte further in is its red channel.
    pixels[(1 * 5 + 4) * 4 + 1] = 250;
    ImageHold image(ZVImage::CreateFromRawImage(pixels, 5, 3, false));
    Canvas canvas(30, 30);
    canvas->SetOrigin({1, 1});
    canvas->DrawImageRotated(image.get(), {10, 10}, {2, 1}, GetParam().degrees, 1.0f);
    // The centre pixel lands on (11, 11), origin included.
    EXPECT_EQ(canvas.At(11, 11), (Argb{255, 0, 0, 0}));
    EXPECT_EQ(canvas.At(GetParam().marked.x, GetParam().marked.y), (Argb{255, 250, 0, 0}));
    EXPECT_EQ(canvas.Touched(), GetParam().touched);
}

// The marked pixel starts two to the right of the centre at 11,11. A quarter turn takes it two up,
// to 11,9, then two left and two down. The 5 x 3 picture covers 3 x 5 pixels at 90 and 270
// degrees.
INSTANTIATE_TEST_SUITE_P(Angles, ZVDrawRotatedTest,
                         testing::Values(TurnCase{"None", 0.0f, {13, 11}, Box(9, 10, 13, 12)},
                                         TurnCase{"Ninety", 90.0f, {11, 9}, Box(10, 9, 12, 13)},
                                         TurnCase{"HalfTurn", 180.0f, {9, 11}, Box(9, 10, 13, 12)},
                                         TurnCase{"ThreeQuarters", 270.0f, {11, 13}, Box(10, 9, 12, 13)}),
                         [](const testing::TestParamInfo<TurnCase>& info) { return std::string(info.param.name); });

TEST(ZVDrawImageTest, AlphaOneHalfBlendsByHalf)
{
    auto* pixels = new u8[4]{255, 255, 255, 255};
    ImageHold white(ZVImage::CreateFromRawImage(pixels, 1, 1, false));
    Canvas canvas(2, 1);
    // Both pixels of the canvas become opaque black, so the second one can show that the image did
    // not reach past its single pixel.
    canvas->FillRect({0, 0, 1, 0}, {0, 0, 0, 255});
    canvas->DrawImage(white.get(), ZVPoint{0, 0}, 0, 0.5f);
    const Argb blended = canvas.At(0, 0);
    EXPECT_EQ(blended.alpha, 255);
    // Half of 255 is 127.5, which may round either way, so one step of difference is allowed.
    EXPECT_NEAR(blended.red, 128, 1);
    EXPECT_EQ(canvas.At(1, 0), (Argb{255, 0, 0, 0}));
}

TEST(ZVDrawImageTest, NullImagesDrawNothing)
{
    Canvas canvas(4, 4);
    // The point form, the rectangle form and the rotated form are separate entry points, and each
    // has to check for null before it asks the image for its size.
    canvas->DrawImage(nullptr, ZVPoint{0, 0}, 0, 1.0f);
    canvas->DrawImage(nullptr, ZVRect{0, 0, 3, 3}, 0, 1.0f);
    canvas->DrawImageRotated(nullptr, {0, 0}, {0, 0}, 45.0f, 1.0f);
    EXPECT_TRUE(canvas.Touched().empty());
}

TEST(ZVDrawTest, ADetachedContextDrawsNothing)
{
    Canvas canvas(8, 8);
    ZVDrawContextCG& inner = canvas->GetInnerContext();
    // Only the inner context loses its surface. The bitmap stays with the memory context, so the
    // pixels can still be read back at the end.
    inner.Detach();
    inner.FillRect({0, 0, 7, 7}, kRed);
    // A push and a pop without a surface must do nothing at all, since there is no Cairo state to
    // save or restore.
    inner.PushClipRect({0, 0, 1, 1});
    inner.PopClip();
    inner.SetPixel({0, 0}, kRed);
    inner.FrameRect({0, 0, 7, 7}, kRed, 1);
    EXPECT_TRUE(canvas.Touched().empty());
}

}  // namespace
