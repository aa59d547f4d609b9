// The text cell and its UTF-8 stepping: counting, cutting and searching any
// bytes without passing the terminator, line breaks measured by Pango through
// a memory context, block placement and the dimmed colour of a disabled owner.
#include "ZVFontLookup.h"
#include "ZVMemoryDrawContextCG.h"
#include "ZVTextCell.h"
#include "ZVUtf8.h"

#include "support/ZVRecordingContext.h"
#include "support/ZVTestImages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using zvtest::Font;
using zvtest::RecordingContext;

constexpr ZVColor kInk{10, 20, 30, 255};

// A heap copy of exactly the given bytes and a terminator, so that a read past
// the terminator is caught by the address sanitizer.
std::unique_ptr<char[]> Exact(const std::string& bytes)
{
    // The array is sized to the last byte, with no slack, and memcpy keeps bytes that are not
    // valid text. A string object's own buffer could have spare room that hides an overrun.
    std::unique_ptr<char[]> copy(new char[bytes.size() + 1]);
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

struct Utf8Case {
    const char* name;
    std::string text;
    u32 chars;          // whole characters before the text ends
    size_t firstThree;  // bytes of the first three characters
    int blankAt;        // where qv_strchrs finds a blank or line feed, -1 for none
};

class ZVUtf8Test : public testing::TestWithParam<Utf8Case> {};

// The three functions walk the text by the length each lead byte announces, so one table checks
// that they agree on where the text ends. The prefix asks for three characters and gets fewer
// bytes when the text ends first.
TEST_P(ZVUtf8Test, CountsCutsAndSearchesUpToTheEndOfTheText)
{
    const Utf8Case& c = GetParam();
    const auto text = Exact(c.text);
    EXPECT_EQ(ZVUtf8CountChars(text.get()), c.chars);
    EXPECT_EQ(ZVUtf8PrefixBytes(text.get(), 3), c.firstThree);
    const char* found = qv_strchrs(text.get(), " \n");
    EXPECT_EQ(found == nullptr ? -1 : static_cast<int>(found - text.get()), c.blankAt);
}

// Worked row SixByteLeadStepsOverABlankByte: FC announces six bytes, so the two blanks inside are
// skipped and the line feed at 7 is found; three characters take 6 + 1 + 1 = 8 bytes. A stray
// continuation byte, FE or FF ends the walk, and so does a lead whose bytes run into the
// terminator, which is why the blank after 80 gives -1. Literals are split after a hex escape
// where the next letter would be read as another hex digit.
const Utf8Case kUtf8Cases[] = {
    {"Ascii", "ab cd", 5, 3, 2},
    {"TwoByteLead",
     "\xC3\xA9"
     "bcdef",
     6, 4, -1},
    {"ThreeAndFourByteLeads", "\xE2\x82\xAC\xF0\x9F\x8E\xB8 x", 4, 8, 7},
    {"SixByteLeadStepsOverABlankByte", "\xFC  \x80\x80\x80x\n", 3, 8, 7},
    {"ContinuationByteEndsTheText", "ab\x80 cd", 2, 2, -1},
    {"FeAndFfEndTheText", "a\xFE b\xFF", 1, 1, -1},
    {"FiveByteLeadCutByTheTerminator", "ab\xF8", 2, 2, -1},
    {"SixByteLeadCutByTheTerminator", "a \xFC\x80\x80", 2, 2, 1},
    {"Empty", "", 0, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Texts, ZVUtf8Test, testing::ValuesIn(kUtf8Cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ZVUtf8NullTest, NullTextsCountNothingAndFindNothing)
{
    EXPECT_EQ(ZVUtf8CountChars(nullptr), 0u);
    EXPECT_EQ(ZVUtf8PrefixBytes(nullptr, 2), 0u);
    EXPECT_EQ(qv_strchrs(nullptr, " "), nullptr);
}

// Font and size match those set by Width below, so widths measured there apply to cells made here.
ZVTextCell MakeCell(const char* text, u8 alignment)
{
    return ZVTextCell(nullptr, text, Font("Helvetica", ZVFont::kSansSerif, 0), 12, kInk, alignment);
}

TEST(ZVTextCellLimitTest, ALimitKeepsWholeCharactersOfLaterAndCurrentTexts)
{
    ZVTextCell cell = MakeCell("\xC3\xA9"
                               "bcdef",
                               0);
    // The limit counts characters, not bytes, and cuts the text already held: the two-byte letter,
    // "b" and "c" make three characters in four bytes. The SetText below is cut by the same limit.
    cell.SetTextLimit(3);
    EXPECT_STREQ(cell.GetText(), "\xC3\xA9"
                                 "bc");

    cell.SetText("\xE2\x82\xAC"
                 "12345",
                 false);
    EXPECT_STREQ(cell.GetText(), "\xE2\x82\xAC"
                                 "12");

    // Counting ends at the bad byte after two characters, so nothing is over
    // the limit and the whole text stays.
    cell.SetText("ab\x80"
                 "cdef",
                 false);
    EXPECT_STREQ(cell.GetText(), "ab\x80"
                                 "cdef");

    // A limit of 0 means no limit, so the next text is kept whole.
    cell.SetTextLimit(0);
    cell.SetText("abcdef", false);
    EXPECT_STREQ(cell.GetText(), "abcdef");

    cell.SetText(nullptr, false);
    EXPECT_EQ(cell.GetText(), nullptr);
}

// Three whole characters are over the limit of 2, so a cut happens. The final F8 announces five
// bytes with only the terminator behind it, and neither counting nor cutting may step across.
TEST(ZVTextCellLimitTest, ACutNeverReadsPastALeadByteBeforeTheTerminator)
{
    ZVTextCell cell = MakeCell(nullptr, 0);
    cell.SetTextLimit(2);
    const auto text = Exact("xyz\xF8");
    cell.SetText(text.get(), false);
    EXPECT_STREQ(cell.GetText(), "xy");
}

TEST(ZVTextCellLimitTest, SettingTheCellsOwnTextKeepsIt)
{
    ZVTextCell cell = MakeCell("abcdef", 0);
    // The argument points into the buffer that the call replaces, so the new text has to be copied
    // before the old one is released or overwritten.
    cell.SetText(cell.GetText() + 2, false);
    EXPECT_STREQ(cell.GetText(), "cdef");
}

// The limit of 5 has already cut "caption" to "capti" when the copy is made. Text, alignment,
// limit and offset carry over, but the dimming of 0.9 does not. Changing the source afterwards
// shows that the copy has its own buffer.
TEST(ZVTextCellCopyTest, ACopyOwnsItsTextAndStartsWithTheDefaultDimming)
{
    ZVTextCell cell = MakeCell("caption", 0x91);
    cell.SetOffset(3, -2, false);
    cell.SetTextLimit(5);
    cell.SetDisabledOpacityScale(0.9f, false);
    const ZVTextCell copy(cell);
    cell.SetText("other", false);

    EXPECT_STREQ(copy.GetText(), "capti");
    EXPECT_EQ(copy.GetAlignment(), 0x91);
    EXPECT_EQ(copy.GetTextLimit(), 5u);
    i32 x = 0;
    i32 y = 0;
    copy.GetOffset(&x, &y);
    // Either output may be null; the call must then skip it.
    copy.GetOffset(nullptr, nullptr);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, -2);
    EXPECT_FLOAT_EQ(copy.GetDisabledOpacityScale(), ZVTextCell::kDefaultDisabledOpacityScale);
}

struct ContextRelease {
    void operator()(ZVMemoryDrawContextCG* context) const { ZVReleaseMemoryDrawContext(context); }
};

class ZVTextCellDrawTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(ZVLoadFontFile(QV_ZV_FONT_FILE)); }

    // Sets the font first because the width depends on the context's current font. Expected
    // positions and cell widths are taken from this measurement, so the tests do not depend on
    // hard-coded glyph widths.
    u32 Width(const char* text)
    {
        recorder.SetFont(Font("Helvetica", ZVFont::kSansSerif, 0), 12);
        return recorder.GetTextWidth(text, static_cast<u32>(std::strlen(text)));
    }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        for (const auto& text : recorder.texts)
            lines.push_back(text.text);
        return lines;
    }

    std::unique_ptr<ZVMemoryDrawContextCG, ContextRelease> canvas{ZVAcquireMemoryDrawContext({400, 120})};
    // Must stay below canvas: members are built in the order declared, and this initializer
    // dereferences the canvas. Destruction runs the other way, so the recorder goes first.
    RecordingContext recorder{*canvas};
};

