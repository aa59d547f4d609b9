// The image database over bundle files written here byte by byte: what a
// bundle registers, lookups by id and by name, the source queries, letting
// images go, and many threads asking at once.
#include "ZVImage.h"
#include "ZVImageBundleFile.h"
#include "ZVImageDB.h"

#include "support/ZVTestImages.h"

#include "QvBoundedThread.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using zvtest::Argb;
using zvtest::BundleBytes;
using zvtest::BundleEntry;

// One database serves the whole process, so a test would see the entries of the one before it. The
// destructor frees the instance, and its body runs before the folder member is destroyed, so the
// database goes first.
class ZVImageDBTest : public testing::Test {
protected:
    ~ZVImageDBTest() override { ZVImageDB::FreeInstance(); }

    // Asks for the instance on every call instead of keeping a reference, so nothing in a test can
    // hold on to one that FreeInstance has ended.
    ZVImageDB& Database() { return *ZVImageDB::GetInstance(); }

    // Hands back the full path because the reader and AddImageBundle both take one, and
    // GetImageSource is later compared with the same string.
    std::string WriteBundle(const std::string& name, const std::string& bytes)
    {
        const std::string path = folder / name;
        zvtest::WriteFile(path, bytes);
        return path;
    }

    // The 1 fits the one-pixel-wide pictures that callers pass in; the strip test calls PixelAt
    // itself with 2 for its two-pixel-wide one.
    static Argb FirstPixel(ZVImage* image) { return zvtest::PixelAt(image->GetPlatformImageBits(), 1, 0, 0); }

    QvTempFolder folder;
};

// --- What a bundle registers ------------------------------------------------------------------------

struct BundleCase {
    const char* name;
    std::function<std::string(BundleBytes&)> build;  // writes one image with id 7 (or not)
    bool registers;
};

class ZVBundleReadTest : public ZVImageDBTest, public testing::WithParamInterface<BundleCase> {};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// type. Without it a failure would print the raw bytes of the struct.
void PrintTo(const BundleCase& bundleCase, std::ostream* out)
{
    *out << bundleCase.name;
}

TEST_P(ZVBundleReadTest, RegistersOnlyAWholeFile)
{
    BundleBytes bundle;
    const std::string path = WriteBundle("case.imb", GetParam().build(bundle));
    // A pointer that is not null and a count of 99 go in, so the null and zero expected after a
    // failed read can only come from the reader itself. The pointer is a mere marker and is not
    // dereferenced.
    BundleTableEntry* table = reinterpret_cast<BundleTableEntry*>(this);
    u32 count = 99;
    const bool read = ZVReadImageBundleFile(path.c_str(), &table, &count);
    EXPECT_EQ(read, GetParam().registers);
    // A successful read hands the caller an array to free with delete[]; a failed one leaves
    // nothing to free.
    if (read) {
        EXPECT_GT(count, 0u);
        delete[] table;
    } else {
        EXPECT_EQ(table, nullptr);
        EXPECT_EQ(count, 0u);
    }
    // The same file now goes through the database. The call reports no result here, so looking up
    // id 7 is what shows whether the entry was registered; each builder must therefore use that
    // id.
    Database().AddImageBundle(path.c_str());
    EXPECT_EQ(Database().GetImageByID(7) != nullptr, GetParam().registers);
}

// AddData returns the offset at which it put the picture, and that offset goes into the entry. As
// an argument it is evaluated before Build runs, so the data is in place when the table is
// written. The entry fields are id, offset, size, rows and columns.
std::string GoodBundle(BundleBytes& bundle)
{
    const std::string png = zvtest::SolidPng(1, 1, {255, 1, 2, 3});
    return bundle.Build({{7, bundle.AddData(png), static_cast<u32>(png.size()), 1, 1}});
}

