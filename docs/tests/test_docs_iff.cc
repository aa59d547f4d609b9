// The IFF chunk engine against byte fixtures built by hand (QvIFFBytes):
// writing, padding, container sizes, the search rules, identification of
// heads, byte order, and its failures.
#include "QvDocFileType.h"
#include "QvDocIFF.h"
#include "QvDocIFFUtil.h"
#include "support/QvIFFBytes.h"
#include "support/QvScriptedFile.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace std::string_view_literals;

// Prefilled into outputs before a call, so a test can tell an output the call left alone from one
// it set to 0.
constexpr u32 kNotWritten = 0xDEADBEEF;

// The letters repeat after 26 places, so a lost or shifted byte changes the text. Filled(71, 'a')
// runs through the alphabet twice and ends in 's', since 70 % 26 is 18.
std::string Filled(size_t count, char first)
{
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i)
        text[i] = char(first + i % 26);
    return text;
}

// A stream over bytes, open for reading.
class Reading {
public:
    // EXPECT and not ASSERT, because a fatal gtest assertion returns from its function with a
    // value, which a constructor cannot do. A failed open is therefore recorded and the test body
    // still runs.
    explicit Reading(const std::vector<u8>& bytes) : file(bytes)
    {
        EXPECT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    }
    QvScriptedFile file;
};

// A stream open for writing, empty.
class Writing {
public:
    Writing() { EXPECT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK); }
    QvScriptedFile file;
};

// Reads from the current position and moves it on. The text is cut to the number of bytes Read
// reports, so a short read shows as a shorter string in the comparison instead of trailing NULs.
std::string ReadString(IQvFile& file, size_t count)
{
    std::string text(count, '\0');
    text.resize(file.Read(text.data(), count));
    return text;
}

// --- Writing ---------------------------------------------------------------

struct PaddingCase {
    const char* name;
    // Given to the fixture builder, the writer and the reader alike. The bytes do not record
    // whether chunks are padded, so a reader with the other setting would look for the head after
    // an odd chunk one byte off.
    bool pad;
};

class IFFPadding : public testing::TestWithParam<PaddingCase> {};

TEST_P(IFFPadding, OddChunkIsWrittenAndReadBackByTheFlag)
{
    const bool pad = GetParam().pad;
    // An odd length is what makes the flag matter: 71 bytes take 72 in a padded file and 71 in an
    // unpadded one.
    const std::string odd = Filled(71, 'a');
    const std::vector<u8> expected =
        QvIFFBytes().Begin("FORM", "QvTS").Chunk("ODD ", odd, pad).Chunk("NEXT", "xy").End().Bytes();

    QvDocIFF writer(pad);
    Writing out;
    ASSERT_EQ(writer.IFFSaveToStream(&out.file), kQvOK);
    ASSERT_EQ(writer.WriteDescend(&out.file, QvFourCC("FORM"), QvFourCC("QvTS")), kQvOK);
    ASSERT_EQ(writer.WriteChunk(&out.file, QvFourCC("ODD "), odd.data(), 71), kQvOK);
    ASSERT_EQ(writer.WriteChunk(&out.file, QvFourCC("NEXT"), "xy", 2), kQvOK);
    ASSERT_EQ(writer.WriteAscend(&out.file), kQvOK);
    EXPECT_EQ(out.file.Contents(), expected);
    // The form head takes 12 bytes and each chunk head 8, so the whole is 102 bytes padded and 101
    // unpadded. This also checks the fixture itself, which the writer was just compared with.
    EXPECT_EQ(expected.size(), pad ? 12u + 8 + 72 + 8 + 2 : 12u + 8 + 71 + 8 + 2);

    QvDocIFF reader(pad);
    Reading in(expected);
    u32 type = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), kQvOK);
    _QvIFF_FileChunkInfo chunk{};
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("ODD "), 0, &chunk), kQvOK);
    // The size is the room the data takes in the file, pad byte included, while storedSize is the
    // number written in the head. A caller that wants the true data length needs storedSize.
    EXPECT_EQ(chunk.size, pad ? 72u : 71u);
    EXPECT_EQ(chunk.storedSize, 71u);
    // The position is the offset of the chunk's head, not of its data. The first child starts
    // right after the 12 bytes of the form head.
    EXPECT_EQ(chunk.position, 12);
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("NEXT"), 0, &chunk), kQvOK);
    // 12 for the form head, 8 for the odd chunk's head and 72 or 71 for its data.
    EXPECT_EQ(chunk.position, pad ? 92 : 91);
    // A successful SeekChunk leaves the stream at the first data byte, behind the head, so the
    // data can be read at once.
    EXPECT_EQ(ReadString(in.file, 2), "xy");
}

