// The SI update image archive on files written byte by byte: the three
// format versions, empty nodes and images, element byte order, repeated
// attributes, the refused magic and versions, and truncated or oversized
// archives, which throw without asking for a heap block larger than the file.
#include "ImageArchive.h"
#include "QvUUEExceptions.h"
#include "support/SIAllocationWatch.h"
#include "support/SIArchiveBytes.h"
#include "support/SIArchiveLoad.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using QvUUE::ImageArchive;
using Bytes = std::vector<u8>;

// The reader's own objects and a thrown exception, whatever the file holds.
constexpr size_t kReaderAllowance = 1024;

// The text of what loading throws; "" when it loads. Fails the test when the
// reader asked for a heap block larger than the file and the allowance.
std::string LoadFailure(const Bytes& bytes)
{
    ImageArchive archive;
    size_t largest = 0;
    std::string text;
    SIWithArchiveFile(bytes, [&](InStreamGlue& glue) {
        // The watch starts inside the callback, after the memory file has been filled, so the
        // file's own buffer does not count towards the largest block.
        const SIAllocationWatch watch;
        try {
            archive.Read(glue);
        } catch (const std::exception& error) {
            text = error.what();
        }
        // Taken after the catch, so the thrown exception and the copy of its text are measured
        // too; kReaderAllowance leaves room for them in small files.
        largest = watch.Largest();
    });
    EXPECT_LE(largest, bytes.size() + kReaderAllowance) << "a block beyond the file's size";
    return text;
}

// The watch the bounds below rest on sees a block as it is asked for.
TEST(SIArchiveTest, TheAllocationWatchSeesABlock)
{
    const SIAllocationWatch watch;
    // The volatile pointer keeps the compiler from dropping the malloc and free pair, which it may
    // do when the block is otherwise unused.
    void* volatile block = std::malloc(1 << 20);
    std::free(block);
    // At least, not exactly, since a larger block requested elsewhere in the process during the
    // watch would also be recorded.
    EXPECT_GE(watch.Largest(), size_t(1) << 20);
}

TEST(SIArchiveTest, FormatOneLoadsWithoutFlagsAndWritesBackAsFormatTwo)
{
    // Image 3 with 2-byte elements and version 7; each value differs from the description's
    // defaults, so a field that was not read would show.
    const SIArchiveImageSpec image = SIImage(3, 2, {0x1234, 0x5678}, 7);
    const Bytes file = SIArchiveBytes(1).Nodes({{0x10, {image}}}).bytes;
    ImageArchive archive;
    SILoadArchive(file, archive);
    ASSERT_EQ(archive.nodes.size(), 1u);
    ASSERT_EQ(archive.nodes[0]->images.size(), 1u);
    const ImageArchive::Image& loaded = *archive.nodes[0]->images[0];
    EXPECT_EQ(loaded.flags, 0u);
    EXPECT_TRUE(loaded.attributes.empty());
    EXPECT_EQ(loaded.imageId, 3u);
    EXPECT_EQ(loaded.version, 7u);

    SIBigEndianOut out;
    archive.Write(out);
    // The same description written as format 2 has the extra flags word and attribute count, both
    // zero, which is what the writer has to add to an image loaded from format 1.
    EXPECT_EQ(out.bytes, SIArchiveBytes(2).Nodes({{0x10, {image}}}).bytes);
}