// Each failing case spoils one thing and leaves the rest well formed. Fifteen bytes is one short
// of the header, which is a four-character magic and three 32-bit words. The case names become
// test names, so they must be unique and hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Files, ZVBundleReadTest,
    testing::Values(BundleCase{"Whole", GoodBundle, true},
                    BundleCase{"WrongMagic",
                               [](BundleBytes& bundle) {
                                   // The count of 1 is right and a size of 0 is allowed, so the
                                   // last letter of the magic is the sole reason to refuse this
                                   // file.
                                   const std::string png = zvtest::SolidPng(1, 1, {255, 1, 2, 3});
                                   return bundle.Build({{7, bundle.AddData(png), 0, 1, 1}}, "ZVIN", 1);
                               },
                               false},
                    BundleCase{"FifteenBytes", [](BundleBytes& bundle) { return GoodBundle(bundle).substr(0, 15); },
                               false},
                    BundleCase{"TableCutShort",
                               [](BundleBytes& bundle) {
                                   // Build puts the table after the data, so the missing byte is
                                   // the last one of the only table entry, not picture data.
                                   const std::string bytes = GoodBundle(bundle);
                                   return bytes.substr(0, bytes.size() - 1);
                               },
                               false},
                    BundleCase{"HugeCount",
                               [](BundleBytes& bundle) {
                                   const std::string png = zvtest::SolidPng(1, 1, {255, 1, 2, 3});
                                   // An entry is five 32-bit words, 20 bytes, so this count times
                                   // 20 wraps to 4294967276 in 32 bits. Added to the table offset
                                   // it would wrap again, to 20 bytes before the table, and seem
                                   // to fit the file. The bounds check has to hold against that.
                                   return bundle.Build({{7, bundle.AddData(png), 0, 1, 1}}, "ZVIM", 0xFFFFFFFFu);
                               },
                               false}),
    [](const testing::TestParamInfo<BundleCase>& info) { return std::string(info.param.name); });

// A table larger than the size read whole comes in a read of its own:
// every entry arrives in order with its own fields; the same table one byte
// short arrives not at all.
TEST_F(ZVImageDBTest, ALargeTableIsReadWholeOrNotAtAll)
{
    // 2500 entries of 20 bytes make a table of 50000 bytes. That must stay above
    // kZVBundleWholeReadBytes, or the test no longer reaches the separate read.
    constexpr u32 kEntries = 2500;
    std::vector<BundleEntry> entries;
    // The fields differ so that swapped or shifted ones show: entry 4 has id 29, size 4, rows 1
    // and columns 0xFFFFFFFB. The offsets start at four different bytes, which exposes a wrong
    // byte order. They point far past the end of the file, yet the read must succeed, because
    // reading the table does not judge the ranges in it.
    for (u32 i = 0; i < kEntries; ++i)
        entries.push_back({i * 7 + 1, 0x01020304u + i, i, i % 3, 0xFFFFFFFFu - i});
    BundleBytes bundle;
    const std::string bytes = bundle.Build(entries);

    BundleTableEntry* table = nullptr;
    u32 count = 0;
    ASSERT_TRUE(ZVReadImageBundleFile(WriteBundle("large.imb", bytes).c_str(), &table, &count));
    // Takes over the array at once, so a failing ASSERT below, which returns from the test, still
    // frees it. The raw pointer stays usable as an alias.
    const std::unique_ptr<BundleTableEntry[]> owned(table);
    ASSERT_EQ(count, kEntries);
    for (u32 i = 0; i < kEntries; ++i) {
        const BundleEntry& written = entries[i];
        const BundleTableEntry& read = table[i];
        // Packing the five fields into arrays makes one comparison of them, and ASSERT stops at
        // the first wrong entry instead of reporting thousands.
        ASSERT_EQ((std::array{read.imageID, read.offset, read.size, read.rows, read.columns}),
                  (std::array{written.id, written.offset, written.size, written.rows, written.columns}))
            << "entry " << i;
    }

    const std::string cut = WriteBundle("cut.imb", bytes.substr(0, bytes.size() - 1));
    // The pointer and count still hold the results of the first read, so the null and zero below
    // show that a failed read resets both. The first array is not lost, since the owner above
    // frees it.
    EXPECT_FALSE(ZVReadImageBundleFile(cut.c_str(), &table, &count));
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(count, 0u);
}

