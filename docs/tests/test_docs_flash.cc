// The flash image document against the generator's images (written from the
// format description, sharing nothing with the reader): loading with known
// content, the faulty variants, writing the generator's bytes for the same
// content, the choice of form, and damaged files that must never crash or
// yield a wrong payload.
#include "QvDocFlash.h"
#include "support/QvFlashFixtures.h"
#include "support/QvIFFBytes.h"
#include "support/QvPinnedCalendar.h"
#include "support/QvScriptedFile.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

// Found by argument lookup, so it lives beside the record's namespace.
static bool operator==(const QvDocFlash::DINF_CK& a, const QvDocFlash::DINF_CK& b)
{
    // All four fields count, and the vector comparisons below rest on this. A field added to the
    // record must be added here too, or no test in this file will notice when it is lost.
    return a.type == b.type && a.value == b.value && a.offset == b.offset && a.length == b.length;
}

namespace {

using DINF = QvDocFlash::DINF_CK;

// One byte each for major, minor, build and letter: 02, 13, 07 and 63, the ASCII code of "c". The
// minor number is read from its hex digits, so 0x13 means .13.
constexpr u32 kVersion213c7 = 0x02130763;  // 2.13 build 7 "c"
// Version 1.05, build 0, letter "b" (0x62).
constexpr u32 kVersion105b = 0x01050062;

QvVersion Version(u32 packed)
{
    return QvVersion(packed);
}

// Goes through GetDINF for each index, so every list comparison also exercises that accessor. A
// refused call is reported, but the loop goes on and still adds an entry, which keeps the
// positions aligned.
std::vector<DINF> Records(const QvDocFlash& doc)
{
    std::vector<DINF> records;
    for (u32 i = 0; i < doc.GetDINFArray().GetCount(); ++i) {
        // Zeroed first, so a call that leaves the record untouched adds zeros and not
        // indeterminate values.
        DINF record{};
        EXPECT_EQ(doc.GetDINF(&record, i), kQvOK);
        records.push_back(record);
    }
    return records;
}

// Returns what the stream really inflates to, which may be shorter or one byte longer than size;
// callers compare the result with the payload to catch either.
std::vector<u8> Inflate(const std::vector<u8>& stream, size_t size)
{
    // The spare byte gives uncompress a real buffer when size is 0. It also exposes a stream that
    // is too long: one extra byte shows up in the returned length, and more than one fails with
    // Z_BUF_ERROR.
    std::vector<u8> out(size + 1);
    // Goes in as the capacity of the buffer and comes back as the number of bytes written.
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
    out.resize(length);
    return out;
}

// --- Loading the generator's images -------------------------------------------

struct LoadCase {
    // Names the image, the payload expected from it and the test itself, so it has to be unique in
    // the table and hold only letters, digits and underscores.
    const char* fixture;
    u32 fileType;
    // 0x10000 in the QvFF rows, 1 in the ZRFL row.
    u32 headerWord;
    u32 productID;
    u32 version;
    u32 presetVersion;
    std::vector<DINF> records;
};

// Parameterised tests run as Generated/FlashLoad, while the plain tests that share the name run as
// FlashLoad; a test filter has to allow for both.
class FlashLoad : public testing::TestWithParam<LoadCase> {};

TEST_P(FlashLoad, ImageCarriesTheKnownContent)
{
    const LoadCase& test = GetParam();
    // The starting product and version differ from every row of the table, so a match can only
    // come from the image.
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    // Set beforehand so that the last check proves the load cleared the flag; on a fresh document
    // it might pass without the load doing anything.
    doc.SetModified(true);
    ASSERT_EQ(LoadFlashBytes(doc, FlashFixture(test.fixture)), kQvOK);
    EXPECT_EQ(doc.GetFileType(), test.fileType);
    EXPECT_EQ(doc.GetHeaderVersion(), test.headerWord);
    EXPECT_EQ(doc.GetProductID(), test.productID);
    EXPECT_EQ(doc.GetVersion().GetVersion(), test.version);
    EXPECT_EQ(doc.GetPresetVersion(), test.presetVersion);
    EXPECT_EQ(Records(doc), test.records);
    EXPECT_EQ(FlashPayload(doc), FlashFixturePayload(test.fixture));
    EXPECT_FALSE(doc.IsModified());
}

// Fields are type, value, offset and length. The first record has type 1, whose nonzero value
// 0x02110000 becomes the preset version 2.11 expected in the rows that use this list.
const std::vector<DINF> kTwoRecords = {{1, 0x02110000, 0, 0}, {4, 7, 0x1000, 0x2000}};

INSTANTIATE_TEST_SUITE_P(Generated, FlashLoad,
    testing::Values(
        // The type-1 record's value replaces the head's preset version 2.10.
        LoadCase{"qvff_two_dinf", kQvFileTypeFlashQvFF, 0x10000, 0x30010, kVersion213c7, 0x02110000, kTwoRecords},
        LoadCase{"qvfl_two_dinf", kQvFileTypeFlashQvFF, 0x10000, 0x30010, kVersion213c7, 0x02110000, kTwoRecords},
        LoadCase{"zrfl_105b", kQvFileTypeFlashZRFL, 1, 0x30002, kVersion105b, 0, {}},
        LoadCase{"qvff_no_hdex", kQvFileTypeFlashQvFF, 0x10000, 0x30005, 0x01060061, 0, {}},
        LoadCase{"qvff_odd_raw", kQvFileTypeFlashQvFF, 0x10000, 0x30010, 0x01000000, 0, {}}),
    [](const auto& info) { return std::string(info.param.fixture); });

// Looks at the raw chunks to show that the packed version is split across two of them in this
// form. The table above expects the same image to load as 0x01050062, so the reader has to join
// both parts.
TEST(FlashLoad, OlderHeadHoldsTheShortVersionWordAndTheLetterIndex)
{
    const std::vector<u8> bytes = FlashFixture("zrfl_105b");
    std::string formType;
    const std::vector<QvRawChunk> chunks = SplitForm(bytes, formType);
    EXPECT_EQ(formType, "ZRFL");
    ASSERT_GE(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].id, "HEAD");
    EXPECT_EQ(chunks[0].size, 36u);
    // Major 1 and minor 5 sit in one 16-bit half each, unlike the packed word 0x01050062.
    EXPECT_EQ(BigEndianAt(chunks[0].data, 4), 0x00010005u);
    EXPECT_EQ(chunks[1].id, "HDEX");
    // Letters count from 1, so 2 stands for "b", which the loaded version holds as 0x62.
    EXPECT_EQ(BigEndianAt(chunks[1].data, 0), 2u);
}

