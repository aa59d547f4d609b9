// The SI element streams and the chunk checksum: width conversion, the
// message's alignment and growth, the memory reader's bounds, the reading
// glue's byte reversal and short reads, and the running sums.
#include "Checksum.h"
#include "Primitives/Stream.h"
#include "QvSIMessage.h"
#include "QvUUEExceptions.h"

#include "QvMemoryFile.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Bytes = std::vector<u8>;

// The whole buffer up to Length() is compared, so padding bytes put in for alignment count in the
// tests as much as the payload does.
Bytes MessageBytes(const QvSIObjs::Message& message)
{
    return Bytes(message.Data(), message.Data() + message.Length());
}

// The lambdas capture nothing, which lets them convert to the plain function pointers of the
// table; each builds its own stream, so no case depends on another. A failed ASSERT inside a
// lambda leaves just that lambda, and the loop goes on with the next case.
TEST(SIStreamsTest, WidthConversionAlignmentAndBounds)
{
    struct Case {
        const char* name;
        void (*check)();
    };
    const Case cases[] = {
        {"ReadAs of a 1-byte element into 4 bytes zero-extends",
         [] {
             const u8 stream[] = {0xAB};
             QvUUE::MemoryInStream in(stream, sizeof stream);
             // All bits start set, so a read that stored only the low byte would leave 0xFFFFFFAB
             // and fail the comparison.
             u32 value = 0xFFFFFFFF;
             EXPECT_EQ(in.ReadAs(&value, 4, 1, 1), 1);
             EXPECT_EQ(value, 0xABu);
         }},
        {"ReadAs narrows a 4-byte element to its low bytes",
         [] {
             const u8 stream[] = {0x44, 0x33, 0x22, 0x11};
             QvUUE::MemoryInStream in(stream, sizeof stream);
             u16 value = 0;
             // Elements are little-endian: 44 33 22 11 is 0x11223344, and the first two bytes kept
             // give 0x3344.
             EXPECT_EQ(in.ReadAs(&value, 2, 4, 1), 1);
             EXPECT_EQ(value, 0x3344);
         }},
        {"WriteAs of 0x11223344 as 2 bytes writes 0x3344",
         [] {
             QvSIObjs::Message message;
             const u32 value = 0x11223344;
             EXPECT_EQ(message.WriteAs(&value, 4, 2, 1), 1);
             EXPECT_EQ(MessageBytes(message), (Bytes{0x44, 0x33}));
         }},
        {"WriteAs widens with zeros",
         [] {
             QvSIObjs::Message message;
             const u8 value = 0x7F;
             EXPECT_EQ(message.WriteAs(&value, 1, 4, 1), 1);
             EXPECT_EQ(MessageBytes(message), (Bytes{0x7F, 0, 0, 0}));
         }},
        {"Message::Write of a 1-byte then a 4-byte element gives length 8",
         [] {
             QvSIObjs::Message message;
             const u8 first = 1;
             const u32 second = 0x05040302;
             EXPECT_EQ(message.Write(&first, 1, 1), 1);
             EXPECT_EQ(message.Write(&second, 4, 1), 1);
             // The 4-byte element has to start at a multiple of 4, so positions 1 to 3 are filled
             // with zeros and the length is 4 + 4 = 8.
             EXPECT_EQ(MessageBytes(message), (Bytes{1, 0, 0, 0, 2, 3, 4, 5}));
         }},
        {"Message::Read of 4 bytes at position 1 starts at 4",
         [] {
             // The 0xEE bytes stand where padding would be; a read that did not skip them would
             // bring them into the second value.
             const u8 body[] = {9, 0xEE, 0xEE, 0xEE, 1, 2, 3, 4};
             QvSIObjs::Message message(body, sizeof body);
             u8 first = 0;
             u32 second = 0;
             EXPECT_EQ(message.Read(&first, 1, 1), 1);
             EXPECT_EQ(message.Read(&second, 4, 1), 1);
             EXPECT_EQ(second, 0x04030201u);
             // The position is now 8, the end of the body. A message answers 0 there, whereas the
             // memory reader below answers -1 when no element fits.
             EXPECT_EQ(message.Read(&second, 4, 1), 0);
         }},
        {"Message::Read takes whole elements only",
         [] {
             const u8 body[] = {1, 2, 3, 4, 5, 6};
             QvSIObjs::Message message(body, sizeof body);
             u32 values[2] = {};
             // Six bytes hold one whole 4-byte element; the two left over do not make a second.
             EXPECT_EQ(message.Read(values, 4, 2), 1);
         }},
        {"MemoryInStream::Read (4, 3) with 6 bytes left returns 1",
         [] {
             const u8 stream[6] = {};
             QvUUE::MemoryInStream in(stream, sizeof stream);
             u32 values[3];
             EXPECT_EQ(in.Read(values, 4, 3), 1);
             // One element took 4 of the 6 bytes. The incomplete element is not consumed, so its 2
             // bytes remain.
             EXPECT_EQ(in.BytesLeft(), 2u);
         }},
        {"MemoryInStream::Read (4, 3) with 3 bytes left returns -1",
         [] {
             const u8 stream[3] = {};
             QvUUE::MemoryInStream in(stream, sizeof stream);
             u32 values[3];
             // Three bytes cannot fill one element. The -1 keeps this apart from a request for no
             // elements, which returns 0 in the next case.
             EXPECT_EQ(in.Read(values, 4, 3), -1);
         }},
        {"MemoryInStream::Read with n = 0 returns 0",
         [] {
             const u8 stream[3] = {};
             QvUUE::MemoryInStream in(stream, sizeof stream);
             u32 value;
             EXPECT_EQ(in.Read(&value, 4, 0), 0);
         }},
        {"InStreamGlue reading 10 bytes as 4-byte elements returns 2, reversed",
         [] {
             QvMemoryFile file;
             ASSERT_EQ(file.Open(false, 0, true, true), kQvOK);
             const u8 bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
             ASSERT_EQ(file.Write(bytes, sizeof bytes), sizeof bytes);
             // The write left the position at the end; without going back the glue would have
             // nothing left to read.
             ASSERT_EQ(file.SetPosition(0, IQvFile::QvFILE_SEEK_START), kQvOK);
             InStreamGlue glue(file);
             EXPECT_EQ(glue.BytesLeft(), 10u);
             u8 out[12] = {};
             // The call asks for 12 bytes and 10 are there: the count covers the two whole
             // elements, each reversed, while the last two bytes still arrive, in file order.
             EXPECT_EQ(glue.Read(out, 4, 3), 2);
             EXPECT_EQ(Bytes(out, out + 10), (Bytes{4, 3, 2, 1, 8, 7, 6, 5, 9, 10}));
             static_cast<void>(file.Close());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.check();
    }
}

// One-byte elements need no padding, so 1000 writes must give back exactly the 1000 bytes written;
// a byte lost or moved while the buffer grows shows up in the comparison.
TEST(SIStreamsTest, MessageGrowsGeometricallyAndKeepsItsBytes)
{
    QvSIObjs::Message message;
    std::vector<u8> written;
    for (u32 i = 0; i < 1000; ++i) {
        // The product is cut to a byte, and as 7 is odd the pattern repeats only after 256 writes,
        // which makes shifted bytes visible.
        const u8 byte = u8(i * 7);
        ASSERT_EQ(message.Write(&byte, 1, 1), 1);
        written.push_back(byte);
    }
    EXPECT_EQ(MessageBytes(message), written);
}

// The first sum adds up the elements and the second adds up the first sum after each element. For
// 1, 2, 3 the first runs 1, 3, 6 and the second 1, 4, 10. In the wrapping row 0xFFFFFFFF + 2 gives
// 1, and 0xFFFFFFFF + 1 gives 0.
TEST(SIChecksumTest, SumsTable)
{
    struct Case {
        const char* name;
        SIChecksum start;
        Bytes data;
        u32 elementSize;
        SIChecksum expected;
    };
    const Case cases[] = {
        {"01 02 03 as bytes", {}, {1, 2, 3}, 1, {6, 10}},
        {"0x0102, 0x0304 from zero", {}, {0x02, 0x01, 0x04, 0x03}, 2, {0x0406, 0x0508}},
        {"32-bit elements wrap", {}, {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0}, 4, {1, 0}},
        {"zero elements change nothing", {0x11, 0x22}, {}, 2, {0x11, 0x22}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SIChecksum state = c.start;
        // The count is in elements, not bytes. For the empty row it is 0 and data() may be null,
        // so the pointer must not be read then.
        DoChecksum(state, c.data.data(), c.elementSize, u32(c.data.size() / c.elementSize));
        EXPECT_EQ(state.a, c.expected.a);
        EXPECT_EQ(state.b, c.expected.b);
    }
    // Each chunk's sums start from zero, whatever came before.
    const u8 earlier[] = {9, 9, 9, 9};
    static_cast<void>(ChecksumOf(earlier, 2, 2));
    const u8 chunk[] = {0x02, 0x01, 0x04, 0x03};
    const SIChecksum sums = ChecksumOf(chunk, 2, 2);
    EXPECT_EQ(sums.a, 0x0406u);
    EXPECT_EQ(sums.b, 0x0508u);
}

// Six bytes are two full elements of three, so the exception can come only from the element size
// and not from short data. The sums must still be untouched afterwards.
TEST(SIChecksumTest, AnElementSizeOfThreeThrowsInsteadOfAborting)
{
    const u8 data[6] = {};
    SIChecksum state;
    try {
        DoChecksum(state, data, 3, 2);
        // FAIL ends the test at once, and it is reached only when the call above returned
        // normally.
        FAIL() << "no exception";
    } catch (const QvUUE::UpdateException& error) {
        EXPECT_EQ(error.Code(), QvUUE::kUUEFailure);
    }
    EXPECT_EQ(state.a, 0u);
}

}  // namespace