// One picture (id 7) and filler, the table before or after them, in files
// on both sides of the size read whole in one read and at its edge: the
// table is found wherever it lies, and a table cut by one byte or a count
// the file cannot hold registers nothing on either side.
struct LayoutCase {
    const char* name;
    u32 fileSize;  // before the cut
    bool tableFirst;
    bool cutLastByte;
    u32 count;  // in the header; the table holds one entry
    bool registers;
};

class ZVBundleLayoutTest : public ZVImageDBTest, public testing::WithParamInterface<LayoutCase> {};

void PrintTo(const LayoutCase& layoutCase, std::ostream* out)
{
    *out << layoutCase.name;
}

TEST_P(ZVBundleLayoutTest, FindsTheTableWhereverItLies)
{
    const LayoutCase& c = GetParam();
    const std::string png = zvtest::SolidPng(1, 1, {255, 40, 50, 60});
    const u32 headerAndTable = BundleBytes::kHeader + kZVBundleEntryBytes;
    // The filler length below is an unsigned subtraction; a file size too small for header, table
    // and picture would wrap it to a huge number.
    ASSERT_GE(c.fileSize, headerAndTable + png.size());
    const std::string data = png + std::string(c.fileSize - headerAndTable - png.size(), 'f');
    // With the table first, it lies at 16 and the data at 36. With the table last, the data lies
    // at 16 and the table takes the final 20 bytes, so a 200-byte file has it at 180.
    const u32 dataAt = c.tableFirst ? headerAndTable : BundleBytes::kHeader;
    const u32 tableAt = c.tableFirst ? BundleBytes::kHeader : BundleBytes::kHeader + static_cast<u32>(data.size());
    std::string table;
    // The header is put together by hand because the case chooses both the table's place and a
    // count that may not match the one entry written. Its words are table offset, count and a
    // zero.
    std::string header = "ZVIM";
    for (u32 word : {tableAt, c.count, 0u})
        zvtest::PutWord(header, word);
    for (u32 word : {7u, dataAt, static_cast<u32>(png.size()), 1u, 1u})
        zvtest::PutWord(table, word);
    std::string bytes = header + (c.tableFirst ? table + data : data + table);
    ASSERT_EQ(bytes.size(), c.fileSize);
    // The cut cases all put the table last, so this byte belongs to the entry. With the table
    // first it would only shorten the filler.
    if (c.cutLastByte)
        bytes.pop_back();
    const std::string path = WriteBundle("layout.imb", bytes);

    BundleTableEntry* read = nullptr;
    u32 count = 0;
    ASSERT_EQ(ZVReadImageBundleFile(path.c_str(), &read, &count), c.registers);
    // On a refused file the pointer is null and the owner has nothing to free.
    const std::unique_ptr<BundleTableEntry[]> owned(read);
    if (c.registers) {
        ASSERT_EQ(count, 1u);
        EXPECT_EQ((std::array{read->imageID, read->offset, read->size, read->rows, read->columns}),
                  (std::array{7u, dataAt, static_cast<u32>(png.size()), 1u, 1u}));
    }
    Database().AddImageBundle(path.c_str());
    ZVImage* image = Database().GetImageByID(7);
    ASSERT_EQ(image != nullptr, c.registers);
    if (image != nullptr) {
        EXPECT_EQ(FirstPixel(image), (Argb{255, 40, 50, 60}));
        u32 offset = 0;
        // The size pointer may be null when the caller wants the offset alone. Comparing with a
        // std::string compares the characters, not the addresses.
        EXPECT_EQ(Database().GetImageSource(image, &offset, nullptr), path);
        EXPECT_EQ(offset, dataAt);
    }
}

constexpr u32 kWhole = kZVBundleWholeReadBytes;

