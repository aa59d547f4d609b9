// Text on memory contexts: font lookup through the toolkit's font file, the
// font cache, metrics, widths, the baseline, bad text and a detached context.
#include "ZVFontLookup.h"
#include "ZVMemoryDrawContextCG.h"

#include "support/ZVTestImages.h"

#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cstring>
#include <memory>
#include <string>

namespace {

using zvtest::Font;

constexpr ZVColor kBlack{0, 0, 0, 255};

// Contexts come from ZVAcquireMemoryDrawContext and must go back through its matching release
// function, so the unique_ptr needs this deleter in place of a plain delete.
struct ContextRelease {
    void operator()(ZVMemoryDrawContextCG* context) const { ZVReleaseMemoryDrawContext(context); }
};

class ZVTextTest : public testing::Test {
protected:
    // Runs once before the first test of a suite. The expected faces and metrics below belong to
    // the font file loaded here, so a failed load is reported at once.
    static void SetUpTestSuite() { ASSERT_TRUE(ZVLoadFontFile(QV_ZV_FONT_FILE)); }

    ZVDrawContextCG& Inner() { return canvas->GetInnerContext(); }

    // Rows of the canvas holding any ink.
    std::pair<int, int> InkRows() const
    {
        // Bits come as four bytes per pixel in rows of kWidth, in an array the caller must delete.
        // Black ink has to make a pixel's first byte nonzero, which a colour byte of black would
        // not do, so the test relies on alpha coming first. With no ink both rows stay -1.
        u8* pixels = nullptr;
        canvas->GetBitmap().GetImageBits(&pixels);
        int first = -1;
        int last = -1;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (pixels[(y * kWidth + x) * 4] != 0) {
                    first = first < 0 ? y : first;
                    last = y;
                }
            }
        }
        delete[] pixels;
        return {first, last};
    }

    static constexpr int kWidth = 200;
    static constexpr int kHeight = 60;
    std::unique_ptr<ZVMemoryDrawContextCG, ContextRelease> canvas{ZVAcquireMemoryDrawContext({kWidth, kHeight})};
};

// StylesBuilt counts the styles made by the context, so a repeated SetFont with equal font and
// size must leave it at 1. Size and style flags each belong to the comparison: changing 12 to 13,
// then adding bold, gives 2 and 3.
TEST_F(ZVTextTest, TheSameFontAndSizeBuildOneStyleAndAChangeBuildsANewOne)
{
    const ZVFont helvetica = Font("Helvetica", ZVFont::kSansSerif, 0);
    canvas->SetFont(helvetica, 12);
    canvas->SetFont(helvetica, 12);
    EXPECT_EQ(Inner().StylesBuilt(), 1u);
    canvas->SetFont(helvetica, 13);
    EXPECT_EQ(Inner().StylesBuilt(), 2u);
    canvas->SetFont(Font("Helvetica", ZVFont::kSansSerif, ZVFont::kBold), 13);
    EXPECT_EQ(Inner().StylesBuilt(), 3u);
}

struct FaceCase {
    const char* name;
    i32 family;
    u32 style;
    const char* resolvedFamily;
    PangoWeight weight;
    PangoStyle slant;
};

// GoogleTest finds this function by its name and prints failing parameters with it. The suite
// below has no name generator, since the font names repeat and contain spaces, so this text is
// what identifies a case.
void PrintTo(const FaceCase& face, std::ostream* out)
{
    *out << face.name << " style " << face.style;
}

// ZVTextTest already derives from testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ZVFontFaceTest : public ZVTextTest, public testing::WithParamInterface<FaceCase> {};

TEST_P(ZVFontFaceTest, ResolvesToTheMappedFace)
{
    const FaceCase& face = GetParam();
    canvas->SetFont(Font(face.name, face.family, face.style), 12);
    const PangoFontDescription* style = Inner().CurrentStyle();
    // Stops the test here, as the Pango getters below need a real description.
    ASSERT_NE(style, nullptr);
    EXPECT_STREQ(pango_font_description_get_family(style), face.resolvedFamily);
    EXPECT_EQ(pango_font_description_get_weight(style), face.weight);
    EXPECT_EQ(pango_font_description_get_style(style), face.slant);
}