// The names become part of the gtest test names, so they must be unique within the suite and use
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Flags, IFFPadding,
    testing::Values(PaddingCase{"padded", true}, PaddingCase{"unpadded", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A container's size is known only once its last child is written, so WriteAscend goes back and
// fills it in. Nesting a list between two chunks of the form checks that the inner total reaches
// the outer one.
TEST(IFFWrite, ListAndFormSizesAfterTwoAscends)
{
    QvDocIFF writer;
    Writing out;
    ASSERT_EQ(writer.IFFSaveToStream(&out.file), kQvOK);
    ASSERT_EQ(writer.WriteDescend(&out.file, QvFourCC("FORM"), QvFourCC("QvTS")), kQvOK);
    ASSERT_EQ(writer.WriteChunk(&out.file, QvFourCC("AAAA"), "abc", 3), kQvOK);
    ASSERT_EQ(writer.WriteDescend(&out.file, QvFourCC("LIST"), QvFourCC("LTYP")), kQvOK);
    ASSERT_EQ(writer.WriteChunk(&out.file, QvFourCC("BBBB"), "12345", 5), kQvOK);
    // The text goes out without a terminator: the chunk holds the four bytes of "text", as the
    // fixture states.
    ASSERT_EQ(writer.WriteIFFTextChunk(&out.file, QvFourCC("CCCC"), "text"), kQvOK);
    ASSERT_EQ(writer.WriteAscend(&out.file), kQvOK);
    ASSERT_EQ(writer.WriteChunk(&out.file, QvFourCC("DDDD"), "z", 1), kQvOK);
    ASSERT_EQ(writer.WriteAscend(&out.file), kQvOK);

    const std::vector<u8> bytes = out.file.Contents();
    const std::vector<u8> expected = QvIFFBytes()
                                         .Begin("FORM", "QvTS")
                                         .Chunk("AAAA", "abc")
                                         .Begin("LIST", "LTYP")
                                         .Chunk("BBBB", "12345")
                                         .Chunk("CCCC", "text")
                                         .End()
                                         .Chunk("DDDD", "z")
                                         .End()
                                         .Bytes();
    EXPECT_EQ(bytes, expected);
    // The list: its type word and two padded chunks with heads; the form: its
    // type word, the list with its head and the other two chunks.
    const u32 listSize = 4 + (8 + 6) + (8 + 4);
    // 4 + 12 + 38 + 10 = 64. The list counts with 8 bytes more than its own size, because a size
    // leaves out the id and the size word in front of it.
    const u32 formSize = 4 + (8 + 4) + (8 + listSize) + (8 + 2);
    EXPECT_EQ(listSize, 30u);
    // Sizes are stored big-endian, here in bytes 4 to 7 of the form head. The shifts work on int,
    // hence the cast of the expected value to the same signedness.
    EXPECT_EQ(bytes[4] << 24 | bytes[5] << 16 | bytes[6] << 8 | bytes[7], int(formSize));
    // The list starts at 24, after the form head (12) and "AAAA" with its pad byte (8 + 4), so its
    // size word is at 28.
    EXPECT_EQ(bytes[28] << 24 | bytes[29] << 16 | bytes[30] << 8 | bytes[31], int(listSize));
    // The stream is left at the end after filling in the sizes.
    i64 position = 0;
    // Had the stream stayed at the patched size word, whatever is written next would overwrite the
    // content of the form.
    ASSERT_EQ(out.file.GetPosition(position), kQvOK);
    EXPECT_EQ(position, i64(bytes.size()));
}

// A bundle's list holding a form that another document wrote into the same
// stream: the list's size covers it once it is counted.
TEST(IFFWrite, BytesOfAnotherWriterCountIntoTheOpenContainer)
{
    Writing out;
    QvDocIFF outer;
    QvDocIFF inner;
    // Bytes can only be counted into an open container, so the call is refused before the first
    // descend.
    EXPECT_EQ(outer.CountWrittenBytes(4), kQvDocErrNoWriteContainer);
    ASSERT_EQ(outer.IFFSaveToStream(&out.file), kQvOK);
    ASSERT_EQ(outer.WriteDescend(&out.file, QvFourCC("FORM"), QvFourCC("QvBA")), kQvOK);
    ASSERT_EQ(outer.WriteDescend(&out.file, QvFourCC("LIST"), QvFourCC("BANK")), kQvOK);
    // The inner writer keeps its own stack of containers and starts at the stream's current
    // position. The outer one learns nothing of what it writes, and its list is still open on its
    // own stack.
    ASSERT_EQ(inner.IFFSaveToStream(&out.file), kQvOK);
    ASSERT_EQ(inner.WriteDescend(&out.file, QvFourCC("FORM"), QvFourCC("QvPA")), kQvOK);
    ASSERT_EQ(inner.WriteChunk(&out.file, QvFourCC("PINF"), "abc", 3), kQvOK);
    ASSERT_EQ(inner.WriteAscend(&out.file), kQvOK);
    // The inner form's head (12), the head of its chunk (8) and three data bytes with one pad byte
    // (4). This has to come before the outer ascend that closes the list, whose size becomes 4 +
    // 24 + 10 = 38 with the tail chunk.
    ASSERT_EQ(outer.CountWrittenBytes(12 + 8 + 4), kQvOK);
    ASSERT_EQ(outer.WriteChunk(&out.file, QvFourCC("TAIL"), "t", 1), kQvOK);
    ASSERT_EQ(outer.WriteAscend(&out.file), kQvOK);
    ASSERT_EQ(outer.WriteAscend(&out.file), kQvOK);
    const std::vector<u8> expected = QvIFFBytes()
                                         .Begin("FORM", "QvBA")
                                         .Begin("LIST", "BANK")
                                         .Begin("FORM", "QvPA")
                                         .Chunk("PINF", "abc")
                                         .End()
                                         .Chunk("TAIL", "t")
                                         .End()
                                         .End()
                                         .Bytes();
    EXPECT_EQ(out.file.Contents(), expected);
}

TEST(IFFWrite, AscendWithoutOpenContainerFails)
{
    QvDocIFF iff;
    Writing out;
    EXPECT_EQ(iff.WriteAscend(&out.file), kQvDocErrNoWriteContainer);
    EXPECT_EQ(iff.ReadAscend(&out.file), kQvDocErrNoReadContainer);
    // With nothing open, the missing container is reported even for a null stream, with the same
    // code as for a real one.
    EXPECT_EQ(iff.ReadAscend(nullptr), kQvDocErrNoReadContainer);
}

TEST(IFFWrite, SaveForgetsContainersLeftOpen)
{
    QvDocIFF writer;
    Writing out;
    // A descend works without a save before it, and leaves the form open on purpose. The save that
    // follows must drop it, or a later ascend would patch a size into a head from an earlier run.
    ASSERT_EQ(writer.WriteDescend(&out.file, QvFourCC("FORM"), QvFourCC("QvTS")), kQvOK);
    ASSERT_EQ(writer.IFFSaveToStream(&out.file), kQvOK);
    EXPECT_EQ(writer.WriteAscend(&out.file), kQvDocErrNoWriteContainer);
}

// Each write step fails once the stream refuses bytes; the open containers
// stay as they were, so the form closes with the size of what was written.
struct WriteFault {
    const char* name;
    size_t budget;  // bytes the stream takes after the form head
    // This flag is looked at first, then failChunk. With both false the step under test is the
    // ascend.
    bool failDescend;
    bool failChunk;
};

class IFFWriteFailure : public testing::TestWithParam<WriteFault> {};

TEST_P(IFFWriteFailure, ShortWriteLeavesTheStackAsItWas)
{
    const WriteFault& fault = GetParam();
    QvDocIFF writer;
    Writing out;
    ASSERT_EQ(writer.IFFSaveToStream(&out.file), kQvOK);
    ASSERT_EQ(writer.WriteDescend(&out.file, QvFourCC("FORM"), QvFourCC("QvTS")), kQvOK);
    // Set only after the form head is out, so that the budgets count from the bytes that follow
    // it.
    out.file.LimitWrites(fault.budget);
    QvResult result = kQvOK;
    if (fault.failDescend)
        result = writer.WriteDescend(&out.file, QvFourCC("LIST"), QvFourCC("LTYP"));
    else if (fault.failChunk)
        result = writer.WriteChunk(&out.file, QvFourCC("AAAA"), "abc", 3);
    else
        result = writer.WriteAscend(&out.file);
    // Each kind of step reports a partial write with the same code, whether it was cut in a head,
    // in data, in the pad byte or in the size that is filled in.
    EXPECT_EQ(result, kQvDocErrShortWrite);

    out.file.LimitWrites(std::nullopt);
    // The ascend case is cut while the size is being filled in, so the position is put back to the
    // end before the form is closed again.
    ASSERT_EQ(out.file.SetPosition(0, IQvFile::QvFILE_SEEK_END), kQvOK);
    ASSERT_EQ(writer.WriteAscend(&out.file), kQvOK);
    // Exactly one container was open: the failed descend pushed no list, and the failed ascend did
    // not remove the form.
    EXPECT_EQ(writer.WriteAscend(&out.file), kQvDocErrNoWriteContainer);
    const std::vector<u8> bytes = out.file.Contents();
    // The lowest byte of the form's big-endian size. 4 stands for the type word alone, although up
    // to 11 bytes of the failed step may lie in the file behind it.
    EXPECT_EQ(bytes[7], 4) << "the failed write added nothing to the form's size";
}

// Each budget ends inside one part of the step: 5 of the 12 bytes of a list head, 3 of the 8 of a
// chunk head, the head and 1 of 3 data bytes (9), head and data without the pad byte (11), and 2
// of the 4 bytes of the size.
INSTANTIATE_TEST_SUITE_P(Steps, IFFWriteFailure,
    testing::Values(WriteFault{"descend_head", 5, true, false}, WriteFault{"chunk_head", 3, false, true},
        WriteFault{"chunk_data", 9, false, true}, WriteFault{"chunk_pad", 11, false, true},
        WriteFault{"ascend_size", 2, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IFFWrite, ContainerAtFourGiBIsRefused)
{
    QvDocIFF writer;
    Writing out;
    // 1 << 32 is the first offset that no longer fits in 32 bits. The shift is done on i64 because
    // it would overflow an int.
    ASSERT_EQ(out.file.SetPosition(i64(1) << 32, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(writer.WriteDescend(&out.file, QvFourCC("FORM"), QvFourCC("QvTS")), kQvDocErrTooLarge);
    // The refused descend must leave nothing on the stack, so there is no form to close.
    EXPECT_EQ(writer.WriteAscend(&out.file), kQvDocErrNoWriteContainer);
}

// --- Reading -----------------------------------------------------------------

// A form of chunks A X A A X and a list, for the search rules.
std::vector<u8> SearchFixture()
{
    // Each payload differs, so the text read back tells which chunk was found. The list holds an
    // "AAAA" of its own that must not count for the form, and "x0x" has an odd length, so a walk
    // must step over its pad byte.
    return QvIFFBytes()
        .Begin("FORM", "QvPA")
        .Chunk("AAAA", "a0")
        .Chunk("XXXX", "x0x")
        .Chunk("AAAA", "a1")
        .Begin("LIST", "LTYP")
        .Chunk("AAAA", "inner")
        .End()
        .Chunk("AAAA", "a2")
        .Chunk("XXXX", "x1")
        .End()
        .Bytes();
}

TEST(IFFRead, IndexCountsFromTheFirstChildAndMinusOneFromHere)
{
    QvDocIFF reader;
    Reading in(SearchFixture());
    u32 type = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), kQvOK);

    // From anywhere, index 2 is the third "AAAA" of the form itself.
    ASSERT_EQ(in.file.SetPosition(0, IQvFile::QvFILE_SEEK_END), kQvOK);
    _QvIFF_FileChunkInfo chunk{};
    // The form's own "AAAA" chunks are a0, a1 and a2. A search that went down into the list would
    // count "inner" as the third and read "in" here.
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("AAAA"), 2, &chunk), kQvOK);
    EXPECT_EQ(ReadString(in.file, 2), "a2");

    // -1 goes on from the current position: after the first, the second.
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("AAAA"), 0, &chunk), kQvOK);
    EXPECT_EQ(ReadString(in.file, 2), "a0");
    // The current position has to be the head of a chunk. Reading the two bytes of "a0" left the
    // stream exactly there, on the "XXXX" chunk, which is passed over to reach "a1".
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("AAAA"), -1, &chunk), kQvOK);
    EXPECT_EQ(ReadString(in.file, 2), "a1");
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("AAAA"), -1, &chunk), kQvOK);
    EXPECT_EQ(ReadString(in.file, 2), "a2");
    EXPECT_EQ(reader.SeekChunk(&in.file, QvFourCC("AAAA"), -1, &chunk), kQvDocErrEndOfContainer);
    // Indexes start at 0, so 3 asks for a fourth "AAAA". The one inside the list does not make up
    // for it.
    EXPECT_EQ(reader.SeekChunk(&in.file, QvFourCC("AAAA"), 3, &chunk), kQvDocErrEndOfContainer);
}