// OneOverCut starts at kWhole + 2 so that it is still one byte over the limit after the cut. The
// cases with a count of 2 need the table last: the second entry would then run 20 bytes past the
// end, whereas with the table first it would fall on filler that is there.
INSTANTIATE_TEST_SUITE_P(Layouts, ZVBundleLayoutTest,
                         testing::Values(LayoutCase{"SmallTableLast", 200, false, false, 1, true},
                                         LayoutCase{"SmallTableFirst", 200, true, false, 1, true},
                                         LayoutCase{"SmallCut", 200, false, true, 1, false},
                                         LayoutCase{"SmallCountTooLarge", 200, false, false, 2, false},
                                         LayoutCase{"WholeReadSizeTableLast", kWhole, false, false, 1, true},
                                         LayoutCase{"WholeReadSizeCut", kWhole, false, true, 1, false},
                                         LayoutCase{"OneOverTableLast", kWhole + 1, false, false, 1, true},
                                         LayoutCase{"OneOverTableFirst", kWhole + 1, true, false, 1, true},
                                         LayoutCase{"OneOverCut", kWhole + 2, false, true, 1, false},
                                         LayoutCase{"LargeTableLast", 3 * kWhole, false, false, 1, true},
                                         LayoutCase{"LargeTableFirst", 3 * kWhole, true, false, 1, true},
                                         LayoutCase{"LargeCut", 3 * kWhole, false, true, 1, false},
                                         LayoutCase{"LargeCountTooLarge", 3 * kWhole, false, false, 2, false},
                                         LayoutCase{"LargeHugeCount", 3 * kWhole, true, false, 0xFFFFFFFFu, false}),
                         [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(ZVImageDBTest, DuplicateIdsWithinABundleAndAcrossTwoKeepTheFirst)
{
    BundleBytes first;
    const std::string red = zvtest::SolidPng(1, 1, {255, 255, 0, 0});
    const std::string green = zvtest::SolidPng(1, 1, {255, 0, 255, 0});
    const u32 redAt = first.AddData(red);
    const u32 greenAt = first.AddData(green);
    // Id 1 is listed twice here and once more in the second bundle; the red picture must win over
    // both green ones. Id 2 shows that a repeated id does not make the rest of its file be
    // skipped.
    Database().AddImageBundle(
        WriteBundle("first.imb", first.Build({{1, redAt, 0, 1, 1}, {1, greenAt, 0, 1, 1}})).c_str());
    BundleBytes second;
    const u32 secondGreenAt = second.AddData(green);
    Database().AddImageBundle(
        WriteBundle("second.imb", second.Build({{1, secondGreenAt, 0, 1, 1}, {2, secondGreenAt, 0, 1, 1}})).c_str());

    ZVImage* one = Database().GetImageByID(1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(FirstPixel(one), (Argb{255, 255, 0, 0}));
    ASSERT_NE(Database().GetImageByID(2), nullptr);
    EXPECT_EQ(FirstPixel(Database().GetImageByID(2)), (Argb{255, 0, 255, 0}));
}

TEST_F(ZVImageDBTest, SizeZeroReadsToTheEndAndRowsAndColumnsZeroAreOneByOne)
{
    BundleBytes bundle;
    const std::string png = zvtest::SolidPng(2, 2, {255, 9, 8, 7});
    // The table goes after the data, so size 0 reads the table too: PNG
    // decoders stop at the image's end.
    Database().AddImageBundle(WriteBundle("b.imb", bundle.Build({{3, bundle.AddData(png), 0, 0, 0}})).c_str());
    ZVImage* image = Database().GetImageByID(3);
    ASSERT_NE(image, nullptr);
    // The picture is 2 by 2 pixels, so the ones expected here count cells of the image grid, not
    // pixels.
    EXPECT_EQ(image->GetRows(), 1u);
    EXPECT_EQ(image->GetColumns(), 1u);
    EXPECT_EQ(image->GetIndexedImageCount(), 1u);
}

TEST_F(ZVImageDBTest, AnEntryPastTheEndGivesNullEachTimeItIsAsked)
{
    BundleBytes bundle;
    const std::string png = zvtest::SolidPng(1, 1, {255, 1, 1, 1});
    const u32 at = bundle.AddData(png);
    // Id 4 starts past the end of the file, id 5 starts at the picture but claims too many bytes,
    // and id 6 stops after 10 bytes, two bytes beyond the 8-byte PNG signature.
    Database().AddImageBundle(
        WriteBundle("b.imb", bundle.Build({{4, at + 100000, 0, 1, 1}, {5, at, 100000, 1, 1}, {6, at, 10, 1, 1}}))
            .c_str());
    // The second round checks that a failed load leaves nothing behind that a later lookup would
    // answer with.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Database().GetImageByID(4), nullptr);
        EXPECT_NE(Database().GetImageByID(5), nullptr);  // a size past the end reads what is there
        EXPECT_EQ(Database().GetImageByID(6), nullptr);  // cut PNG
    }
}

// Files registered one after another, their tables in every order: ids
// ascending past all registered, descending, ascending from below registered
// ids, out of order only halfway, and only ids already registered. Every id
// answers the image and the source (file, offset, size) of the first file
// that listed it, and a file that added nothing is no image's source.
TEST_F(ZVImageDBTest, EveryIdAnswersTheEntryOfTheFirstFileThatListedIt)
{
    struct File {
        const char* name;
        std::vector<u32> ids;  // in table order
    };
    // In order: ascending ids into an empty database; descending ones with 2 repeated; ids above
    // the highest so far, 30; repeats alone; ids below 50; a run that breaks at 59 after 61; and a
    // plain ascending run after that. The order of the files matters, since each depends on what
    // is registered before it.
    const std::vector<File> files = {
        {"up.imb", {1, 2, 3}}, {"down.imb", {30, 20, 10, 2}},     {"past.imb", {40, 50}},     {"again.imb", {1, 50}},
        {"below.imb", {5, 6}}, {"halfway.imb", {60, 61, 59, 62}}, {"later.imb", {63, 64, 65}}};
    struct Source {
        std::string path;
        u32 offset;
        u32 size;
        u8 green;  // of its picture: which file
    };
    std::map<u32, Source> expected;
    for (size_t f = 0; f < files.size(); ++f) {
        BundleBytes bundle;
        std::vector<BundleEntry> entries;
        const std::string path = folder / files[f].name;
        for (u32 id : files[f].ids) {
            // Red holds the id and green the index of the file, so one pixel tells which entry was
            // loaded. Both fit a byte, as the ids end at 65 and the indexes at 6.
            const std::string png = zvtest::SolidPng(1, 1, {255, static_cast<u8>(id), static_cast<u8>(f), 0});
            entries.push_back({id, bundle.AddData(png), static_cast<u32>(png.size()), 1, 1});
            // emplace leaves an existing key alone, which is the first-file rule being tested. Id
            // 2 keeps up.imb with green 0 although down.imb lists it again.
            expected.emplace(id, Source{path, entries.back().offset, entries.back().size, static_cast<u8>(f)});
        }
        Database().AddImageBundle(WriteBundle(files[f].name, bundle.Build(entries)).c_str());
    }
    for (const auto& [id, source] : expected) {
        ZVImage* image = Database().GetImageByID(id);
        ASSERT_NE(image, nullptr) << "id " << id;
        EXPECT_EQ(FirstPixel(image), (Argb{255, static_cast<u8>(id), source.green, 0})) << "id " << id;
        u32 offset = 0;
        u32 size = 0;
        const char* path = Database().GetImageSource(image, &offset, &size);
        ASSERT_NE(path, nullptr) << "id " << id;
        EXPECT_EQ(path, source.path) << "id " << id;
        EXPECT_EQ(offset, source.offset) << "id " << id;
        EXPECT_EQ(size, source.size) << "id " << id;
        EXPECT_EQ(Database().GetImageID(image), id);
    }
    // These lie below all ids, in the gaps on both sides of 5 and 6, just under 59 and just over
    // 65, where a search that is off by one would find a neighbour.
    for (u32 unknown : {0u, 4u, 7u, 58u, 66u})
        EXPECT_EQ(Database().GetImageByID(unknown), nullptr) << "id " << unknown;
}

// A path that is no regular file registers nothing, at once: a FIFO with no
// writer must not block the read, a device must not be read.
TEST_F(ZVImageDBTest, APathThatIsNoRegularFileRegistersNothing)
{
    const std::string fifo = folder / "fifo.imb";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, folder.Path(), std::string("/dev/null"), folder / "missing.imb"}) {
        BundleTableEntry* table = nullptr;
        u32 count = 1;
        EXPECT_FALSE(ZVReadImageBundleFile(path.c_str(), &table, &count)) << path;
        EXPECT_EQ(table, nullptr) << path;
        EXPECT_EQ(count, 0u) << path;
        // The database gets the same refused paths, and the good bundle added afterwards must
        // still register and name itself as the source. An entry left over from a refused path
        // could upset that pairing.
        Database().AddImageBundle(path.c_str());
    }
    BundleBytes bundle;
    Database().AddImageBundle(WriteBundle("b.imb", GoodBundle(bundle)).c_str());
    ASSERT_NE(Database().GetImageByID(7), nullptr);
    u32 offset = 0;
    u32 size = 0;
    EXPECT_EQ(Database().GetImageSource(Database().GetImageByID(7), &offset, &size), folder / "b.imb");
}