// The other loads here hand over bytes or a stream; this one opens the file by name, so it can
// also check that the document remembers the path.
TEST(FlashLoad, LoadThroughTheFileTakesThePath)
{
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    ASSERT_EQ(doc.Load(QvStringEx(FlashFixturePath("zrfl_105b").c_str())), kQvOK);
    EXPECT_FALSE(doc.GetPathName().IsEmpty());
    EXPECT_EQ(FlashPayload(doc), FlashFixturePayload("zrfl_105b"));
}

struct FaultCase {
    const char* name;
    std::vector<u8> bytes;
    // May be kQvOK: a data chunk that ends too early is not reported as an error, and the missing
    // image is the only sign of it.
    QvResult expected;
    bool readsIntoTheDocument;  // false: refused before anything was read into it
};

// The type follows the four bytes of "FORM" and the four of the size, hence offset 8. The image
// must have at least 12 bytes and the type at least four characters.
std::vector<u8> WithFormType(std::vector<u8> bytes, const char* type)
{
    std::copy(type, type + 4, bytes.begin() + 8);
    return bytes;
}

// The count must not exceed the size, since resize would then append zeros instead of cutting.
std::vector<u8> Prefix(std::vector<u8> bytes, size_t count)
{
    bytes.resize(count);
    return bytes;
}

class FlashFault : public testing::TestWithParam<FaultCase> {};

TEST_P(FlashFault, LoadAnswersTheCodeAndHoldsNoImage)
{
    const FaultCase& test = GetParam();
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    // The document starts with an image and a record of its own, so the checks can tell a document
    // that was cleared from one that was never touched.
    doc.SetImageFile(MemoryImage({1, 2, 3}));
    doc.GetDINFArray().Append({9, 9, 9, 9});
    EXPECT_EQ(LoadFlashBytes(doc, test.bytes), test.expected);
    // Once reading has begun the old content is gone, even if the load then fails. A file refused
    // at its form head leaves the old image and record in place.
    if (test.readsIntoTheDocument) {
        EXPECT_EQ(doc.GetImageFile(), nullptr);
        EXPECT_EQ(doc.GetDINFArray().GetCount(), 0u);
    } else {
        EXPECT_EQ(FlashPayload(doc), (std::vector<u8>{1, 2, 3}));
        EXPECT_EQ(doc.GetDINFArray().GetCount(), 1u);
    }
}