// One reader counts from the first child each time while the other goes on from the chunk it found
// last, and both must agree. Each has its own stream, so neither search can profit from the
// position the other left.
TEST(IFFRead, ChunkAfterFindsWhatTheNextIndexFinds)
{
    const std::vector<u8> bytes = QvIFFBytes()
                                      .Begin("FORM", "QvPA")
                                      .Chunk("dinf", "0123456789abcdef")
                                      .Chunk("oddd", "odd")
                                      .Chunk("dinf", "short")
                                      .Chunk("dinf", "fedcba9876543210")
                                      .Chunk("dinf", "")
                                      .End()
                                      .Bytes();
    QvDocIFF byIndex;
    QvDocIFF byAfter;
    Reading a(bytes);
    Reading b(bytes);
    u32 type = 0;
    ASSERT_EQ(byIndex.IFFLoadFromStream(&a.file, &type), kQvOK);
    ASSERT_EQ(byAfter.IFFLoadFromStream(&b.file, &type), kQvOK);
    _QvIFF_FileChunkInfo previous{};
    // The walk needs a found chunk to start from, so index 0 is sought the ordinary way and the
    // loop begins at 1.
    ASSERT_EQ(byAfter.SeekChunk(&b.file, QvFourCC("dinf"), 0, &previous), kQvOK);
    // The loop has no bound of its own and ends at the first failure. That is index 4, since the
    // "dinf" chunks have indexes 0 to 3 and "oddd" does not count.
    for (i32 index = 1;; ++index) {
        _QvIFF_FileChunkInfo expected{};
        _QvIFF_FileChunkInfo next{};
        const QvResult indexed = byIndex.SeekChunk(&a.file, QvFourCC("dinf"), index, &expected);
        const QvResult after = byAfter.SeekChunkAfter(&b.file, QvFourCC("dinf"), previous, &next);
        // An ASSERT, because going on after the two disagree would compare unrelated chunks from
        // then on.
        ASSERT_EQ(after, indexed) << "index " << index;
        if (QvFailed(indexed)) {
            // The empty chunk at the end of the form is the last one found.
            EXPECT_EQ(index, 4);
            break;
        }
        EXPECT_EQ(next.position, expected.position);
        EXPECT_EQ(next.size, expected.size);
        // The next search continues from the chunk just found. Without this step each round would
        // find index 1 again.
        previous = next;
    }
}

