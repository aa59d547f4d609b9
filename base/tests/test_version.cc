/*
 * Checks how a version is packed into 32 bits and written back in seven text forms. The top byte
 * holds the major number, the next two half bytes the tens and units of the minor number, then
 * come a byte for the build and one for the letter, so packed values compare in version order. One
 * table feeds dotted texts through parsing and all forms, a second sets the parts directly, and
 * loops push numbers past their ranges to show that no field spills into its neighbour.
 */
#include "QvVersion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>

namespace {

// Writes into a buffer of exactly kTextSize, the room GetVersion relies on, and returns a copy.
std::string Form(const QvVersion& version, u32 form)
{
    char text[QvVersion::kTextSize];
    version.GetVersion(text, form);
    return text;
}

struct TextCase {
    const char* text;
    u32 packed;
    // Indexed by form number. Form 1 leaves the build out, form 2 always has it, form 3 writes it
    // only beside a letter and form 4 also when it is not 0. Form 5 separates tens and units; form
    // 6 writes plain numbers, with the letter as its place, so 'b' becomes 2.
    std::array<const char*, 7> forms;
};

// Found by gtest through argument-dependent lookup, so a failed case is reported by its text.
void PrintTo(const TextCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class VersionTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(VersionTextTest, PacksAndWritesEveryForm)
{
    QvVersion version;
    version.SetVersionNum(GetParam().text);
    EXPECT_EQ(version.GetVersion(), GetParam().packed) << std::hex << version.GetVersion();
    for (u32 form = 0; form < 7; ++form)
        EXPECT_EQ(Form(version, form), GetParam().forms[form]) << "form " << form;
}

// Forms:                          0            1          2            3            4            5         6
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionTextTest,
    ::testing::Values(
        TextCase{"3.90", 0x03900000, {"3.90", "3.90", "3.90.0", "3.90", "3.90", "3.9.0", "3.90.0.0"}},
        TextCase{"1.02b", 0x01020062, {"1.02b", "1.02b", "1.02.0b", "1.02.0b", "1.02.0b", "1.0.2", "1.2.0.2"}},
        TextCase{"2.03.10", 0x02030A00, {"2.03.10", "2.03", "2.03.10", "2.03", "2.03.10", "2.0.3", "2.3.10.0"}},
        TextCase{"1.2.3.4", 0x01020364, {"1.02.3d", "1.02d", "1.02.3d", "1.02.3d", "1.02.3d", "1.0.2", "1.2.3.4"}},
        TextCase{"2.1b", 0x02100062, {"2.10b", "2.10b", "2.10.0b", "2.10.0b", "2.10.0b", "2.1.0", "2.10.0.2"}},
        TextCase{"1.2.3", 0x01230000, {"1.23", "1.23", "1.23.0", "1.23", "1.23", "1.2.3", "1.23.0.0"}},
        TextCase{"beta", 0, {"0.00", "0.00", "0.00.0", "0.00", "0.00", "0.0.0", "0.0.0.0"}},
        TextCase{"", 0, {"0.00", "0.00", "0.00.0", "0.00", "0.00", "0.0.0", "0.0.0.0"}},
        TextCase{"12.34.5.2", 0x0C340562, {"12.34.5b", "12.34b", "12.34.5b", "12.34.5b", "12.34.5b", "12.3.4", "12.34.5.2"}},
        TextCase{"2.1B", 0x02100062, {"2.10b", "2.10b", "2.10.0b", "2.10.0b", "2.10.0b", "2.1.0", "2.10.0.2"}},
        TextCase{"1.0.2#", 0x01020000, {"1.02", "1.02", "1.02.0", "1.02", "1.02", "1.0.2", "1.2.0.0"}},
        TextCase{" 3. 90", 0x03900000, {"3.90", "3.90", "3.90.0", "3.90", "3.90", "3.9.0", "3.90.0.0"}},
        // Out-of-range fields are held and never reach the field above.
        TextCase{"1.160.0.0", 0x01F90000, {"1.159", "1.159", "1.159.0", "1.159", "1.159", "1.15.9", "1.159.0.0"}},
        TextCase{"300.1.2.3", 0xFF010263, {"255.01.2c", "255.01c", "255.01.2c", "255.01.2c", "255.01.2c", "255.0.1", "255.1.2.3"}},
        TextCase{"1.2.999.0", 0x0102FF00, {"1.02.255", "1.02", "1.02.255", "1.02", "1.02.255", "1.0.2", "1.2.255.0"}},
        TextCase{"2.03.300", 0x0203FF00, {"2.03.255", "2.03", "2.03.255", "2.03", "2.03.255", "2.0.3", "2.3.255.0"}},
        TextCase{"-1.2.3.4", 0x00020364, {"0.02.3d", "0.02d", "0.02.3d", "0.02.3d", "0.02.3d", "0.0.2", "0.2.3.4"}},
        TextCase{"1.-5.3.0", 0x01000300, {"1.00.3", "1.00", "1.00.3", "1.00", "1.00.3", "1.0.0", "1.0.3.0"}},
        TextCase{"1.2.3.27", 0x01020300, {"1.02.3", "1.02", "1.02.3", "1.02", "1.02.3", "1.0.2", "1.2.3.0"}},
        TextCase{"1.2.3.257", 0x01020300, {"1.02.3", "1.02", "1.02.3", "1.02", "1.02.3", "1.0.2", "1.2.3.0"}},
        TextCase{"1.2.3.-1", 0x01020300, {"1.02.3", "1.02", "1.02.3", "1.02", "1.02.3", "1.0.2", "1.2.3.0"}},
        TextCase{"99999999999999999999999.1", 0xFF100000, {"255.10", "255.10", "255.10.0", "255.10", "255.10", "255.1.0", "255.10.0.0"}},
        TextCase{"2.0.3.99999999999999999999", 0x02000300, {"2.00.3", "2.00", "2.00.3", "2.00", "2.00.3", "2.0.0", "2.0.3.0"}}));

TEST(VersionTest, NullTextGivesZero)
{
    // Starts from a value other than 0, so the test can tell setting zero from leaving the version
    // alone.
    QvVersion version(0x01020304);
    version.SetVersionNum(static_cast<const char*>(nullptr));
    EXPECT_EQ(version.GetVersion(), 0u);
}

// Tens and units are held at 15, the most a half byte takes: 34 units pack as F, and 200 tens with
// 9 units as F9. The letter is stored in lower case, and a character outside the ASCII letters is
// stored as 0.
struct PartsCase {
    u8 major;
    u8 tens;
    u8 units;
    u8 build;
    char letter;
    u32 packed;
};

class VersionPartsTest : public ::testing::TestWithParam<PartsCase> {};

TEST_P(VersionPartsTest, PacksEachFieldInItsPlace)
{
    const PartsCase& c = GetParam();
    QvVersion version;
    version.SetVersionNum(c.major, c.tens, c.units, c.build, c.letter);
    EXPECT_EQ(version.GetVersion(), c.packed) << std::hex << version.GetVersion();
}

INSTANTIATE_TEST_SUITE_P(Parts, VersionPartsTest,
                         ::testing::Values(PartsCase{2, 0, 3, 0, 0, 0x02030000}, PartsCase{1, 0, 0, 0, 'b', 0x01000062},
                                           PartsCase{2, 1, 3, 4, 'c', 0x02130463}, PartsCase{12, 3, 4, 5, 'B', 0x0C340562},
                                           PartsCase{1, 0, 0, 0, '#', 0x01000000}, PartsCase{1, 0, 0, 0, '\xE9', 0x01000000},
                                           PartsCase{1, 0, 34, 0, 0, 0x010F0000}, PartsCase{1, 200, 9, 0, 0, 0x01F90000},
                                           PartsCase{255, 15, 15, 255, 'z', 0xFFFFFF7A}));

TEST(VersionTest, FormsOfAnyPackedValueFitTheirBuffer)
{
    const QvVersion version(0xFFFFFFFF);
    // Eight extra bytes take an overrun, which the check of the first byte behind kTextSize then
    // finds.
    char text[QvVersion::kTextSize + 8];
    for (u32 form : {0u, 2u, 6u, 7u, 0xFFFFFFFFu}) {
        std::fill(std::begin(text), std::end(text), '#');
        version.GetVersion(text, form);
        EXPECT_EQ(text[QvVersion::kTextSize], '#') << "form " << form;
        EXPECT_LT(std::string(text).size(), size_t(QvVersion::kTextSize)) << "form " << form;
    }
    // Half bytes of 15 give 15 * 10 + 15 = 165, and the letter byte 255 counts from 0x60, which
    // gives 159.
    EXPECT_EQ(Form(version, 6), "255.165.255.159");
    EXPECT_EQ(Form(version, 7), Form(version, 2)) << "unknown forms write the full text";
}

// Always builds four numbers, so the minor number is never read as single digits: Pack(1, 160, 0,
// 0) is 0x01F90000, minor 159.
u32 Pack(int major, int minor, int build, int letterPlace)
{
    const std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "."
                           + std::to_string(letterPlace);
    QvVersion version;
    version.SetVersionNum(text.c_str());
    return version.GetVersion();
}

// Raising one number of a dotted text never lowers the packed value, and
// however far past its field's range it goes, it never reaches the next value
// of the field above ("1.160.0.0" once packed above "2.0").
TEST(VersionTest, NumbersPastTheirRangeNeverReachTheFieldAbove)
{
    // 254 is the highest major number whose successor still fits the byte, as the comparison below
    // needs.
    for (int major : {0, 1, 254}) {
        u32 previous = 0;
        for (int minor = -3; minor <= 400; ++minor) {
            const u32 packed = Pack(major, minor, 7, 1);
            ASSERT_GE(packed, previous) << major << "." << minor;
            ASSERT_LT(packed, Pack(major + 1, 0, 0, 0)) << major << "." << minor;
            previous = packed;
        }
        // Starts over, because the last minor of the loop above packs higher than the 42 used
        // here.
        previous = 0;
        for (int build = -3; build <= 1000; ++build) {
            const u32 packed = Pack(major, 42, build, 1);
            ASSERT_GE(packed, previous) << major << ".42." << build;
            ASSERT_LT(packed, Pack(major, 43, 0, 0)) << major << ".42." << build;
            previous = packed;
        }
        // Only the upper bound is checked: past place 26 the letter drops to 0, so the packed
        // value does fall again.
        for (int letterPlace = -3; letterPlace <= 600; ++letterPlace)
            ASSERT_LT(Pack(major, 42, 7, letterPlace), Pack(major, 42, 8, 0)) << major << ".42.7." << letterPlace;
    }
}

}  // namespace