// --- Lookups and letting go -------------------------------------------------------------------------

TEST_F(ZVImageDBTest, GetImageByIDAnswersTheSameObjectUntilGarbageCollect)
{
    BundleBytes bundle;
    Database().AddImageBundle(WriteBundle("b.imb", GoodBundle(bundle)).c_str());
    // The database keeps ownership of what it returns; the test releases only the reference it
    // takes itself with Retain.
    ZVImage* first = Database().GetImageByID(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(Database().GetImageByID(7), first);
    first->Retain();  // as a widget keeps it
    Database().GarbageCollect();
    ZVImage* second = Database().GetImageByID(7);
    ASSERT_NE(second, nullptr);
    // This comparison means something only because the retained first object is still alive, so
    // its address cannot have been given to the second.
    EXPECT_NE(second, first);
    EXPECT_EQ(FirstPixel(first), (Argb{255, 1, 2, 3}));  // outlived the collection
    // The id is found through the object the database holds now, so a collected image answers -1
    // even though id 7 itself still loads.
    EXPECT_EQ(Database().GetImageID(first), -1);
    first->Release();
    EXPECT_EQ(Database().GetImageByID(99), nullptr);
}

// GarbageCollect drops images but keeps the entries, so an id loads again; Clear drops the entries
// as well. The image is fetched before the call, so an already loaded one must also stop being
// answered.
TEST_F(ZVImageDBTest, ClearForgetsEveryEntryAndName)
{
    BundleBytes bundle;
    Database().AddImageBundle(WriteBundle("b.imb", GoodBundle(bundle)).c_str());
    zvtest::WriteFile(folder / "pic.png", zvtest::SolidPng(1, 1, {255, 4, 4, 4}));
    Database().SetImageFolder(folder.Path().c_str());
    Database().AddNamedImage("pic.png", 1, 1);
    ASSERT_NE(Database().GetImageByID(7), nullptr);
    Database().Clear();
    EXPECT_EQ(Database().GetImageByID(7), nullptr);
    EXPECT_EQ(Database().GetNamedImage("pic.png"), nullptr);
}

TEST_F(ZVImageDBTest, ANamedImageReadsItsByteRangeFromItsOwnFolder)
{
    // 100 bytes of filler, the PNG, more filler: "strip:100:<size>" reads the PNG alone.
    const std::string png = zvtest::SolidPng(2, 1, {255, 50, 60, 70});
    zvtest::WriteFile(folder / "strip", std::string(100, 'x') + png + std::string(50, 'y'));
    Database().SetImageFolder(folder.Path().c_str());
    const std::string name = "strip:100:" + std::to_string(png.size());
    // Rows come before columns, so the 2 by 1 picture is split into two cells side by side.
    Database().AddNamedImage(name.c_str(), 1, 2);
    Database().SetImageFolder("/nonexistent-folder");  // the name keeps the folder it was added in
    ZVImage* image = Database().GetNamedImage(name.c_str());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetColumns(), 2u);
    EXPECT_EQ(zvtest::PixelAt(image->GetPlatformImageBits(), 2, 1, 0), (Argb{255, 50, 60, 70}));
    EXPECT_EQ(Database().GetNamedImage(name.c_str()), image);

    EXPECT_STREQ(Database().GetImageName(image), name.c_str());
    // Both start at 9 so that the zeros below prove they were written. A named image reports its
    // whole name as the source, range included, and not 100 as the offset.
    u32 offset = 9;
    u32 size = 9;
    EXPECT_STREQ(Database().GetImageSource(image, &offset, &size), name.c_str());
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(Database().GetImageID(image), -1);
}