TEST(IFFRead, AnyChunkWalksEveryChildOnceInFileOrder)
{
    // Containers are chunks to this walk; it stays in the open container.
    const std::vector<u8> bytes = QvIFFBytes()
                                      .Begin("FORM", "QvPA")
                                      .Chunk("dinf", "odd")
                                      .Begin("LIST", "INNR")
                                      .Chunk("deep", "xy")
                                      .End()
                                      .Chunk("dinf", "0123")
                                      .Chunk("tail", "")
                                      .End()
                                      .Bytes();
    QvDocIFF reader;
    Reading in(bytes);
    u32 type = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), kQvOK);
    std::vector<std::pair<u32, u32>> walked;  // id, stated size
    _QvIFF_FileChunkInfo chunk{};
    QvResult step = reader.SeekChunk(&in.file, QvDocIFF::kAnyChunk, 0, &chunk);
    while (QvSucceeded(step)) {
        walked.emplace_back(chunk.id, chunk.storedSize);
        // SeekChunkAfter reads the previous chunk and writes the next one into chunk, so it is
        // given a copy and not the same object for both.
        const _QvIFF_FileChunkInfo previous = chunk;
        step = reader.SeekChunkAfter(&in.file, QvDocIFF::kAnyChunk, previous, &chunk);
    }
    EXPECT_EQ(step, kQvDocErrEndOfContainer);
    // The list appears once, with size 14: its type word (4), the head of "deep" (8) and two bytes
    // of data. "deep" itself is absent because the walk does not enter the list. The odd "dinf"
    // shows its stated 3, not the padded 4.
    const std::vector<std::pair<u32, u32>> expected{
        {QvFourCC("dinf"), 3}, {QvFourCC("LIST"), 14}, {QvFourCC("dinf"), 4}, {QvFourCC("tail"), 0}};
    EXPECT_EQ(walked, expected);
    // Chunks of different ids share one numbering here: "dinf" is 0, the list is 1 and the second
    // "dinf" is 2.
    ASSERT_EQ(reader.SeekChunk(&in.file, QvDocIFF::kAnyChunk, 2, &chunk), kQvOK);
    EXPECT_EQ(ReadString(in.file, 4), "0123") << "an index counts every chunk";
}

// A search for id (a chunk, or a container when container is set) inside the
// form or inside its first list: what it answers at the bounds.
struct EndCase {
    const char* name;
    std::vector<u8> bytes;
    // When set, the form's first list is entered before the search, so the list's end is the bound
    // and not the form's.
    bool inList;
    // Must point to at least four characters, since an id is made from exactly four bytes.
    const char* id;
    bool container;
    QvResult expected;
};

