/*
 * Checks how QvExpandingBuffer sizes, keeps and copies its block, and how the two in-memory
 * streams, the growable QvMemoryFile and the read-only QvMemoryFileStatic, answer the calls of
 * IQvFile. The growth cases go through one parameterized test, while the other tests build fresh
 * objects and walk them through a sequence of calls. A stream has to be opened before it can be
 * read, written or measured, and reads and writes move one shared position, so the order of calls
 * in a test matters. Tests of failing calls often also look at the content, size or error left
 * behind.
 */
#include "QvExpandingBuffer.h"
#include "QvMemoryFile.h"

#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace {

// Reads from the current position, not from the start, and shrinks the string to the number of
// bytes Read reports. A stream with more than count bytes left gives just the first count of them,
// 64 unless the caller says otherwise.
std::string ReadAll(IQvFile& stream, size_t count = 64)
{
    std::string bytes(count, '\0');
    bytes.resize(stream.Read(bytes.data(), count));
    return bytes;
}

// Takes the whole content through GetData instead of Read, so the current position does not
// matter. The explicit size keeps zero bytes in the content, which SetEOFPadsWithZerosOrCuts
// relies on.
std::string DataOf(QvMemoryFile& stream)
{
    const void* data = nullptr;
    u64 size = 0;
    EXPECT_EQ(stream.GetData(data, size), kQvOK);
    return std::string(static_cast<const char*>(data), size);
}

i64 SizeOf(IQvFile& stream)
{
    i64 size = -1;
    EXPECT_EQ(stream.GetSize(size), kQvOK);
    return size;
}

// --- QvExpandingBuffer -------------------------------------------------------------

struct GrowthCase {
    size_t minSize;
    QvExpandingBuffer::EXPAND_STRATEGY strategy;
    size_t request;
    // Expected block size. Steps round up to the next multiple of 1024 above the request (2047
    // gives 2048, 2048 gives 3072); doubling multiplies minSize until it fits (256 to 4096 for
    // 2049); exact takes the request itself, and the strategy value 7 does so too.
    size_t allocated;
};

class ExpandingBufferGrowthTest : public testing::TestWithParam<GrowthCase> {};

TEST_P(ExpandingBufferGrowthTest, AllocatesWhatTheStrategySays)
{
    const GrowthCase& c = GetParam();
    QvExpandingBuffer buffer(c.minSize, c.strategy);
    EXPECT_EQ(buffer.GetBufferSize(), 0u);
    ASSERT_TRUE(buffer.ExpandBuffer(c.request));
    EXPECT_EQ(buffer.GetBufferSize(), c.allocated);
    EXPECT_EQ(buffer.GetDataSize(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, ExpandingBufferGrowthTest,
    testing::Values(GrowthCase{256, QvExpandingBuffer::kExpandSteps, 2048, 3072},
                    GrowthCase{256, QvExpandingBuffer::kExpandSteps, 2047, 2048},
                    GrowthCase{256, QvExpandingBuffer::kExpandDouble, 2048, 2048},
                    GrowthCase{256, QvExpandingBuffer::kExpandDouble, 2049, 4096},
                    GrowthCase{256, QvExpandingBuffer::kExpandDouble, 10, 256},
                    GrowthCase{0, QvExpandingBuffer::kExpandDouble, 5, 8},
                    GrowthCase{256, QvExpandingBuffer::kExpandExact, 2049, 2049},
                    GrowthCase{256, static_cast<QvExpandingBuffer::EXPAND_STRATEGY>(7), 99, 99}));

TEST(ExpandingBufferTest, DoublingContinuesFromTheCurrentBlock)
{
    QvExpandingBuffer buffer(256, QvExpandingBuffer::kExpandDouble);
    ASSERT_TRUE(buffer.ExpandBuffer(300));
    EXPECT_EQ(buffer.GetBufferSize(), 512u);
    ASSERT_TRUE(buffer.ExpandBuffer(513));
    EXPECT_EQ(buffer.GetBufferSize(), 1024u);
    ASSERT_TRUE(buffer.ExpandBuffer(1000));
    EXPECT_EQ(buffer.GetBufferSize(), 1024u) << "a block that is large enough stays";
}

TEST(ExpandingBufferTest, AddDataKeepsBytesAcrossGrowthAndFromItself)
{
    // The minimum of 4 forces growth soon: 3 bytes fit into 4, 8 need 8, and 16 need a new block.
    // In that last append the source is the old block, so it must be read before it is released.
    QvExpandingBuffer buffer(4, QvExpandingBuffer::kExpandDouble);
    ASSERT_TRUE(buffer.AddData("abc", 3));
    ASSERT_TRUE(buffer.AddData("defgh", 5));
    ASSERT_TRUE(buffer.AddData(buffer.GetBufferPtr(), 8));  // the block moves while it grows
    ASSERT_TRUE(buffer.AddData(nullptr, 0));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.GetBufferPtr()), buffer.GetDataSize()),
              "abcdefghabcdefgh");
    EXPECT_FALSE(buffer.AddData(nullptr, 1));
}

