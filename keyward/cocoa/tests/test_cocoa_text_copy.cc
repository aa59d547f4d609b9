// The text copy every adapter's GetText shares: cuts only between whole
// characters, always terminates, always reports the needed length.
#include "QvCocoaCodes.h"
#include "QvTextCopy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Runs QvCopyTextOut over a table of texts and buffer sizes and checks three things for each: the
// result code, the reported length and the bytes around the copy. Each case states what must end
// up in a buffer of its size, with multi-byte characters placed so that the cut falls inside or
// just after one. A separate test covers the call without a buffer.
struct CopyCase {
    const char* name;
    std::string text;
    u32 size;
    std::string copied;
    QvResult result;
};

class TextCopy : public testing::TestWithParam<CopyCase> {};

TEST_P(TextCopy, CopiesWholeCharactersAndReportsTheNeededLength)
{
    const CopyCase& c = GetParam();
    // Four bytes more than the size handed over: buffer[c.size] must keep its 'X', which shows an
    // overrun, and stays a valid index when the size is 0.
    std::string buffer(c.size + 4, 'X');
    // length goes in as the capacity and comes out as the bytes needed with the terminator: "aé"
    // with size 3 reports 1 + 2 + 1 = 4.
    u32 length = c.size;
    EXPECT_EQ(QvCopyTextOut(c.text, buffer.data(), length), c.result);
    EXPECT_EQ(length, c.text.size() + 1);
    if (c.size == 0) {
        EXPECT_EQ(buffer[0], 'X') << "nothing may be written into a buffer of size 0";
        return;
    }
    EXPECT_STREQ(buffer.c_str(), c.copied.c_str());
    EXPECT_EQ(buffer[c.size], 'X') << "written past the buffer";
}

// "é" is two bytes, "€" three, "😀" four.
INSTANTIATE_TEST_SUITE_P(Cases, TextCopy,
                         testing::Values(CopyCase{"fits", "abc", 4, "abc", kQvOK}, CopyCase{"empty", "", 1, "", kQvOK},
                                         CopyCase{"oneByteBuffer", "abc", 1, "", kQvErrTextCut},
                                         CopyCase{"zeroBuffer", "abc", 0, "", kQvErrTextCut},
                                         CopyCase{"asciiCut", "abcdef", 4, "abc", kQvErrTextCut},
                                         CopyCase{"cutInsideTwoByte", "aé", 3, "a", kQvErrTextCut},
                                         CopyCase{"twoByteFits", "aé", 4, "aé", kQvOK},
                                         CopyCase{"cutInsideThreeByte", "x€y", 4, "x", kQvErrTextCut},
                                         CopyCase{"cutAfterThreeByte", "x€y", 5, "x€", kQvErrTextCut},
                                         CopyCase{"cutInsideFourByte", "😀", 4, "", kQvErrTextCut},
                                         CopyCase{"cutInsideFourByteAfterText", "ab😀", 5, "ab", kQvErrTextCut}),
                         [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

TEST(TextCopyWithoutBuffer, CopiesNothingAndReportsTheNeededLength)
{
    u32 length = 1;
    // Without a buffer a length that is too small is no error: 1 goes in, 6 comes out, and the
    // result is kQvOK, not kQvErrTextCut.
    EXPECT_EQ(QvCopyTextOut("hello", nullptr, length), kQvOK);
    EXPECT_EQ(length, 6u);
}

}  // namespace