class IFFEnd : public testing::TestWithParam<EndCase> {};

TEST_P(IFFEnd, HeadIsExaminedWhenItLiesInsideTheContainerAndTheFile)
{
    const EndCase& test = GetParam();
    QvDocIFF reader;
    Reading in(test.bytes);
    u32 type = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), kQvOK);
    if (test.inList) {
        _QvIFF_FileContInfo list{};
        // Type 0 accepts a list of whatever type, and index 0 takes the first.
        ASSERT_EQ(reader.SeekContainer(&in.file, QvFourCC("LIST"), 0, 0, &list), kQvOK);
        // From here on searches see only the list's children, until a ReadAscend.
        ASSERT_EQ(reader.ReadDescend(&in.file, list), kQvOK);
    }
    const u32 id = QvFourCCFromBytes(reinterpret_cast<const u8*>(test.id));
    if (test.container) {
        _QvIFF_FileContInfo found{};
        EXPECT_EQ(reader.SeekContainer(&in.file, id, 0, 0, &found), test.expected);
        return;
    }
    _QvIFF_FileChunkInfo chunk{};
    EXPECT_EQ(reader.SeekChunk(&in.file, id, 0, &chunk), test.expected);
    if (test.expected == kQvOK) {
        // The found chunk must end exactly at its container's end. For the list that is 18 bytes
        // before the end of the file, the size of the "BBBB" chunk behind it (8 + 10). The chunks
        // found here have even lengths, so no pad byte comes into it.
        EXPECT_EQ(chunk.position + 8 + chunk.storedSize,
                  test.inList ? test.bytes.size() - 18 : test.bytes.size());
    }
}

// A chunk head needs 8 bytes and a container head 12. An empty chunk in the last 8 bytes must
// therefore still be found as a chunk, while a search for a container ends there with the ordinary
// end code and not as a cut file.
INSTANTIATE_TEST_SUITE_P(Bounds, IFFEnd,
    testing::Values(
        EndCase{"empty_at_end_of_form",
            QvIFFBytes().Begin("FORM", "QvPA").Chunk("AAAA", "ab").Chunk("LAST", "").End().Bytes(), false, "LAST",
            false, kQvOK},
        EndCase{"empty_at_end_of_list",
            QvIFFBytes()
                .Begin("FORM", "QvPA")
                .Begin("LIST", "LTYP")
                .Chunk("AAAA", "ab")
                .Chunk("LAST", "")
                .End()
                .Chunk("BBBB", "0123456789")
                .End()
                .Bytes(),
            true, "LAST", false, kQvOK},
        EndCase{"two_bytes_at_end_of_form",
            QvIFFBytes().Begin("FORM", "QvPA").Chunk("AAAA", "ab").Chunk("LAST", "zz").End().Bytes(), false, "LAST",
            false, kQvOK},
        EndCase{"container_search_stops_before_an_empty_last_chunk",
            QvIFFBytes().Begin("FORM", "QvPA").Chunk("AAAA", "ab").Chunk("LAST", "").End().Bytes(), false, "LIST",
            true, kQvDocErrEndOfContainer},
        EndCase{"chunk_after_the_list_is_outside_it",
            QvIFFBytes()
                .Begin("FORM", "QvPA")
                .Begin("LIST", "LTYP")
                .Chunk("AAAA", "ab")
                .Chunk("LAST", "")
                .End()
                .Chunk("BBBB", "0123456789")
                .End()
                .Bytes(),
            true, "BBBB", false, kQvDocErrEndOfContainer},
        // The form states room for a further head that the file cuts after
        // four bytes: a cut file, not an absent chunk.
        EndCase{"head_cut_by_the_end_of_the_file",
            QvIFFBytes().Raw("FORM").Number(4 + 10 + 8).Raw("QvPA").Chunk("AAAA", "ab").Raw("LAST").Bytes(), false,
            "LAST", false, kQvDocErrBadFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IFFRead, ContainersAreFoundByTypeAndWalkedInAndOut)
{
    const std::vector<u8> bytes = QvIFFBytes()
                                      .Begin("FORM", "QvPA")
                                      .Begin("LIST", "ONE ")
                                      .Chunk("AAAA", "1")
                                      .End()
                                      .Begin("LIST", "TWO ")
                                      .Chunk("AAAA", "two")
                                      .End()
                                      .Chunk("TAIL", "end!")
                                      .End()
                                      .Bytes();
    QvDocIFF reader;
    Reading in(bytes);
    u32 type = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), kQvOK);
    _QvIFF_FileContInfo list{};
    // The index counts only containers that match both id and type, so "TWO " is found at 0
    // although it is the second list.
    ASSERT_EQ(reader.SeekContainer(&in.file, QvFourCC("LIST"), QvFourCC("TWO "), 0, &list), kQvOK);
    // The form head (12), then the first list: id and size (8), type (4), chunk head (8) and one
    // byte with its pad (2), which makes 34.
    EXPECT_EQ(list.position, 12 + 8 + 4 + 8 + 2);
    // The type word, the chunk head and "two" with its pad byte: 16. The list's own id and size
    // word are not included.
    EXPECT_EQ(list.size, 4u + 8 + 4);
    // With type 0 both lists match, so the same list is now index 1.
    ASSERT_EQ(reader.SeekContainer(&in.file, QvFourCC("LIST"), 0, 1, &list), kQvOK);
    EXPECT_EQ(list.type, QvFourCC("TWO "));
    ASSERT_EQ(reader.ReadDescend(&in.file, list), kQvOK);
    _QvIFF_FileChunkInfo chunk{};
    char inner[4] = {};
    ASSERT_EQ(reader.SeekReadChunk(&in.file, QvFourCC("AAAA"), 0, inner, sizeof inner, &chunk), kQvOK);
    EXPECT_STREQ(inner, "two");
    // "TAIL" lies behind the open list, so it stays out of reach until the list is left.
    EXPECT_EQ(reader.SeekChunk(&in.file, QvFourCC("TAIL"), 0, &chunk), kQvDocErrEndOfContainer);
    ASSERT_EQ(reader.ReadAscend(&in.file), kQvOK);
    // ReadAscend puts the stream right after the list, on the next sibling's head, wherever the
    // failed search had left it.
    EXPECT_EQ(ReadString(in.file, 4), "TAIL");
    // Reading the id moved the stream into the head, but an index of 0 starts again from the first
    // child, so the position does not matter.
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("TAIL"), 0, &chunk), kQvOK);
}