TEST(ExpandingBufferTest, DataSizeTruncateAndReset)
{
    QvExpandingBuffer buffer(16, QvExpandingBuffer::kExpandSteps);
    ASSERT_TRUE(buffer.SetDataSize(10));
    EXPECT_EQ(buffer.GetDataSize(), 10u);
    EXPECT_TRUE(buffer.TruncateData(20));
    EXPECT_EQ(buffer.GetDataSize(), 10u) << "TruncateData never grows";
    EXPECT_TRUE(buffer.TruncateData(4));
    EXPECT_EQ(buffer.GetDataSize(), 4u);
    // 5000 rounds up to 5 * 1024 = 5120. The call enlarges the block for now but not the minimum
    // given to the constructor, which is why Reset comes back to 16.
    ASSERT_TRUE(buffer.SetMinSize(5000));
    EXPECT_EQ(buffer.GetBufferSize(), 5120u);
    buffer.Reset();
    EXPECT_EQ(buffer.GetDataSize(), 0u);
    EXPECT_EQ(buffer.GetBufferSize(), 16u) << "the stored minimum is kept";
    EXPECT_EQ(buffer.SetExpansionStrategy(QvExpandingBuffer::kExpandExact), QvExpandingBuffer::kExpandSteps);
    EXPECT_EQ(buffer.GetExpansionStrategy(), QvExpandingBuffer::kExpandExact);
}

TEST(ExpandingBufferTest, CopiesAreDeepAndKeepTheStrategy)
{
    QvExpandingBuffer original(8, QvExpandingBuffer::kExpandSteps);
    ASSERT_TRUE(original.AddData("payload", 7));
    QvExpandingBuffer copy(original);
    EXPECT_EQ(copy.GetBufferSize(), original.GetBufferSize());
    EXPECT_EQ(copy.GetExpansionStrategy(), QvExpandingBuffer::kExpandSteps);
    ASSERT_NE(copy.GetBufferPtr(), original.GetBufferPtr());
    EXPECT_EQ(std::memcmp(copy.GetBufferPtr(), "payload", 7), 0);

    QvExpandingBuffer assigned(1, QvExpandingBuffer::kExpandDouble);
    ASSERT_TRUE(assigned.AddData("old", 3));
    assigned = original;
    EXPECT_EQ(assigned.GetDataSize(), 7u);
    EXPECT_EQ(assigned.GetExpansionStrategy(), QvExpandingBuffer::kExpandSteps);
    // Through this alias, source and target are the same object. An operator that released its
    // block before copying would lose the payload here.
    const QvExpandingBuffer& itself = assigned;
    assigned = itself;
    EXPECT_EQ(std::memcmp(assigned.GetBufferPtr(), "payload", 7), 0);

    // A source that has not allocated anything leaves the target without a block too, so the old
    // one is dropped and not merely marked as empty.
    const QvExpandingBuffer empty(4, QvExpandingBuffer::kExpandDouble);
    assigned = empty;
    EXPECT_EQ(assigned.GetBufferSize(), 0u);
    EXPECT_EQ(assigned.GetDataSize(), 0u);
}

// Sizes taken from a packet must not wrap or loop: each request below either
// cannot be represented or cannot be allocated.
TEST(ExpandingBufferTest, ImpossibleSizesAnswerFalseAndLeaveTheBuffer)
{
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    for (const auto strategy :
         {QvExpandingBuffer::kExpandDouble, QvExpandingBuffer::kExpandSteps, QvExpandingBuffer::kExpandExact}) {
        SCOPED_TRACE(static_cast<int>(strategy));
        QvExpandingBuffer buffer(256, strategy);
        ASSERT_TRUE(buffer.AddData("keep", 4));
        const size_t blockSize = buffer.GetBufferSize();
        // kMax - 100 wraps when rounded up to a multiple of 1024, doubling has no power of two
        // above kMax / 2 + 1, and 1 << 50 is a valid number that needs a 64-bit size_t.
        for (const size_t n : {kMax, kMax - 100, kMax / 2 + 1, size_t{1} << 50}) {
            EXPECT_FALSE(buffer.ExpandBuffer(n));
            EXPECT_FALSE(buffer.SetDataSize(n));
            // With 4 bytes stored, adding kMax - 3 makes the sum exactly 2^64 on a 64-bit
            // platform, which wraps to 0, so larger values of n are lowered to it. The source has
            // just two bytes, so the size must be refused before anything is copied.
            EXPECT_FALSE(buffer.AddData("x", kMax - 3 < n ? kMax - 3 : n));
        }
        EXPECT_EQ(buffer.GetBufferSize(), blockSize);
        EXPECT_EQ(buffer.GetDataSize(), 4u);
        EXPECT_EQ(std::memcmp(buffer.GetBufferPtr(), "keep", 4), 0);
    }
}