TEST_F(ZVImageDBTest, NonNumericOffsetsReadAsZero)
{
    // The file name ends at the first colon. Both numbers read as zero, and a size of zero means
    // up to the end, so the whole file is decoded.
    zvtest::WriteFile(folder / "plain.png", zvtest::SolidPng(1, 1, {255, 3, 3, 3}));
    Database().SetImageFolder(folder.Path().c_str());
    Database().AddNamedImage("plain.png:abc:xyz", 1, 1);
    EXPECT_NE(Database().GetNamedImage("plain.png:abc:xyz"), nullptr);
}

TEST_F(ZVImageDBTest, AmongEqualNamesTheFirstAddedWins)
{
    // The same file name in two folders gives two different pictures, red 1 and red 2, so the
    // pixel shows which definition answered. The first is added through the array form and the
    // second through the single one, so both share one order.
    QvTempFolder other;
    zvtest::WriteFile(folder / "same.png", zvtest::SolidPng(1, 1, {255, 1, 0, 0}));
    zvtest::WriteFile(other / "same.png", zvtest::SolidPng(1, 1, {255, 2, 0, 0}));
    Database().SetImageFolder(folder.Path().c_str());
    const ZVImageDB::NamedImageDef definitions[] = {{"same.png", 1, 1}};
    Database().AddNamedImage(definitions, 1);
    Database().SetImageFolder(other.Path().c_str());
    Database().AddNamedImage("same.png", 1, 1);
    ZVImage* image = Database().GetNamedImage("same.png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(FirstPixel(image), (Argb{255, 1, 0, 0}));
}

TEST_F(ZVImageDBTest, NamesOverOneHundredTwentySevenCharactersMatchNothing)
{
    const std::string longest(127, 'a');
    const std::string tooLong(128, 'a');
    zvtest::WriteFile(folder / longest, zvtest::SolidPng(1, 1, {255, 1, 1, 1}));
    Database().SetImageFolder(folder.Path().c_str());
    Database().AddNamedImage(longest.c_str(), 1, 1);
    Database().AddNamedImage(tooLong.c_str(), 1, 1);
    EXPECT_NE(Database().GetNamedImage(longest.c_str()), nullptr);
    EXPECT_EQ(Database().GetNamedImage(tooLong.c_str()), nullptr);
    // An empty and a null name must be accepted by the call without registering anything.
    Database().AddNamedImage("", 1, 1);
    Database().AddNamedImage(nullptr, 1, 1);
    EXPECT_EQ(Database().GetNamedImage(""), nullptr);
}

TEST_F(ZVImageDBTest, NamesWithHighBytesHashIntoAValidBucket)
{
    // With signed characters these made the bucket index negative.
    const std::string name = "\xc3\xa9t\xc3\xa9\xff\x80.png";
    EXPECT_LT(ZVImageDB::HashString(name.c_str()) % ZVImageDB::kNameBuckets, ZVImageDB::kNameBuckets);
    // Read as a signed character, this byte would extend to 0xFFFFFF80 instead of 0x80.
    EXPECT_EQ(ZVImageDB::HashString("\x80"), 0x80u);
    // Every further character multiplies the hash so far by 16 and adds itself: 97 * 16 + 98 =
    // 1650.
    EXPECT_EQ(ZVImageDB::HashString("ab"), u32{'a'} * 16 + 'b');
    zvtest::WriteFile(folder / name, zvtest::SolidPng(1, 1, {255, 6, 6, 6}));
    Database().SetImageFolder(folder.Path().c_str());
    Database().AddNamedImage(name.c_str(), 1, 1);
    EXPECT_NE(Database().GetNamedImage(name.c_str()), nullptr);
}

TEST_F(ZVImageDBTest, SourceQueriesOfABundleImage)
{
    BundleBytes bundle;
    const std::string png = zvtest::SolidPng(1, 1, {255, 1, 2, 3});
    const u32 at = bundle.AddData(png);
    // The id is below 0x80000000, so it comes back from GetImageID as a positive number and cannot
    // be confused with the -1 for no id.
    const std::string path = WriteBundle("b.imb", bundle.Build({{0x41424344, at, static_cast<u32>(png.size()), 1, 1}}));
    Database().AddImageBundle(path.c_str());
    ZVImage* image = Database().GetImageByID(0x41424344);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Database().GetImageID(image), 0x41424344);
    // A bundle image has an id and no name, the reverse of a named image, which has a name and the
    // id -1.
    EXPECT_EQ(Database().GetImageName(image), nullptr);
    u32 offset = 0;
    u32 size = 0;
    EXPECT_EQ(Database().GetImageSource(image, &offset, &size), path);
    EXPECT_EQ(offset, at);
    EXPECT_EQ(size, png.size());
    EXPECT_EQ(Database().GetImageID(nullptr), -1);
    EXPECT_EQ(Database().GetImageSource(nullptr, &offset, &size), nullptr);
}