TEST(IFFRead, SeekReadChunkReadsWhatFitsAndStandsAfterTheChunk)
{
    const std::vector<u8> bytes =
        QvIFFBytes().Begin("FORM", "QvPA").Chunk("LONG", "0123456789").Chunk("NEXT", "n").End().Bytes();
    QvDocIFF reader;
    Reading in(bytes);
    u32 type = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), kQvOK);

    char small[4] = {'-', '-', '-', '-'};
    _QvIFF_FileChunkInfo chunk{kNotWritten, kNotWritten, 0, 0};
    ASSERT_EQ(reader.SeekReadChunk(&in.file, QvFourCC("LONG"), 0, small, sizeof small, &chunk), kQvOK);
    // The buffer's capacity bounds the copy: four of the ten bytes are read, and this is a
    // success, not an error.
    EXPECT_EQ(std::string(small, 4), "0123");
    // The size is that of the whole chunk, not the number of bytes copied, so a caller can detect
    // that its buffer was too small.
    EXPECT_EQ(chunk.size, 10u);
    EXPECT_EQ(ReadString(in.file, 4), "NEXT") << "placed after the chunk";

    // Larger than the chunk and zero-filled, so the ten characters end in a terminator for the
    // string comparison.
    char large[16] = {};
    // The chunk info is optional here, unlike the output of SeekContainer.
    ASSERT_EQ(reader.SeekReadChunk(&in.file, QvFourCC("LONG"), 0, large, sizeof large, nullptr), kQvOK);
    EXPECT_STREQ(large, "0123456789");
    // A null buffer with room stated for it is refused as a bad argument.
    EXPECT_EQ(reader.SeekReadChunk(&in.file, QvFourCC("LONG"), 0, nullptr, 4, nullptr), kQvErrInvalidParameter);
}

// A search is bounded by the innermost open container, and loading opens the form. Before that,
// searches fail with the parameter error, not with the code ReadAscend gives when nothing is open.
TEST(IFFRead, SearchesNeedAnOpenContainerAndAnOutput)
{
    QvDocIFF reader;
    Reading in(SearchFixture());
    _QvIFF_FileChunkInfo chunk{};
    _QvIFF_FileContInfo container{};
    EXPECT_EQ(reader.SeekChunk(&in.file, QvFourCC("AAAA"), 0, &chunk), kQvErrInvalidParameter);
    EXPECT_EQ(reader.SeekContainer(&in.file, QvFourCC("LIST"), 0, 0, &container), kQvErrInvalidParameter);
    u32 type = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), kQvOK);
    EXPECT_EQ(reader.SeekContainer(&in.file, QvFourCC("LIST"), 0, 0, nullptr), kQvErrInvalidParameter);
}

// Heads that end early or state sizes beyond the file end the walk with a
// code; none of them reads outside the file or loops.
struct BadFile {
    const char* name;
    std::vector<u8> bytes;
    // Result of the load alone. Where it is a failure the search is skipped and the value in
    // sought plays no part.
    QvResult loaded;
    QvResult sought;  // SeekChunk("WANT", 0)
};

class IFFBadFile : public testing::TestWithParam<BadFile> {};

TEST_P(IFFBadFile, WalkEndsWithTheCode)
{
    const BadFile& test = GetParam();
    QvDocIFF reader;
    Reading in(test.bytes);
    u32 type = kNotWritten;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), test.loaded);
    if (QvFailed(test.loaded)) {
        // A failed load must leave the caller's type as it was, not set it to 0, which is the
        // answer for an unknown head.
        EXPECT_EQ(type, kNotWritten);
        return;
    }
    _QvIFF_FileChunkInfo chunk{};
    EXPECT_EQ(reader.SeekChunk(&in.file, QvFourCC("WANT"), 0, &chunk), test.sought);
}