// --- QvMemoryFile -------------------------------------------------------------------

TEST(MemoryFileTest, OverwriteThenAppend)
{
    QvMemoryFile stream;
    ASSERT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/false), kQvOK);
    EXPECT_EQ(stream.Write("abc", 3), 3u);
    ASSERT_EQ(stream.SetPosition(1, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(stream.Write("12345", 5), 5u);
    EXPECT_EQ(stream.GetLastRWError(), kQvOK);
    EXPECT_EQ(SizeOf(stream), 6);
    EXPECT_EQ(DataOf(stream), "a12345");
}

TEST(MemoryFileTest, SetEOFPadsWithZerosOrCuts)
{
    QvMemoryFile stream;
    ASSERT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(stream.Write("wxyz", 4), 4u);
    // Moving past the end is allowed and changes no content; SetEOF then makes the position the
    // new size, filling bytes 4 to 7 with zeros. From position 2 the same call cuts.
    ASSERT_EQ(stream.SetPosition(8, IQvFile::QvFILE_SEEK_START), kQvOK);
    ASSERT_EQ(stream.SetEOF(), kQvOK);
    EXPECT_EQ(DataOf(stream), std::string("wxyz\0\0\0\0", 8));
    ASSERT_EQ(stream.SetPosition(2, IQvFile::QvFILE_SEEK_START), kQvOK);
    ASSERT_EQ(stream.SetEOF(), kQvOK);
    EXPECT_EQ(DataOf(stream), "wx");
    // The position 2^32 itself is accepted, and it is SetEOF that refuses it as a size and leaves
    // the two bytes alone.
    ASSERT_EQ(stream.SetPosition(i64{1} << 32, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(stream.SetEOF(), kQvFileErrOverflow);
    EXPECT_EQ(DataOf(stream), "wx");
}

TEST(MemoryFileTest, ShortReadAnswersEndOfFileWhereTheStaticOneAnswersZero)
{
    const char eight[] = "01234567";
    QvMemoryFile growable;
    ASSERT_EQ(growable.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(growable.Write(eight, 8), 8u);
    QvMemoryFileStatic fixed(eight, 8);
    ASSERT_EQ(fixed.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    // Both streams get the same request for 10 bytes with 4 left and return the same bytes. The
    // difference lies in GetLastRWError, so code that takes any IQvFile must detect a short read
    // by the count and not by that error.
    for (IQvFile* stream : {static_cast<IQvFile*>(&growable), static_cast<IQvFile*>(&fixed)}) {
        ASSERT_EQ(stream->SetPosition(4, IQvFile::QvFILE_SEEK_START), kQvOK);
        EXPECT_EQ(ReadAll(*stream, 10), "4567");
    }
    EXPECT_EQ(growable.GetLastRWError(), kQvFileErrEndOfFile);
    EXPECT_EQ(fixed.GetLastRWError(), kQvOK);
}

TEST(MemoryFileTest, PositionPastTheEndIsReportedByReadAndWrite)
{
    QvMemoryFile stream;
    ASSERT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(stream.Write("abc", 3), 3u);
    ASSERT_EQ(stream.SetPosition(5, IQvFile::QvFILE_SEEK_START), kQvOK);
    char byte = 0;
    EXPECT_EQ(stream.Read(&byte, 1), 0u);
    EXPECT_EQ(stream.GetLastRWError(), kQvFileErrEndOfFile);
    // Unlike SetEOF, Write does not fill a gap: from position 5 in 3 bytes it stores nothing.
    // Position 3, the end itself, is accepted below.
    EXPECT_EQ(stream.Write("d", 1), 0u);
    EXPECT_EQ(stream.GetLastRWError(), kQvFileErrEndOfFile);
    EXPECT_EQ(DataOf(stream), "abc");
    ASSERT_EQ(stream.SetPosition(3, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(stream.Write("d", 1), 1u) << "writing exactly at the end appends";
    EXPECT_EQ(DataOf(stream), "abcd");
}

TEST(MemoryFileTest, WriteThatCannotGrowChangesNothing)
{
    QvMemoryFile stream;
    ASSERT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(stream.Write("abc", 3), 3u);
    ASSERT_EQ(stream.SetPosition(1, IQvFile::QvFILE_SEEK_START), kQvOK);
    // Position 1 plus this count wraps to 0, so a check on the plain sum would see a tiny write.
    // The refusal must come before the copy, since the source has three bytes.
    EXPECT_EQ(stream.Write("xy", std::numeric_limits<size_t>::max()), 0u);
    EXPECT_EQ(stream.GetLastRWError(), kQvErrOutOfMemory);
    EXPECT_EQ(DataOf(stream), "abc");
    i64 position = 0;
    ASSERT_EQ(stream.GetPosition(position), kQvOK);
    EXPECT_EQ(position, 1);
}

TEST(MemoryFileTest, OpenStatesAndDataThatOutlivesClose)
{
    QvMemoryFile stream;
    EXPECT_EQ(stream.RequestStreamType(), 2);
    char byte = 0;
    i64 value = 0;
    // Preset to values other than null and 0 so that the checks below show GetData clearing both
    // outputs when it fails.
    const void* data = &byte;
    u64 size = 1;
    EXPECT_EQ(stream.Read(&byte, 1), 0u);
    EXPECT_EQ(stream.GetLastRWError(), kQvFileErrNotOpen);
    EXPECT_EQ(stream.Write(&byte, 1), 0u);
    EXPECT_EQ(stream.GetLastRWError(), kQvFileErrNotOpen);
    EXPECT_EQ(stream.SetPosition(0, IQvFile::QvFILE_SEEK_START), kQvFileErrNotOpen);
    EXPECT_EQ(stream.GetPosition(value), kQvFileErrNotOpen);
    EXPECT_EQ(stream.GetSize(value), kQvFileErrNotOpen);
    EXPECT_EQ(stream.SetEOF(), kQvFileErrNotOpen);
    EXPECT_EQ(stream.GetData(data, size), kQvFileErrNotOpen);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);

    ASSERT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvFileErrAlreadyOpen);
    ASSERT_EQ(stream.Write("kept", 4), 4u);
    ASSERT_EQ(stream.Close(), kQvOK);
    // Close keeps the content, and a new open at offset 0 reads it from the start. The read-only
    // open blocks writing for this session; the later writable open with truncate discards the
    // content.
    ASSERT_EQ(stream.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(ReadAll(stream), "kept");
    EXPECT_EQ(stream.Write("x", 1), 0u);
    EXPECT_EQ(stream.GetLastRWError(), kQvFileErrAccessDenied);
    EXPECT_EQ(stream.SetEOF(), kQvFileErrAccessDenied);
    ASSERT_EQ(stream.Close(), kQvOK);
    ASSERT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/true), kQvOK);
    EXPECT_EQ(SizeOf(stream), 0) << "truncate empties";

    QvStringEx name("before");
    EXPECT_FALSE(stream.RequestName(name));
    EXPECT_TRUE(name == "");
}

TEST(MemoryFileTest, SubStreamIsAClosedCopyOfTheWindow)
{
    QvMemoryFile stream;
    ASSERT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(stream.Write("0123456789", 10), 10u);

    struct SubCase {
        i64 offset;
        i64 length;
        const char* content;  // null: refused
    };
    // A length of 0 or -1 means up to the end, and one that reaches too far is cut: offset 8 with
    // length 5 gives the last two bytes. Offset 10, equal to the size, gives an empty stream,
    // while offsets 11 and -1 and a length of -2 give null.
    for (const SubCase& c : {SubCase{2, 3, "234"}, SubCase{2, 0, "23456789"}, SubCase{2, -1, "23456789"},
                             SubCase{8, 5, "89"}, SubCase{10, 0, ""}, SubCase{11, 0, nullptr},
                             SubCase{-1, 2, nullptr}, SubCase{0, -2, nullptr}}) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", length " << c.length);
        std::unique_ptr<IQvFile> sub = stream.AcquireSubStream(c.offset, c.length);
        if (c.content == nullptr) {
            EXPECT_EQ(sub, nullptr);
            continue;
        }
        ASSERT_NE(sub, nullptr);
        char byte = 0;
        EXPECT_EQ(sub->Read(&byte, 1), 0u) << "handed out closed";
        ASSERT_EQ(sub->Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        EXPECT_EQ(ReadAll(*sub), c.content);
        EXPECT_EQ(sub->Write("!", 1), 1u);
    }
    EXPECT_EQ(DataOf(stream), "0123456789") << "the copies are the sub-streams' own";
}

TEST(MemoryFileTest, OpenFromFileReadsTheWholeFile)
{
    QvTempFolder folder;
    const std::string path = folder / "whole";
    ASSERT_TRUE(QvWriteTestFile(path, std::string(5000, 'q')));
    QvMemoryFile stream;
    ASSERT_EQ(stream.OpenFromFile(path.c_str(), true), kQvOK);
    EXPECT_EQ(DataOf(stream), std::string(5000, 'q'));
    EXPECT_EQ(stream.OpenFromFile(path.c_str(), true), kQvFileErrAlreadyOpen);
    ASSERT_EQ(stream.Close(), kQvOK);

    EXPECT_EQ(stream.OpenFromFile((folder / "missing").c_str(), true), kQvFileErrNotFound);
    // A directory exists but cannot be read as a file, so the answer differs from the one for a
    // missing path. The stream is still closed after both failures.
    EXPECT_EQ(stream.OpenFromFile(folder.Path().c_str(), true), kQvFileErrOpen);
    i64 size = 0;
    EXPECT_EQ(stream.GetSize(size), kQvFileErrNotOpen);
}

// --- QvMemoryFileStatic --------------------------------------------------------------

TEST(MemoryFileStaticTest, ReadsOnlyAndNeverWrites)
{
    const char bytes[] = "static";
    QvMemoryFileStatic stream(bytes, 6);
    EXPECT_EQ(stream.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvFileErrAccessDenied);
    EXPECT_EQ(stream.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/true), kQvFileErrAccessDenied);
    EXPECT_EQ(stream.Open(/*readOnly=*/true, -1, /*create=*/false, /*truncate=*/false), kQvErrInvalidParameter);
    char byte = 0;
    EXPECT_EQ(stream.Write(&byte, 1), 0u);
    EXPECT_EQ(stream.GetLastRWError(), kQvFileErrNotOpen);
    EXPECT_EQ(stream.SetEOF(), kQvFileErrNotOpen);

    ASSERT_EQ(stream.Open(/*readOnly=*/true, 2, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(stream.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvFileErrAlreadyOpen);
    // Opened at offset 2, so reading skips "st". GetData further down still gives all 6 bytes from
    // their first one.
    EXPECT_EQ(ReadAll(stream), "atic");
    EXPECT_EQ(stream.Write(&byte, 1), 0u);
    EXPECT_EQ(stream.GetLastRWError(), kQvErrNotImplemented);
    EXPECT_EQ(stream.SetEOF(), kQvFileErrAccessDenied);
    const void* data = nullptr;
    u64 size = 0;
    ASSERT_EQ(stream.GetData(data, size), kQvOK);
    // The same address, not just equal content: the stream hands out the caller's own array, which
    // must outlive it.
    EXPECT_EQ(data, bytes);
    EXPECT_EQ(size, 6u);
    ASSERT_EQ(stream.Close(), kQvOK);
    EXPECT_EQ(stream.GetData(data, size), kQvFileErrNotOpen);
    EXPECT_EQ(stream.GetLastRWError(), kQvFileErrNotOpen);
}

TEST(MemoryFileStaticTest, SubStreamSharesTheBytesAndStaysInside)
{
    const char bytes[] = "0123456789";
    QvMemoryFileStatic stream(bytes, 10);
    EXPECT_EQ(stream.AcquireSubStream(11, 0), nullptr);
    EXPECT_EQ(stream.AcquireSubStream(-1, 0), nullptr);
    EXPECT_EQ(stream.AcquireSubStream(0, -2), nullptr);
    std::unique_ptr<IQvFile> sub = stream.AcquireSubStream(7, 100);
    ASSERT_NE(sub, nullptr);
    ASSERT_EQ(sub->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(SizeOf(*sub), 3);
    EXPECT_EQ(ReadAll(*sub), "789");
    std::unique_ptr<IQvFile> empty = stream.AcquireSubStream(10, 0);
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(SizeOf(*empty), 0);

    QvMemoryFileStatic nothing(nullptr, 50);
    ASSERT_EQ(nothing.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    EXPECT_EQ(SizeOf(nothing), 0) << "no bytes to read without data";
}

}  // namespace