// Pairs a requested name, family and style with the face Pango must be given. The family matters
// only when the name is not found: "No Such Font" turns into a serif or a monospaced face by its
// family, and loses its bold. The empty name with the unlisted family 99 ends at the sans serif
// face.
INSTANTIATE_TEST_SUITE_P(
    Faces, ZVFontFaceTest,
    testing::Values(
        FaceCase{"Helvetica", ZVFont::kSansSerif, 0, "DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
        FaceCase{"Helvetica", ZVFont::kSansSerif, ZVFont::kBold, "DejaVu Sans", PANGO_WEIGHT_BOLD, PANGO_STYLE_NORMAL},
        // Helvetica's slanted face exists only as "Oblique".
        FaceCase{"Helvetica", ZVFont::kSansSerif, ZVFont::kItalic, "DejaVu Sans", PANGO_WEIGHT_NORMAL,
                 PANGO_STYLE_OBLIQUE},
        FaceCase{"Helvetica", ZVFont::kSansSerif, ZVFont::kBold | ZVFont::kItalic, "DejaVu Sans", PANGO_WEIGHT_BOLD,
                 PANGO_STYLE_OBLIQUE},
        FaceCase{"Times", ZVFont::kSerif, ZVFont::kItalic, "DejaVu Serif", PANGO_WEIGHT_NORMAL, PANGO_STYLE_ITALIC},
        FaceCase{"Monaco", ZVFont::kFixedSansSerif, 0, "DejaVu Sans Mono", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
        // Names not installed take their family's substitute, in its plain face.
        FaceCase{"No Such Font", ZVFont::kSerif, ZVFont::kBold, "DejaVu Serif", PANGO_WEIGHT_NORMAL,
                 PANGO_STYLE_NORMAL},
        FaceCase{"No Such Font", ZVFont::kFixedSerif, 0, "DejaVu Sans Mono", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL},
        FaceCase{"", 99, 0, "DejaVu Sans", PANGO_WEIGHT_NORMAL, PANGO_STYLE_NORMAL}));

TEST_F(ZVTextTest, ANameOfEveryByteIsCut)
{
    ZVFont font;
    std::memset(font.name, 'x', sizeof font.name);  // no terminating NUL
    font.family = ZVFont::kSansSerif;
    canvas->SetFont(font, 12);
    ASSERT_NE(Inner().CurrentStyle(), nullptr);
    // The cut made for the lookup must not upset the cache: the same unterminated name has to
    // compare equal the second time, without reading past the array, so the count stays at 1.
    canvas->SetFont(font, 12);
    EXPECT_EQ(Inner().StylesBuilt(), 1u);
}

TEST_F(ZVTextTest, AscentAndDescentRoundTheFontsOwnMetrics)
{
    // DejaVu Sans: ascender 1901 and descender 483 in 2048 units to the em,
    // scaled to the pixel size and rounded.
    struct Expected {
        u32 size, ascent, descent;
    };
    // At 12 the ascent is 1901 * 12 / 2048 = 11.14, rounded to 11, and the descent 483 * 12 / 2048
    // = 2.83, rounded to 3. Cutting would give 2, and at 17 it would turn the ascent of 15.78 into
    // 15 where 16 is expected.
    for (const Expected& expected : {Expected{9, 8, 2}, Expected{12, 11, 3}, Expected{17, 16, 4}}) {
        canvas->SetFont(Font("Geneva", ZVFont::kSansSerif, 0), expected.size);
        EXPECT_EQ(canvas->GetTextAscent(), expected.ascent) << expected.size;
        EXPECT_EQ(canvas->GetTextDescent(), expected.descent) << expected.size;
    }
}

TEST_F(ZVTextTest, WidthIsTheInkRightEdgePlusOne)
{
    canvas->SetFont(Font("Helvetica", ZVFont::kSansSerif, 0), 12);
    EXPECT_EQ(canvas->GetTextWidth("", 0), 0u);
    const u32 one = canvas->GetTextWidth("W", 1);
    const u32 two = canvas->GetTextWidth("WW", 2);
    EXPECT_GT(one, 5u);
    EXPECT_GT(two, one);
    // The length counts: "WWxyz" cut to two bytes measures as "WW".
    EXPECT_EQ(canvas->GetTextWidth("WWxyz", 2), two);
}

TEST_F(ZVTextTest, InvalidUtf8DrawsNothingAndMeasuresZero)
{
    canvas->SetFont(Font("Helvetica", ZVFont::kSansSerif, 0), 12);
    // Three ways to be bad: a byte that UTF-8 does not use, a lead byte with its continuation
    // missing, and a NUL inside the given length. The last string needs its explicit length of 3,
    // or it would end after the "a".
    for (const std::string& bad : {std::string("ab\xff"), std::string("\xc3"), std::string("a\0b", 3)}) {
        EXPECT_EQ(canvas->GetTextWidth(bad.data(), static_cast<u32>(bad.size())), 0u);
        canvas->DrawText({10, 30}, bad.data(), static_cast<u32>(bad.size()), kBlack);
    }
    EXPECT_EQ(InkRows().first, -1);
}

TEST_F(ZVTextTest, TheBaselineSitsAtThePoint)
{
    canvas->SetFont(Font("Helvetica", ZVFont::kSansSerif, 0), 20);
    // The origin is added to the drawing point, so y = 30 puts the baseline at row 35.
    canvas->SetOrigin({0, 5});
    canvas->DrawText({10, 30}, "Hg", 2, kBlack);
    const auto [first, last] = InkRows();
    ASSERT_GE(first, 0);
    // Ink above the baseline at row 35, the descender of "g" below it.
    EXPECT_LT(first, 35);
    // At size 20 the rounded ascent is 19 and the descent 5. Ink may start no higher than row 35 -
    // 19 - 1 = 15, which leaves one row for rounding, and end no lower than row 40.
    EXPECT_GE(first, 35 - static_cast<int>(canvas->GetTextAscent()) - 1);
    EXPECT_GE(last, 35);
    EXPECT_LE(last, 35 + static_cast<int>(canvas->GetTextDescent()));
}

// No font has been set on this canvas, so both drawing and measuring must cope with a missing
// style.
TEST_F(ZVTextTest, DrawingWithoutAFontDrawsNothing)
{
    canvas->DrawText({10, 30}, "Hg", 2, kBlack);
    EXPECT_EQ(canvas->GetTextWidth("Hg", 2), 0u);
    EXPECT_EQ(InkRows().first, -1);
}

TEST_F(ZVTextTest, ADetachedContextDrawsNothingAndKeepsTheLastMetrics)
{
    canvas->SetFont(Font("Times", ZVFont::kSerif, 0), 16);
    const u32 ascent = canvas->GetTextAscent();
    const u32 descent = canvas->GetTextDescent();
    // After this the inner context has no target, while the canvas bitmap can still be read by
    // InkRows. SetFont with another face and size must then build no style, and the ascent and
    // descent stay those of the 16 pixel Times font.
    Inner().Detach();
    canvas->DrawText({10, 30}, "Hg", 2, kBlack);
    EXPECT_EQ(canvas->GetTextWidth("Hg", 2), 0u);
    canvas->SetFont(Font("Helvetica", ZVFont::kSansSerif, 0), 30);
    EXPECT_EQ(canvas->GetTextAscent(), ascent);
    EXPECT_EQ(canvas->GetTextDescent(), descent);
    EXPECT_EQ(InkRows().first, -1);
    EXPECT_EQ(Inner().StylesBuilt(), 1u);
}

}  // namespace