// A form head takes 12 bytes, so eleven are one short. 0xFFFFFFFF would wrap to 0 if it were
// rounded up to even in 32 bits; the chunk must instead be taken as reaching past everything,
// which hides "WANT" behind it. A form of size 0 has no room even for its type word, so it has no
// children. In the last case both chunks are passed, and the file ends where the form claims more.
INSTANTIATE_TEST_SUITE_P(Faults, IFFBadFile,
    testing::Values(
        BadFile{"eleven_bytes", QvIFFBytes().Raw("FORM").Number(4).Raw("QvF").Bytes(), kQvDocErrBadFile, kQvOK},
        BadFile{"empty_file", {}, kQvDocErrBadFile, kQvOK},
        // The form has room for a head the file cuts short: a cut file,
        // found without reading past the end.
        BadFile{"chunk_head_cut_short", QvIFFBytes().Raw("FORM").Number(20).Raw("QvPAWANT").Bytes(), kQvOK,
            kQvDocErrBadFile},
        BadFile{"size_past_the_file",
            QvIFFBytes().Begin("FORM", "QvPA").ChunkStating("AAAA", 0xFFFFFFFF, "ab").Chunk("WANT", "w").End().Bytes(),
            kQvOK, kQvDocErrEndOfContainer},
        BadFile{"form_size_zero", QvIFFBytes().Raw("FORM").Number(0).Raw("QvPA").Chunk("WANT", "w").Bytes(), kQvOK,
            kQvDocErrEndOfContainer},
        // The form states more than the file holds: cut.
        BadFile{"form_size_past_the_file",
            QvIFFBytes().Raw("FORM").Number(0x7FFFFFF0).Raw("QvPA").Chunk("AAAA", "abcd").Chunk("BBBB", "b").Bytes(),
            kQvOK, kQvDocErrBadFile}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IFFRead, FileOfFourGiBIsRefusedWhileSkipping)
{
    QvDocIFF reader;
    Reading in(SearchFixture());
    u32 type = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &type), kQvOK);
    // Only after the load, so that the search is what meets the size. 1 << 32 is the first length
    // that does not fit in 32 bits.
    in.file.PretendSize(i64(1) << 32);
    _QvIFF_FileChunkInfo chunk{};
    // "XXXX" is the second child, so the search has to step over a chunk before it could match.
    EXPECT_EQ(reader.SeekChunk(&in.file, QvFourCC("XXXX"), 0, &chunk), kQvDocErrTooLarge);
}

// --- Identification and byte order -------------------------------------------

struct HeadCase {
    // A string_view with its length, because some rows contain NUL bytes and a plain C string
    // would end at the first one.
    std::string_view id;
    std::string_view type;
    // 0 stands for a head that is not known.
    u32 code;
    u32 bigEndian;  // kNotWritten: the flag is left alone
};

class IFFIdentify : public testing::TestWithParam<HeadCase> {};

TEST_P(IFFIdentify, HeadGivesCodeAndByteOrder)
{
    const HeadCase& test = GetParam();
    // Just a head of 12 bytes. The size is written big-endian even for RIFF, where it reads as
    // 0x04000000, and the load must still succeed, so the stated size does not decide whether a
    // head is accepted.
    const std::vector<u8> bytes = QvIFFBytes().Raw(test.id).Number(4).Raw(test.type).Bytes();
    // The size is left at 0, as the id and the type alone identify a head.
    _QvIFF_Container head{QvFourCCFromBytes(bytes.data()), 0, QvFourCCFromBytes(bytes.data() + 8)};
    u32 flag = kNotWritten;
    EXPECT_EQ(QvDocIFFUtil::IdentifyIFFHead(head, &flag), test.code);
    EXPECT_EQ(flag, test.bigEndian);

    // The same through a stream: unknown heads load with code 0 and result 0.
    QvDocIFF reader;
    Reading in(bytes);
    u32 code = kNotWritten;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &code), kQvOK);
    EXPECT_EQ(code, test.code);
    EXPECT_EQ(reader.IFFTryFile(&in.file, 0), test.code);
}

// The id and type must be reversed together: "MROF" with "FFvQ" is known, but either one paired
// with a word in the other order gives 0 and leaves the flag alone. RIFF is little-endian when its
// id reads forwards, so its flags are the opposite of FORM's. In a MIDI head the third word is no
// type but the format and the number of tracks, here 1 and 2.
INSTANTIATE_TEST_SUITE_P(Heads, IFFIdentify,
    testing::Values(HeadCase{"FORM"sv, "QvP2"sv, kQvFileTypeQvP2, 1},
        HeadCase{"FORM"sv, "QvBA"sv, kQvFileTypePatchBundle, 1}, HeadCase{"FORM"sv, "QvPA"sv, kQvFileTypeFullPatch, 1},
        HeadCase{"FORM"sv, "SSLB"sv, kQvFileTypeSoundDiver, 1}, HeadCase{"FORM"sv, "QvRB"sv, kQvFileTypeQvRB, 1},
        HeadCase{"FORM"sv, "AIFC"sv, kQvFileTypeAIFF, 1}, HeadCase{"FORM"sv, "AIFF"sv, kQvFileTypeAIFF, 1},
        HeadCase{"FORM"sv, "QvFF"sv, kQvFileTypeFlashQvFF, 1}, HeadCase{"FORM"sv, "QvFL"sv, kQvFileTypeFlashQvFF, 1},
        HeadCase{"FORM"sv, "ZRFL"sv, kQvFileTypeFlashZRFL, 1},
        HeadCase{"FORM"sv, "QvCO"sv, kQvFileTypePatchCollection, 1},
        HeadCase{"FORM"sv, "QvCW"sv, kQvFileTypeCWPatch, 1}, HeadCase{"FORM"sv, "QvAS"sv, kQvFileTypeAmpSetupPatch, 1},
        HeadCase{"FORM"sv, "QvFS"sv, kQvFileTypeFXSetupPatch, 1}, HeadCase{"MROF"sv, "FFvQ"sv, kQvFileTypeFlashQvFF, 0},
        HeadCase{"MROF"sv, "SFvQ"sv, kQvFileTypeFXSetupPatch, 0}, HeadCase{"RIFF"sv, "WAVE"sv, kQvFileTypeWAVE, 0},
        HeadCase{"FFIR"sv, "EVAW"sv, kQvFileTypeWAVE, 1}, HeadCase{"MThd"sv, "\0\1\0\2"sv, kQvFileTypeMIDIFile, 1},
        HeadCase{"FORM"sv, "QvZZ"sv, 0, kNotWritten}, HeadCase{"FORM"sv, "FFvQ"sv, 0, kNotWritten},
        HeadCase{"MROF"sv, "QvFF"sv, 0, kNotWritten}, HeadCase{"RIFF"sv, "AVI "sv, 0, kNotWritten},
        HeadCase{"FFIR"sv, "WAVE"sv, 0, kNotWritten}, HeadCase{"LIST"sv, "QvFF"sv, 0, kNotWritten},
        HeadCase{"\0\0\0\0"sv, "\0\0\0\0"sv, 0, kNotWritten}));