TEST(SIArchiveTest, ContentTable)
{
    struct Case {
        const char* name;
        Bytes file;
        // A plain function pointer is enough because the checks capture nothing. An ASSERT inside
        // one leaves that check, and the loop goes on with the next case.
        void (*check)(const ImageArchive&);
    };
    const Case cases[] = {
        {"16-bit elements 12 34 56 78 are 0x1234 and 0x5678",
         SIArchiveBytes().Nodes({{1, {SIImage(0, 2, {0x1234, 0x5678})}}}).bytes,
         [](const ImageArchive& archive) {
             const SIDataBuffer& data = archive.nodes[0]->images[0]->data;
             ASSERT_EQ(data.Size(), 4u);
             u16 elements[2];
             // Copied out as host u16 values, so the comparison shows that the reader turned the
             // file's big-endian bytes into host order.
             std::memcpy(elements, data.Data(), 4);
             EXPECT_EQ(elements[0], 0x1234);
             EXPECT_EQ(elements[1], 0x5678);
         }},
        {"an empty node and an empty image load", SIArchiveBytes().Nodes({{1, {}}, {2, {SIImage(0, 4, {})}}}).bytes,
         [](const ImageArchive& archive) {
             ASSERT_EQ(archive.nodes.size(), 2u);
             EXPECT_TRUE(archive.nodes[0]->images.empty());
             const SIDataBuffer& data = archive.nodes[1]->images[0]->data;
             EXPECT_EQ(data.Size(), 0u);
             // An image without elements still has to hand out a usable pointer, not null.
             EXPECT_NE(data.Data(), nullptr);
         }},
        {"a repeated attribute keeps the later value",
         SIArchiveBytes()
             .Word(1)
             .Word(0)
             .Word(5)
             .Word(1)
             .Word(9)  // imageId
             .Word(1)
             .Word(0)
             .Word(1)
             .Word(0)
             .Word(0)
             .Word(0)
             .Word(0x80)  // flags
             .Word(2)
             .Word(4)
             .Word(100)
             .Word(4)
             .Word(200)
             .bytes,
         [](const ImageArchive& archive) {
             const ImageArchive::Image& image = *archive.nodes[0]->images[0];
             EXPECT_EQ(image.flags, 0x80u);
             // The file gives key 4 twice, first with 100 and then with 200. Its words are spelled
             // out by hand because the description's map cannot hold a key twice.
             EXPECT_EQ(image.attributes, (std::map<u32, u32>{{4, 200}}));
         }},
        {"format 0 loads", SIArchiveBytes(0).Nodes({}).bytes,
         [](const ImageArchive& archive) { EXPECT_TRUE(archive.nodes.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageArchive archive;
        SILoadArchive(c.file, archive);
        c.check(archive);
    }
}

// Each file has to fail with exactly the given text, and LoadFailure also bounds the largest
// block. A claimed count such as 0x10000000 nodes must therefore be refused before memory is
// reserved for it. The overflow case carries one element word: a product cut to 32 bits would be 4
// bytes, match the data present and load.
TEST(SIArchiveTest, RefusedFilesTable)
{
    struct Case {
        const char* name;
        Bytes file;
        const char* text;
    };
    const Case cases[] = {
        {"bad magic", SIArchiveBytes(2, 0x51764942).Nodes({}).bytes, "Invalid file format!"},
        {"version 3", SIArchiveBytes(3).Nodes({}).bytes, "Invalid file format version!"},
        {"version 0xFFFFFFFF", SIArchiveBytes(0xFFFFFFFF).Nodes({}).bytes, "Invalid file format version!"},
        {"a node count past the end", SIArchiveBytes().Word(0x10000000).bytes, "Truncated update archive"},
        {"an image count past the end", SIArchiveBytes().Word(1).Word(0).Word(0).Word(0xFFFFFFFF).bytes,
         "Truncated update archive"},
        // 0x40000001 elements of 4 bytes overflow 32 bits to 4 bytes.
        {"word size times count overflowing 32 bits",
         SIArchiveBytes(1)
             .Word(1)
             .Word(0)
             .Word(0)
             .Word(1)
             .Word(0)
             .Word(1)
             .Word(0)
             .Word(4)
             .Word(0x40000001)
             .Word(0)
             .Word(0)
             .Word(0x01020304)
             .bytes,
         "Truncated update archive"},
        {"an attribute count past the end",
         SIArchiveBytes()
             .Word(1)
             .Word(0)
             .Word(0)
             .Word(1)
             .Word(0)
             .Word(1)
             .Word(0)
             .Word(1)
             .Word(0)
             .Word(0)
             .Word(0)
             .Word(0)
             .Word(0x20000000)
             .bytes,
         "Truncated update archive"},
        {"word size 0 with elements",
         SIArchiveBytes(1)
             .Word(1)
             .Word(0)
             .Word(0)
             .Word(1)
             .Word(0)
             .Word(1)
             .Word(0)
             .Word(0)
             .Word(5)
             .Word(0)
             .Word(0)
             .bytes,
         "Invalid image size in update archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An archive that loads gives the empty string, which matches none of the texts, so a
        // missing refusal fails the case as well.
        EXPECT_EQ(LoadFailure(c.file), c.text);
    }
}

TEST(SIArchiveTest, AnArchiveCutAtEveryByteThrows)
{
    // Together the two nodes hold an attribute, three images and element sizes of 4, 1 and 2
    // bytes, so the cuts land inside many kinds of field.
    SIArchiveImageSpec attributed = SIImage(1, 4, {1, 2, 3});
    attributed.attributes = {{1, 2}};
    const Bytes whole =
        SIArchiveBytes().Nodes({{0x10, {attributed, SIImage(2, 1, {7})}}, {0x11, {SIImage(0, 2, {0xABCD})}}}).bytes;
    // The uncut file has to load first; otherwise the failures below would say nothing about the
    // cuts.
    ASSERT_EQ(LoadFailure(whole), "");
    // The file has 167 bytes: 12 up to the node count, 12 + 56 + 37 for the first node and 12 + 38
    // for the second. The cuts run from the empty file to one byte short of the whole.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_NE(LoadFailure(Bytes(whole.begin(), whole.begin() + cut)), "");
    }
}

}  // namespace
