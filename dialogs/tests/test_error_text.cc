/*
 * Checks the text that QvErrorToString gives for a result code, and the table of rows behind those
 * texts. The parameterised test turns a code and its expected text into one comparison, and the
 * instantiations below feed it groups of codes: odd texts, the server rule, the fallbacks and a
 * sample across the facilities. The last test leaves the function aside and walks the rows
 * themselves, so a bad row is caught even when no sample names its code. The cases share no state
 * and can run in any order.
 */
#include "QvErrorText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// One sample: the raw 32-bit code and the whole text expected for it, including the code in
// brackets where the text carries one.
struct TextCase {
    u32 code;
    const char* text;
};

class ErrorTextTest : public testing::TestWithParam<TextCase> {};

TEST_P(ErrorTextTest, GivesTheTextOfTheCode)
{
    // Both sides are compared as std::string, by content; comparing two char pointers would
    // compare addresses. The cast lets a case use a number for which QvResult may have no
    // enumerator.
    EXPECT_EQ(std::string(QvErrorToString(static_cast<QvResult>(GetParam().code))), GetParam().text);
}

// Texts that are easy to break by tidying: two codes sharing one text, a trailing tab or space,
// and texts such as the one for 0x8000201B that leave the code out. The comparison is exact, so
// each blank counts.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ErrorTextTest,
    testing::Values(TextCase{0x80000001, "(Code 80000001) Out of memory."},
                    TextCase{0x80001006, "(Code 80001006) Out of memory."},
                    TextCase{0x00000000, "(Code 00000000) Success."},
                    TextCase{0x0000A001, "(Code 0000A001) Specified model is already loaded in slot."},
                    TextCase{0x8000201B, "HTTP 404 - Not found."}, TextCase{0x8000302F, "0xfe from Server - Forbidden"},
                    TextCase{0x8000B006, "(Code 8000B006) Operation not supported on this mixer."},
                    TextCase{0x80002056, "(Code 80002056) An undefined error occurred: "},
                    TextCase{0x80003003, "(Code 80003003) Invalid server packet\t"},
                    TextCase{0x80009004, "(Code 80009004) MIDI device is busy."},
                    TextCase{0x80009005, "(Code 80009005) MIDI device is busy."}));

// The server rule comes before the table and covers every facility.
INSTANTIATE_TEST_SUITE_P(ServerRule, ErrorTextTest,
                         testing::Values(TextCase{0x80003800, "(Code 80003800) Unknown server error occurred."},
                                         TextCase{0x80003FFF, "(Code 80003FFF) Unknown server error occurred."},
                                         TextCase{0x8000B800, "(Code 8000B800) Unknown server error occurred."},
                                         TextCase{0x80007A00, "(Code 80007A00) Unknown server error occurred."},
                                         TextCase{0xFFFFFFFF, "(Code FFFFFFFF) Unknown server error occurred."},
                                         // Two of the three bits, or the bits without bit 31: not the rule.
                                         TextCase{0x80002800, "(Code 80002800) An undefined error occurred: "},
                                         TextCase{0x80003000,
                                                  "(Code 80003000) General server failure - try to avoid using."},
                                         TextCase{0x00003800, "(Code 00003800) Success."}));

// Codes that fall through to a general text, where bit 31 decides which one. 0x7FFFFFFF has it
// clear and reads as success, although all its other bits are set; 0x80000008 has it set and reads
// as an undefined error.
INSTANTIATE_TEST_SUITE_P(Defaults, ErrorTextTest,
                         testing::Values(TextCase{0x7FFFFFFF, "(Code 7FFFFFFF) Success."},
                                         TextCase{0x0000A003, "(Code 0000A003) Success."},
                                         TextCase{0x80000008, "(Code 80000008) An undefined error occurred: "},
                                         TextCase{0x8000C000, "(Code 8000C000) An undefined error occurred: "}));

// Samples spread over the fourth hex digit from the right, which runs from 0 to B and then D here.
// The last case, 0x0000A002, has bit 31 clear and still has a text of its own, so a clear bit 31
// does not by itself mean the plain success text.
INSTANTIATE_TEST_SUITE_P(
    OneOfEveryFacility, ErrorTextTest,
    testing::Values(TextCase{0x80000007, "(Code 80000007) An overflow occurred."},
                    TextCase{0x80001044, "(Code 80001044) Unknown XML error"},
                    TextCase{0x80002015, "HTTP 3xx Error (unknown redirect)."},
                    TextCase{0x8000205A, "HTTP request for a tolvex response."},
                    TextCase{0x80002059, "(Code 80002059) Client is being disconnected, must resend."},
                    TextCase{0x80003036, "(Code 80003036) KELzr contains pre-production hardware."},
                    TextCase{0x80004016, "(Code 80004016) Bad audio data alignment."},
                    TextCase{0x80005001, "(Code 80005001) Failed to load image."},
                    TextCase{0x8000600D, "(Code 8000600D) Some aspect of the file system is uninitialized"},
                    TextCase{0x8000700B, "(Code 8000700B) Device does not match what was expected."},
                    TextCase{0x80007105,
                             "(Code 80007105) Firmware verify failed. PLEASE turn the device OFF and on again."},
                    TextCase{0x80007218, "(Code 80007218) Firmware rejected update packet."},
                    TextCase{0x80007219, "(Code 80007219) The wireless receiver's controller was not restored."},
                    TextCase{0x80007301, "(Code 80007301) Hardware service unavailable or could not be opened."},
                    TextCase{0x80007411, "(Code 80007411) Timed out attempting to lock DSP for updates."},
                    TextCase{0x80008001, "(Code 80008001) Another Quorvel Application is already running."},
                    TextCase{0x8000900F, "(Code 8000900F) The MIDI port is being used by another application."},
                    TextCase{0x8000A00A, "(Code 8000A00A) Patch is in Compare Mode."},
                    TextCase{0x8000B000, "(Code 8000B000) Unknown mixer failure."},
                    TextCase{0x8000D004, "(Code 8000D004) Failed to create main application window."},
                    TextCase{0x0000A002, "(Code 0000A002) Edit Buffer success, but DSP load failed"}));

// Every row is reachable by its code, and its format takes the code at most
// once and nothing else: a second conversion would read past the argument.
TEST(ErrorTextTable, HoldsEachCodeOnceWithSafeFormats)
{
    const auto rows = QvErrorTextRows();
    // The count is pinned, so adding or removing a row means changing this number too.
    EXPECT_EQ(rows.size(), 346u);
    std::set<u32> codes;
    for (const QvErrorTextRow& row : rows) {
        // insert() reports false in second when the code is already in the set, which marks a
        // duplicate row. The message shows the code in hex, as the table's codes are written.
        EXPECT_TRUE(codes.insert(row.code).second) << std::hex << row.code;
        const std::string format = row.format;
        const size_t first = format.find('%');
        // A format without a percent sign passes, since some texts do not show their code.
        if (first != std::string::npos) {
            // %08X pads with zeros to eight capital hex digits, so 0xA001 comes out as 0000A001. A
            // format that ends early, such as one closing with "%08", compares unequal and fails.
            EXPECT_EQ(format.compare(first, 4, "%08X"), 0) << format;
            // Even an escaped "%%" after the code counts as a second percent sign here and fails.
            EXPECT_EQ(format.find('%', first + 1), std::string::npos) << format;
        }
    }
}

}  // namespace