TEST(IFFByteOrder, ReversedFormReadsItsNumbersWithoutSwapping)
{
    // A little-endian form: every word stored byte-reversed, ids included.
    const std::vector<u8> bytes =
        QvIFFBytes(false).Begin("MROF", "FFvQ").Chunk("DAEH", "abcde").Chunk("atad", "xyz!").End().Bytes();
    QvDocIFF reader;
    Reading in(bytes);
    u32 code = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &code), kQvOK);
    EXPECT_EQ(code, kQvFileTypeFlashQvFF);
    EXPECT_FALSE(reader.IsFileBigEndian());
    // Numbers in the file already have the order of a little-endian host, so only the ids need
    // turning round.
    EXPECT_FALSE(reader.SwapsNumbers());
    _QvIFF_FileChunkInfo chunk{};
    // Callers ask with the normal spelling. The stored "DAEH" is swapped on reading and so matches
    // "HEAD".
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("HEAD"), 0, &chunk), kQvOK);
    EXPECT_EQ(chunk.storedSize, 5u);
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("data"), 0, &chunk), kQvOK);
    // Only the words of the heads are reversed; the data of a chunk comes back as it is stored.
    EXPECT_EQ(ReadString(in.file, 4), "xyz!");
}

// RIFF files store numbers little-endian but ids in reading order. The reader reverses the ids of
// a little-endian file, which is right for "MROF" forms and turns "data" into "atad" here, so code
// that searches a RIFF file must ask for the reversed id.
TEST(IFFByteOrder, RiffIdsComeOutByteReversed)
{
    const std::vector<u8> bytes =
        QvIFFBytes(false).Begin("RIFF", "WAVE").Chunk("fmt ", "0123456789abcdef").Chunk("data", "pcm").End().Bytes();
    QvDocIFF reader;
    Reading in(bytes);
    u32 code = 0;
    ASSERT_EQ(reader.IFFLoadFromStream(&in.file, &code), kQvOK);
    EXPECT_EQ(code, kQvFileTypeWAVE);
    _QvIFF_FileChunkInfo chunk{};
    EXPECT_EQ(reader.SeekChunk(&in.file, QvFourCC("data"), 0, &chunk), kQvDocErrEndOfContainer);
    ASSERT_EQ(reader.SeekChunk(&in.file, QvFourCC("atad"), 0, &chunk), kQvOK);
    // Three bytes are stated and four are taken up, because the padding rule holds for RIFF as
    // well.
    EXPECT_EQ(chunk.storedSize, 3u);
    EXPECT_EQ(chunk.size, 4u);
    EXPECT_EQ(ReadString(in.file, 3), "pcm");
}

TEST(IFFByteOrder, ResolutionSwapsIdsOnlyWhenTheOrdersDiffer)
{
    // A newly built reader assumes a big-endian file, which is the case tested here without
    // loading anything.
    QvDocIFF bigEndian;
    // A head as read from a big-endian file: ids as stored, the size's bytes
    // in host order (here 00 00 01 03 read little-endian).
    _QvIFF_Container head{QvFourCC("LIST"), 0x03010000, QvFourCC("LTYP")};
    bigEndian.ResolveContainerMadness(head);
    EXPECT_EQ(head.id, QvFourCC("LIST"));
    EXPECT_EQ(head.type, QvFourCC("LTYP"));
    EXPECT_EQ(head.size, 0x104u) << "0x103 rounded up to even";

    _QvIFF_ChunkHeader chunk{QvFourCC("ABCD"), 0x07000000};
    // This swaps both words and does no rounding: the size becomes 7 and stays odd.
    QvDocIFF::EndianSwapChunk(chunk);
    EXPECT_EQ(chunk.id, QvFourCC("DCBA"));
    EXPECT_EQ(chunk.size, 7u);
    // A second swap undoes the first and brings back the head as it was read. Resolving it then
    // swaps the size alone, to 7, and rounds it up to 8 for the pad byte.
    QvDocIFF::EndianSwapChunk(chunk);
    bigEndian.ResolveChunkHeadMadness(chunk);
    EXPECT_EQ(chunk.id, QvFourCC("ABCD"));
    EXPECT_EQ(chunk.size, 8u);
}

// Two heads lie in one stream: the form takes 16 bytes with its "pad!", so the RIFF head starts at
// 16 and ends the file at 28.
TEST(IFFTryFile, IdentifiesWithoutMovingOrChangingTheReader)
{
    const std::vector<u8> bytes =
        QvIFFBytes().Begin("FORM", "QvTS").Raw("pad!").End().Raw("RIFF").Number(4).Raw("WAVE").Bytes();
    QvDocIFF reader;
    Reading in(bytes);
    // Neither the start nor one of the probed offsets, so a probe that failed to restore the
    // position would show.
    ASSERT_EQ(in.file.SetPosition(5, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(reader.IFFTryFile(&in.file, 16), kQvFileTypeWAVE);
    EXPECT_TRUE(reader.IsFileBigEndian()) << "a little-endian head leaves the flag alone";
    // A well-formed form whose type is not a known one also gives 0.
    EXPECT_EQ(reader.IFFTryFile(&in.file, 0), 0u);
    // From offset 20 only 8 bytes are left, less than a head, and the answer is 0 and not an error
    // code.
    EXPECT_EQ(reader.IFFTryFile(&in.file, 20), 0u) << "fewer than 12 bytes";
    i64 position = 0;
    ASSERT_EQ(in.file.GetPosition(position), kQvOK);
    EXPECT_EQ(position, 5);
}

}  // namespace