// Eleven bytes is one short of the 12-byte form head, so that file is refused before anything is
// read, as is the unknown type. The rows call FlashFixture while the tests are being registered,
// not inside a test body.
INSTANTIATE_TEST_SUITE_P(Faults, FlashFault,
    testing::Values(FaultCase{"changed_payload_byte", FlashFixture("fault_wrong_md5"), kQvDocErrBadFile, true},
        FaultCase{"broken_zlib_stream", FlashFixture("fault_broken_zlib"), kQvDocErrDamagedStream, true},
        FaultCase{"real_size_above_stated", FlashFixture("fault_stated_size_too_small"), kQvDocErrDamagedStream, true},
        FaultCase{"no_data_chunk", FlashFixture("fault_no_data"), kQvDocErrEndOfContainer, true},
        FaultCase{"truncated_data_chunk", FlashFixture("fault_truncated_data"), kQvOK, true},
        FaultCase{"unknown_form", WithFormType(FlashFixture("qvff_two_dinf"), "QvZZ"), kQvDocErrBadFile, false},
        FaultCase{"eleven_bytes", Prefix(FlashFixture("qvff_two_dinf"), 11), kQvDocErrBadFile, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Sizes from the file that would drive huge allocations are refused first.
TEST(FlashFault, SizesBeyondTheFileOrZlibAreRefused)
{
    std::vector<u8> bytes = FlashFixture("qvff_two_dinf");
    std::string formType;
    const std::vector<QvRawChunk> chunks = SplitForm(bytes, formType);
    const QvRawChunk& head = chunks[0];
    const QvRawChunk& data = chunks.back();
    ASSERT_EQ(data.id, "data");

    // The stated size is the fifth word of HEAD: 8 bytes of chunk head, then 16 for header word,
    // version, product and compression. Setting its four bytes to FF claims 4 GiB less one byte.
    std::vector<u8> stated = bytes;
    for (size_t i = 0; i < 4; ++i)
        stated[head.headAt + 8 + 16 + i] = 0xFF;
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    EXPECT_EQ(LoadFlashBytes(doc, stated), kQvErrOutOfMemory);

    // Offset 4 of a chunk head is the top byte of its big-endian size, so 0x7F there claims nearly
    // 2 GiB in a small file. This counts as a truncated data chunk: the load succeeds without an
    // image.
    std::vector<u8> longChunk = bytes;
    longChunk[data.headAt + 4] = 0x7F;
    EXPECT_EQ(LoadFlashBytes(doc, longChunk), kQvOK);
    EXPECT_EQ(doc.GetImageFile(), nullptr);
}

// --- Short reads -------------------------------------------------------------------

struct ShortRead {
    const char* name;
    // kQvOK models a stream that just delivers fewer bytes than asked for, the other value one
    // that reports a failure as well.
    QvResult streamError;
};

class FlashShortRead : public testing::TestWithParam<ShortRead> {};

TEST_P(FlashShortRead, PayloadCutShortLoadsNoImage)
{
    const std::vector<u8> bytes = FlashFixture("qvff_odd_raw");
    QvScriptedFile file(bytes);
    ASSERT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    // The last 20 bytes cannot be read, which cuts into the payload but leaves HEAD whole. That is
    // why the product ID is still expected below while the image is not, whether or not the stream
    // reports an error.
    file.LimitReads(bytes.size() - 20, GetParam().streamError);
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    EXPECT_EQ(doc.LoadFromStream(&file), kQvOK);
    EXPECT_EQ(doc.GetImageFile(), nullptr);
    EXPECT_EQ(doc.GetProductID(), 0x30010u);
}

// Saving is stricter than loading: an image that yields 60 of its 100 bytes must fail the save,
// not produce a file with a shortened payload.
TEST_P(FlashShortRead, ImageCutShortFailsTheSave)
{
    auto image = std::make_unique<QvScriptedFile>(std::vector<u8>(100, 0x5A));
    image->LimitReads(60, GetParam().streamError);
    QvDocFlash doc(0x30010, Version(kVersion213c7), QvDocFlash::kCompressionZlib);
    doc.SetImageFile(std::move(image));
    std::vector<u8> bytes;
    // An error from the image's own stream is passed on unchanged; a short read without one is
    // reported as end of file.
    const QvResult expected = QvFailed(GetParam().streamError) ? GetParam().streamError : kQvFileErrEndOfFile;
    EXPECT_EQ(SaveFlashBytes(doc, bytes), expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, FlashShortRead,
    testing::Values(ShortRead{"without_error", kQvOK}, ShortRead{"with_error", kQvFileErrRead}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Writing -------------------------------------------------------------------------

struct WriteCase {
    const char* fixture;
    u32 productID;
    u32 version;
    // Also selects the way of comparing: raw files must match as a whole, compressed ones chunk by
    // chunk.
    u32 compression;
    std::vector<DINF> records;
};

class FlashWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(FlashWrite, WritesTheGeneratorsBytesForTheSameContent)
{
    const WriteCase& test = GetParam();
    const std::vector<u8> payload = FlashFixturePayload(test.fixture);
    QvDocFlash doc(test.productID, Version(test.version), test.compression);
    doc.SetImageFile(MemoryImage(payload));
    for (const DINF& record : test.records)
        doc.GetDINFArray().Append(record);
    std::vector<u8> ours;
    ASSERT_EQ(SaveFlashBytes(doc, ours), kQvOK);
    const std::vector<u8> theirs = FlashFixture(test.fixture);
    // No zlib output is involved here, so even the sizes and padding have to be the same.
    if (test.compression == QvDocFlash::kCompressionNone) {
        EXPECT_EQ(ours, theirs);
        return;
    }
    // zlib versions may differ in their level-9 bytes: the streams are
    // compared by what they inflate to, everything else byte for byte.
    std::string ourType;
    std::string theirType;
    const std::vector<QvRawChunk> ourChunks = SplitForm(ours, ourType);
    const std::vector<QvRawChunk> theirChunks = SplitForm(theirs, theirType);
    EXPECT_EQ(ourType, theirType);
    // Must stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(ourChunks.size(), theirChunks.size());
    for (size_t i = 0; i < ourChunks.size(); ++i) {
        EXPECT_EQ(ourChunks[i].id, theirChunks[i].id);
        if (ourChunks[i].id == "data") {
            EXPECT_EQ(Inflate(ourChunks[i].data, payload.size()), payload);
            EXPECT_EQ(Inflate(theirChunks[i].data, payload.size()), payload);
        } else {
            EXPECT_EQ(ourChunks[i].data, theirChunks[i].data) << "chunk " << ourChunks[i].id;
        }
    }
}

// The image qvff_odd_raw is also a row of the load table, so the same bytes are checked in both
// directions.
INSTANTIATE_TEST_SUITE_P(Generated, FlashWrite,
    testing::Values(WriteCase{"write_qvff_raw4", QvDocFlash::kAnyProduct, 0x01000000, QvDocFlash::kCompressionNone, {}},
        WriteCase{"write_qvff_zlib", 0x30010, kVersion213c7, QvDocFlash::kCompressionZlib,
            {{4, 7, 0x1000, 0x2000}, {2, 0, 0x3000, 0x10}}},
        WriteCase{"write_zrfl_zlib", 0x30002, kVersion105b, QvDocFlash::kCompressionZlib, {{3, 1, 0, 0x800}}},
        WriteCase{"write_zrfl_raw_odd", 0x30006, 0x01010000, QvDocFlash::kCompressionNone, {}},
        WriteCase{"qvff_odd_raw", 0x30010, 0x01000000, QvDocFlash::kCompressionNone, {}}),
    [](const auto& info) { return std::string(info.param.fixture); });

TEST(FlashWrite, RawFourByteImageHasTheBytesWorkedOutByHand)
{
    // Fixes the clock for the save; it has to stay in scope until the save is done, or the time
    // checked at the end would be the real one.
    QvPinnedCalendar pinned(kQvPinnedSeconds);
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0x01000000), QvDocFlash::kCompressionNone);
    doc.SetImageFile(MemoryImage({0xDE, 0xAD, 0xBE, 0xEF}));
    std::vector<u8> bytes;
    ASSERT_EQ(SaveFlashBytes(doc, bytes), kQvOK);
    // FORM 76 "QvFF"; "HEAD" 52: header word, version 1.00, any product,
    // raw, no size, no digest, no preset version, 12 zero bytes; "data" 4.
    const std::vector<u8> expected = QvIFFBytes()
                                         .Raw("FORM")
                                         .Number(76)
                                         .Raw("QvFF")
                                         .Raw("HEAD")
                                         .Number(52)
                                         .Number(0x10000)
                                         .Number(0x01000000)
                                         .Number(0xFFFFFFFF)
                                         .Number(0)
                                         .Number(0)
                                         .Raw(std::string(16, '\0'))
                                         .Number(0)
                                         .Raw(std::string(12, '\0'))
                                         .Raw("data")
                                         .Number(4)
                                         .Raw("\xDE\xAD\xBE\xEF")
                                         .Bytes();
    // 12 bytes of form head, 8 + 52 for HEAD and 8 + 4 for data make 84. The form's size field
    // leaves out its own first 8 bytes, which gives the 76 above.
    EXPECT_EQ(bytes.size(), 84u);
    EXPECT_EQ(bytes, expected);
    // The save time is kept as metadata of the document; the bytes compared above contain no trace
    // of it.
    EXPECT_EQ(doc.QueryMetaData(kQvMetaTagSaveTime), "1700000000");
}

struct FormCase {
    u32 productID;
    u32 version;
    bool older;
};

class FlashForm : public testing::TestWithParam<FormCase> {};

// The product is set after construction, so the form has to follow the setter and not just the
// constructor's arguments. The choice is checked twice, in the document and in the saved bytes.
TEST_P(FlashForm, ProductAndVersionChooseTheForm)
{
    const FormCase& test = GetParam();
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(test.version), QvDocFlash::kCompressionNone);
    doc.SetProductID(test.productID);
    EXPECT_EQ(doc.GetFileType(), test.older ? kQvFileTypeFlashZRFL : kQvFileTypeFlashQvFF);
    EXPECT_EQ(doc.GetProductID(), test.productID);
    std::vector<u8> bytes;
    ASSERT_EQ(SaveFlashBytes(doc, bytes), kQvOK);
    // Without an image, a form with no chunks.
    EXPECT_EQ(bytes.size(), 12u);
    // The last four of the 12 bytes, after "FORM" and the size, are the form type.
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.end()), test.older ? "ZRFL" : "QvFF");
}

// The rows sit on both sides of each switch. Products 0x30002 and 0x30005 use the older form at
// 1.05 and the newer one from 1.06; 0x0105FF7A is 1.05 with the highest build byte and the letter
// "z", so build and letter must not tip the choice. For 0x30006 and 0x30007 the newer form is
// expected at 1.02.
INSTANTIATE_TEST_SUITE_P(Table, FlashForm,
    testing::Values(FormCase{0x30002, 0x01050000, true}, FormCase{0x30002, 0x01060000, false},
        FormCase{0x30005, 0x0105FF7A, true}, FormCase{0x30005, 0x01060000, false}, FormCase{0x30006, 0x01010000, true},
        FormCase{0x30006, 0x01020000, false}, FormCase{0x30007, 0x00000000, true}, FormCase{0x30007, 0x01020000, false},
        FormCase{0x30003, 0x01000000, false}, FormCase{0x30001, 0x01000000, false},
        FormCase{QvDocFlash::kAnyProduct, 0, false}),
    [](const auto& info) {
        char name[32];
        std::snprintf(name, sizeof name, "product_%X_version_%08X", info.param.productID, info.param.version);
        return std::string(name);
    });

// --- Round trips ---------------------------------------------------------------------

struct RoundTrip {
    size_t size;
    u32 compression;
    u32 productID;
    u32 version;
};

class FlashRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(FlashRoundTrip, SavedImageLoadsBackWithTheSamePayload)
{
    const RoundTrip& test = GetParam();
    std::vector<u8> payload(test.size);
    // The term i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which is 1 as a u8. A block read from the wrong place therefore shows up.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = u8(i * 7 + i / 251);
    QvDocFlash doc(test.productID, Version(test.version), test.compression);
    doc.SetImageFile(MemoryImage(payload));
    doc.GetDINFArray().Append({5, 6, 7, 8});
    std::vector<u8> bytes;
    ASSERT_EQ(SaveFlashBytes(doc, bytes), kQvOK);

    // Built with another product, version and compression than the saved document, so the values
    // checked below must have come from the file.
    QvDocFlash loaded(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    ASSERT_EQ(LoadFlashBytes(loaded, bytes), kQvOK);
    EXPECT_EQ(FlashPayload(loaded), payload) << "an odd payload keeps its length";
    EXPECT_EQ(loaded.GetVersion().GetVersion(), test.version);
    EXPECT_EQ(loaded.GetProductID(), test.productID);
    EXPECT_EQ(loaded.GetHeaderVersion(), doc.GetHeaderVersion());
    EXPECT_EQ(loaded.GetFileType(), doc.GetFileType());
    EXPECT_EQ(Records(loaded), (std::vector<DINF>{{5, 6, 7, 8}}));

    // Saving what was loaded gives the same file again.
    std::vector<u8> again;
    // The loaded document was built without compression, so equal bytes in the zlib cases show
    // that the load took over that setting too. Both streams come from the same zlib, which is why
    // they can be compared directly here.
    ASSERT_EQ(SaveFlashBytes(loaded, again), kQvOK);
    EXPECT_EQ(again, bytes);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FlashRoundTrip, testing::ValuesIn([] {
    std::vector<RoundTrip> cases;
    // An empty raw payload leaves an empty "data" chunk at the end of the
    // form, which must be found again.
    for (size_t size : {0, 1, 2, 71, 4096})
        for (u32 compression : {QvDocFlash::kCompressionNone, QvDocFlash::kCompressionZlib}) {
            // Each size and compression runs in both forms: this pair is saved as QvFF, the next
            // one, at 1.05, as ZRFL.
            cases.push_back({size, compression, 0x30010, kVersion213c7});
            cases.push_back({size, compression, 0x30002, kVersion105b});
        }
    return cases;
}()),
    [](const auto& info) {
        const RoundTrip& test = info.param;
        // The version follows from the product, so compression, form and size are enough to make
        // each name unique.
        return std::string(test.compression == QvDocFlash::kCompressionZlib ? "zlib_" : "raw_") +
               (test.productID == 0x30002 ? "zrfl_" : "qvff_") + std::to_string(test.size);
    });

// A type-1 record replaces the head's preset version only when its value is not zero; compare the
// load table, where 2.11 wins over 2.10.
TEST(FlashRecords, PresetRecordWithoutValueKeepsTheHeadsPresetVersion)
{
    std::string head(52, '\0');
    head[1] = 1;  // header word 0x10000
    head[4] = 2;  // version 2.00
    // Offset 36 is five words plus the 16-byte digest. The bytes 01 20 00 00 from there on read as
    // 0x01200000.
    head[36] = 1;  // preset version 1.20
    head[37] = 0x20;
    const std::vector<u8> bytes = QvIFFBytes()
                                      .Begin("FORM", "QvFF")
                                      .Chunk("HEAD", head)
                                      .Raw("dinf")
                                      .Number(16)
                                      .Number(1)
                                      .Number(0)
                                      .Number(0x40)
                                      .Number(0x80)
                                      .Chunk("data", "raw")
                                      .End()
                                      .Bytes();
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    ASSERT_EQ(LoadFlashBytes(doc, bytes), kQvOK);
    EXPECT_EQ(doc.GetPresetVersion(), 0x01200000u);
    EXPECT_EQ(doc.GetVersion().GetVersion(), 0x02000000u);
    EXPECT_EQ(Records(doc), (std::vector<DINF>{{1, 0, 0x40, 0x80}}));
    EXPECT_EQ(FlashPayload(doc), (std::vector<u8>{'r', 'a', 'w'}));
}

TEST(FlashRecords, ManyRecordsComeBackInOrder)
{
    QvDocFlash doc(0x30010, Version(kVersion213c7), QvDocFlash::kCompressionNone);
    doc.SetImageFile(MemoryImage({1}));
    // Each record carries its index in value and offset, so a lost, repeated or swapped record
    // changes the list. At 16 bytes apiece they take up 48000 bytes.
    for (u32 i = 0; i < 3000; ++i)
        doc.GetDINFArray().Append({2, i, i * 16, 16});
    std::vector<u8> bytes;
    ASSERT_EQ(SaveFlashBytes(doc, bytes), kQvOK);
    QvDocFlash loaded(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    ASSERT_EQ(LoadFlashBytes(loaded, bytes), kQvOK);
    EXPECT_EQ(Records(loaded), Records(doc));
}

TEST(FlashRecords, GetDINFRefusesNullAndIndexesBeyondTheCount)
{
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    doc.GetDINFArray().Append({1, 2, 3, 4});
    DINF record{};
    // Index 0 exists, so only the null pointer can be the reason for this refusal. The next line
    // is the reverse: a valid record, but an index equal to the count.
    EXPECT_EQ(doc.GetDINF(nullptr, 0), kQvErrInvalidParameter);
    EXPECT_EQ(doc.GetDINF(&record, 1), kQvErrInvalidParameter);
    ASSERT_EQ(doc.GetDINF(&record, 0), kQvOK);
    EXPECT_EQ(record, (DINF{1, 2, 3, 4}));
}

TEST(FlashByteOrder, LittleEndianImageLoadsAndIsSavedBigEndian)
{
    // In this byte order the bytes 00 00 01 00 read as 0x10000, 00 00 00 03 as 0x03000000 and 10
    // 00 03 00 as 0x30010. The four-letter ids are stored reversed for the same reason, while the
    // payload keeps its byte order.
    std::string head(52, '\0');
    head[2] = 1;  // header word 0x10000, little-endian
    head[7] = 3;  // version 3.00
    head[8] = 0x10;  // product 0x30010
    head[10] = 3;
    const std::vector<u8> bytes =
        QvIFFBytes(false).Begin("MROF", "FFvQ").Chunk("DAEH", head).Chunk("atad", "payload").End().Bytes();
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    ASSERT_EQ(LoadFlashBytes(doc, bytes), kQvOK);
    EXPECT_EQ(doc.GetHeaderVersion(), 0x10000u);
    EXPECT_EQ(doc.GetProductID(), 0x30010u);
    EXPECT_EQ(doc.GetVersion().GetVersion(), 0x03000000u);
    const std::vector<u8> payload = {'p', 'a', 'y', 'l', 'o', 'a', 'd'};
    EXPECT_EQ(FlashPayload(doc), payload);

    std::vector<u8> saved;
    ASSERT_EQ(SaveFlashBytes(doc, saved), kQvOK);
    std::string formType;
    const std::vector<QvRawChunk> chunks = SplitForm(saved, formType);
    EXPECT_EQ(formType, "QvFF");
    // Offset 8 of HEAD is the product word, now big-endian: nothing of the source's byte order may
    // survive in the saved file.
    EXPECT_EQ(BigEndianAt(chunks[0].data, 8), 0x30010u);
    EXPECT_EQ(chunks.back().data, payload);
}

// --- Copies, clearing, failing streams -------------------------------------------------

TEST(FlashCopy, CopyHoldsItsOwnPayload)
{
    QvDocFlash source(0x30010, Version(kVersion213c7), QvDocFlash::kCompressionZlib);
    source.SetImageFile(MemoryImage({4, 5, 6}));
    source.GetDINFArray().Append({1, 2, 3, 4});
    QvDocFlash copy(source);
    QvDocFlash assigned(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    assigned = source;
    // Self-assignment must not drop the payload or the records; the loop below would find them
    // missing.
    assigned = *&assigned;
    // Drops the source's image and then the rest before the copies are looked at, so a copy that
    // merely shared the source's payload would fail.
    source.SetImageFile(nullptr);
    source.Clear();
    for (const QvDocFlash* doc : {&copy, &assigned}) {
        ASSERT_NE(doc->GetImageFile(), nullptr);
        EXPECT_EQ(FlashPayload(*doc), (std::vector<u8>{4, 5, 6}));
        EXPECT_EQ(doc->GetProductID(), 0x30010u);
        EXPECT_EQ(doc->GetVersion().GetVersion(), kVersion213c7);
        EXPECT_EQ(Records(*doc), (std::vector<DINF>{{1, 2, 3, 4}}));
    }
    EXPECT_EQ(source.GetImageFile(), nullptr);
    // Clearing leaves product 0, not kAnyProduct, so a cleared document differs from a newly built
    // one.
    EXPECT_EQ(source.GetProductID(), 0u);
    EXPECT_EQ(source.GetHeaderVersion(), 0u);
    EXPECT_EQ(source.GetDINFArray().GetCount(), 0u);
}

TEST(FlashSave, ShortWriteFailsTheSave)
{
    QvDocFlash doc(0x30010, Version(kVersion213c7), QvDocFlash::kCompressionZlib);
    doc.SetImageFile(MemoryImage(std::vector<u8>(500, 1)));
    // Measured in file positions, 11 ends inside the form head, 30 inside HEAD and 80 beyond the
    // end of a 52-byte HEAD at 72. The same document is saved each time, so a failed save must
    // leave its image ready to be read again.
    for (size_t budget : {0, 11, 30, 80}) {
        QvScriptedFile out;
        ASSERT_EQ(out.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK);
        out.LimitWrites(budget);
        EXPECT_EQ(doc.SaveToStream(&out), kQvDocErrShortWrite) << budget;
    }
}

// --- Damaged files -----------------------------------------------------------------------

// Every outcome of a damaged image: a failure code of the documents, or a
// load without an image, or a payload read from the file: exactly the known
// one when the digest checked it, else at most a shorter part of it (a raw
// image has nothing that tells a size changed by damage).
void ExpectSafeLoad(const std::vector<u8>& bytes, const std::vector<u8>& payload, bool checked, const std::string& what)
{
    // Any other code fails the test, so a new error that the reader may return for damaged input
    // has to be added here.
    static const std::set<QvResult> kAllowed = {
        kQvOK, kQvDocErrBadFile, kQvErrOutOfMemory, kQvDocErrDamagedStream, kQvDocErrEndOfContainer, kQvDocErrTooLarge};
    QvDocFlash doc(QvDocFlash::kAnyProduct, Version(0), QvDocFlash::kCompressionNone);
    const QvResult result = LoadFlashBytes(doc, bytes);
    EXPECT_TRUE(kAllowed.count(result)) << what << ": 0x" << std::hex << u32(result);
    // Holding no image is a fine outcome with any allowed code, kQvOK included. If there is one,
    // its content is checked even when the load failed.
    if (doc.GetImageFile() == nullptr)
        return;
    const std::optional<std::vector<u8>> image = FlashPayload(doc);
    ASSERT_TRUE(image) << what;
    if (checked) {
        EXPECT_EQ(*image, payload) << what;
    } else {
        // Has to come before std::equal, which reads as many bytes from the payload as the image
        // has.
        ASSERT_LE(image->size(), payload.size()) << what;
        EXPECT_TRUE(std::equal(image->begin(), image->end(), payload.begin())) << what;
    }
}

struct DamageCase {
    const char* fixture;
    // Passed on as "checked": damage to these images must give the exact payload or none, whereas
    // a raw image may come back shorter.
    bool compressed;
};

class FlashDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(FlashDamage, TruncatedAtEveryBoundaryAndAroundIt)
{
    const std::vector<u8> bytes = FlashFixture(GetParam().fixture);
    const std::vector<u8> payload = FlashFixturePayload(GetParam().fixture);
    std::string formType;
    // The fixed cuts lie around the 12-byte form head and one byte before the end. Being a set, it
    // tests positions shared by neighbouring chunks only once.
    std::set<size_t> cuts = {0, 1, 11, 12, 13, bytes.size() - 1};
    for (const QvRawChunk& chunk : SplitForm(bytes, formType)) {
        // The start of the chunk, the start of its content and the end of its content before any
        // padding. A 52-byte HEAD at 12 gives 12, 20 and 72, each tried with the byte before and
        // after.
        for (size_t boundary : {chunk.headAt, chunk.headAt + 8, chunk.headAt + 8 + chunk.size}) {
            for (size_t cut : {boundary - 1, boundary, boundary + 1})
                if (cut < bytes.size())
                    cuts.insert(cut);
        }
    }
    for (size_t cut : cuts)
        ExpectSafeLoad(Prefix(bytes, cut), payload, GetParam().compressed, "cut at " + std::to_string(cut));
}

TEST_P(FlashDamage, BytesFlippedInEveryHead)
{
    const std::vector<u8> bytes = FlashFixture(GetParam().fixture);
    const std::vector<u8> payload = FlashFixturePayload(GetParam().fixture);
    std::string formType;
    // Eight bytes from 0 and eight from 4 together cover the 12-byte form head; bytes 4 to 7 are
    // simply tried twice.
    std::vector<size_t> heads = {0, 4};
    for (const QvRawChunk& chunk : SplitForm(bytes, formType))
        heads.push_back(chunk.headAt);
    for (size_t head : heads) {
        for (size_t at = head; at < head + 8; ++at) {
            // Flips the lowest bit, the highest bit and then all bits. In a size field this gives
            // both slightly wrong and enormous values.
            for (u8 flip : {0x01, 0x80, 0xFF}) {
                // A fresh copy each time, so exactly one byte is wrong in each load.
                std::vector<u8> damaged = bytes;
                damaged[at] ^= flip;
                ExpectSafeLoad(damaged, payload, GetParam().compressed,
                    "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
            }
        }
    }
}

// Two compressed and two raw images, each pair with one file of either form. The flag must match
// the image, since it decides how strictly the payload is compared.
INSTANTIATE_TEST_SUITE_P(Generated, FlashDamage,
    testing::Values(DamageCase{"qvff_two_dinf", true}, DamageCase{"zrfl_105b", true}, DamageCase{"qvff_odd_raw", false},
        DamageCase{"write_zrfl_raw_odd", false}),
    [](const auto& info) { return std::string(info.param.fixture); });

}  // namespace