// Bundle of ids first .. first + count - 1, each a 2 x 2 picture.
std::string IdBundle(u32 first, u32 count)
{
    BundleBytes bundle;
    std::vector<BundleEntry> entries;
    for (u32 id = first; id < first + count; ++id) {
        const std::string png = zvtest::SolidPng(2, 2, {255, static_cast<u8>(id), 0, 0});
        entries.push_back({id, bundle.AddData(png), static_cast<u32>(png.size()), 1, 1});
    }
    return bundle.Build(entries);
}

TEST_F(ZVImageDBTest, EightThreadsGetOneObjectPerIdWhileAnotherAddsEntries)
{
    constexpr u32 kIds = 16;
    constexpr u32 kLaterIds = 100;
    constexpr int kThreads = 8;
    Database().AddImageBundle(WriteBundle("b.imb", IdBundle(0, kIds)).c_str());
    // The bundle and the picture are written before any thread starts, so the threads contend over
    // the database and not over the files.
    const std::string laterBundle = WriteBundle("later.imb", IdBundle(kLaterIds, kIds));
    zvtest::WriteFile(folder / "pic.png", zvtest::SolidPng(1, 1, {255, 4, 4, 4}));
    Database().SetImageFolder(folder.Path().c_str());

    std::array<std::array<ZVImage*, kIds>, kThreads> seen{};
    ZVImage* named = nullptr;
    // The ninth place is for the thread that adds entries. The main thread does not wait here, and
    // no thread goes on until all nine have arrived, which makes their calls overlap.
    std::latch start(kThreads + 1);
    std::vector<std::unique_ptr<QvBoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes it; the rest is captured
        // by reference and outlives the threads, which are joined below.
        threads.push_back(std::make_unique<QvBoundedThread>([&, t] {
            start.arrive_and_wait();
            for (u32 i = 0; i < kIds; ++i) {
                // Each thread starts at another id and wraps round: thread 3 asks for 3 to 15,
                // then 0 to 2. Threads thus meet on ids that are not loaded yet.
                const u32 id = (i + static_cast<u32>(t)) % kIds;
                // Each thread writes its own row, so the results need no lock.
                seen[t][id] = ZVImageDB::GetInstance()->GetImageByID(id);
            }
        }));
    }
    // The map and the name buckets change under the lock during the lookups.
    threads.push_back(std::make_unique<QvBoundedThread>([&] {
        start.arrive_and_wait();
        ZVImageDB::GetInstance()->AddImageBundle(laterBundle.c_str());
        ZVImageDB::GetInstance()->AddNamedImage("pic.png", 1, 1);
        named = ZVImageDB::GetInstance()->GetNamedImage("pic.png");
    }));
    // All threads must be joined before the results are read, as nothing else orders their writes
    // to seen and named before the checks.
    for (auto& thread : threads)
        thread->Join();
    for (u32 id = 0; id < kIds; ++id) {
        ASSERT_NE(seen[0][id], nullptr);
        for (int t = 1; t < kThreads; ++t)
            EXPECT_EQ(seen[t][id], seen[0][id]) << "id " << id;
    }
    EXPECT_NE(named, nullptr);
    // Id 115 is the last entry of the later bundle, so finding it shows that the table was
    // registered to its end despite the lookups.
    EXPECT_NE(Database().GetImageByID(kLaterIds + kIds - 1), nullptr);
}

}  // namespace