struct WrapCase {
    const char* name;
    const char* text;
    u8 alignment;
    const char* widthOf;  // the cell is as wide as this text
    std::vector<std::string> lines;
};

class ZVTextCellWrapTest : public ZVTextCellDrawTest, public testing::WithParamInterface<WrapCase> {};

// The cell is made exactly as wide as one chosen text, which puts the break at the edge of
// fitting. GetNumLines must find the count that Draw reports without drawing, hence the check that
// nothing was recorded in between.
TEST_P(ZVTextCellWrapTest, BreaksWhereTheMeasuredWidthsSay)
{
    const WrapCase& c = GetParam();
    ZVTextCell cell = MakeCell(c.text, c.alignment);
    const ZVRect rect{0, 0, static_cast<i32>(Width(c.widthOf)), 100};
    EXPECT_EQ(cell.GetNumLines(&recorder, rect), c.lines.size());
    EXPECT_TRUE(recorder.texts.empty());
    EXPECT_EQ(cell.Draw(&recorder, rect, true), c.lines.size());
    EXPECT_EQ(Lines(), c.lines);
}

// The 0x80 bit turns wrapping on; without it a line feed is drawn as part of one line. The last
// line of broken text keeps a blank after its word, as in "three ", except when that word is too
// long for the width. In the last row the search for a break stops at the byte 80, so the line
// feed behind it is missed, and the invalid text measures as zero wide and so fits the width of
// "one".
const WrapCase kWrapCases[] = {
    {"TwoOfThreeWordsFit", "one two three", 0x80, "one two", {"one two", "three "}},
    {"EverythingFits", "one two three", 0x80, "one two three", {"one two three"}},
    {"LineFeedBreaksEvenWhenEverythingFits", "one\ntwo", 0x80, "one two three", {"one", "two "}},
    {"EmptyLineBetweenTwoLineFeeds", "a\n\nb", 0x80, "a b", {"a", "", "b "}},
    {"LongWordGetsALineOfItsOwn", "a overlongword b", 0x80, "a b", {"a", "overlongword", "b "}},
    {"LongWordAfterALineFeed", "ab\noverlongword", 0x80, "ab", {"ab", "overlongword"}},
    {"WithoutWrapALineFeedStaysInOneLine", "one\ntwo", 0x00, "one", {"one\ntwo"}},
    {"LineFeedAfterABadLeadByteIsNotSeen", "one two\x80\nthree", 0x80, "one", {"one two\x80\nthree "}},
};

INSTANTIATE_TEST_SUITE_P(Texts, ZVTextCellWrapTest, testing::ValuesIn(kWrapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZVTextCellDrawTest, NoTextDrawsNoLine)
{
    ZVTextCell cell = MakeCell(nullptr, 0x80);
    EXPECT_EQ(cell.Draw(&recorder, {0, 0, 100, 40}, true), 0u);
    EXPECT_TRUE(recorder.texts.empty());
}

struct PlaceCase {
    const char* name;
    u8 alignment;
    std::vector<i32> baselines;  // rect top 5, height 40, ascent 10, descent 3
};

class ZVTextCellPlaceTest : public ZVTextCellDrawTest, public testing::WithParamInterface<PlaceCase> {};

TEST_P(ZVTextCellPlaceTest, PlacesTheBlockByTheVerticalBits)
{
    recorder.PinMetrics(10, 3);
    ZVTextCell cell = MakeCell("a\nb", GetParam().alignment);
    ASSERT_EQ(cell.Draw(&recorder, {0, 5, 200, 45}, true), 2u);
    std::vector<i32> baselines;
    for (const auto& text : recorder.texts)
        baselines.push_back(text.at.y);
    EXPECT_EQ(baselines, GetParam().baselines);
}

// The block counts from the top of the first line to the last baseline: 13 + 10 = 23, without the
// last descent. Top gives 5 + 10 = 15. Middle adds (40 - 23) / 2 = 8 and gives 23. Bottom adds 40
// - 23 = 17 and gives 32, which puts the second baseline on the rectangle's lower edge at 45.
const PlaceCase kPlaceCases[] = {
    {"Top", 0x80, {15, 28}},
    {"Middle", 0x90, {23, 36}},
    {"Bottom", 0xA0, {32, 45}},
    {"UnknownVerticalBitsMeanTop", 0xF0, {15, 28}},
};

INSTANTIATE_TEST_SUITE_P(Alignments, ZVTextCellPlaceTest, testing::ValuesIn(kPlaceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZVTextCellDrawTest, PlacesEachLineByTheHorizontalBitsAndTheOffset)
{
    const ZVRect rect{10, 0, 310, 100};
    const i32 shortWidth = static_cast<i32>(Width("ab"));
    // The last line carries the blank that ends its word.
    const i32 longWidth = static_cast<i32>(Width("wider line "));
    struct Case {
        u8 alignment;
        i32 firstX;
        i32 secondX;
    };
    // The low bits choose left for 0, centre for 1 and right for 2, while the unknown F falls back
    // to left. Each line is placed by its own width within the 300 pixels, and the offset of 4 is
    // added last, so right-aligned text moves past the edge at 310.
    const Case cases[] = {
        {0x80, 10 + 4, 10 + 4},
        {0x81, 10 + (300 - shortWidth) / 2 + 4, 10 + (300 - longWidth) / 2 + 4},
        {0x82, 310 - shortWidth + 4, 310 - longWidth + 4},
        {0x8F, 10 + 4, 10 + 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.alignment));
        // The recorder is shared by the cases, so without clearing, texts[0] and texts[1] would
        // still be those of the first case.
        recorder.Clear();
        ZVTextCell cell(nullptr, "ab\nwider line", Font("Helvetica", ZVFont::kSansSerif, 0), 12, kInk, c.alignment);
        cell.SetOffset(4, 0, false);
        ASSERT_EQ(cell.Draw(&recorder, rect, true), 2u);
        EXPECT_EQ(recorder.texts[0].at.x, c.firstX);
        EXPECT_EQ(recorder.texts[1].at.x, c.secondX);
    }
}

TEST_F(ZVTextCellDrawTest, ADisabledOwnerDimsTheTextByTheClampedScale)
{
    struct Case {
        float scale;
        bool enabled;
        u8 alpha;
    };
    // Only a disabled cell is dimmed, so the enabled row keeps 255 despite the default scale,
    // which brings a disabled one down to 84, about a third. Scales outside 0 to 1 are clamped
    // before use: 1.5 leaves 255 and -1 gives 0. Without the clamp the product would not fit the
    // alpha byte.
    const Case cases[] = {
        {ZVTextCell::kDefaultDisabledOpacityScale, true, 255},
        {ZVTextCell::kDefaultDisabledOpacityScale, false, 84},
        {1.5f, false, 255},
        {-1.0f, false, 0},
    };
    for (const Case& c : cases) {
        recorder.Clear();
        ZVTextCell cell = MakeCell("dim", 0);
        cell.SetDisabledOpacityScale(c.scale, false);
        // A line is drawn and counted even when its alpha comes out as 0, and the dimming touches
        // the alpha alone, leaving the red of the ink as it was.
        ASSERT_EQ(cell.Draw(&recorder, {0, 0, 100, 40}, c.enabled), 1u);
        EXPECT_EQ(recorder.texts[0].colour.alpha, c.alpha) << c.scale;
        EXPECT_EQ(recorder.texts[0].colour.red, kInk.red);
    }
}

}  // namespace
