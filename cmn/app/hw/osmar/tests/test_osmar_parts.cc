// The gathering of an update phase's messages from both forms of Osmar
// image, in memory, and the cutting of messages into paced pieces. Images
// are laid out by hand from the file description.
#include "QvCaptureSink.h"
#include "QvDocFileType.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEngineOsmarFlash.h"
#include "QvHWUpdateOptions.h"
#include "QvMemoryFile.h"
#include "QvOsmarParts.h"
#include "QvOsmarProtocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// A stored message of n bytes (n >= 2): F0, data bytes from seed, F7.
Bytes Message(size_t n, u8 seed)
{
    // Data bytes are masked to seven bits, so F7 occurs only as the last byte and the places where
    // a message is cut can be worked out from its length alone.
    Bytes message(n);
    for (size_t i = 0; i < n; ++i)
        message[i] = u8((seed + i) & 0x7F);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

Bytes Joined(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The parts are 340, 32 and 60 bytes long and start from different seeds, so a part that is
// swapped, shifted or cut short shows up when the bytes are compared.
const Bytes kCode = Joined({Message(40, 1), Message(300, 2)});
const Bytes kModelDefaults = Joined({Message(20, 3), Message(12, 4)});
const Bytes kPresets = Message(60, 5);

// The length is passed apart from the bytes so that a case can state one that does not match what
// follows. The other overload fills in the true length.
Bytes Tagged(const char* tag, const Bytes& bytes, u32 length)
{
    Bytes block(tag, tag + 4);
    // Writes the length big-endian, highest byte first: 340 is 0x154 and becomes 00 00 01 54. The
    // shift must be signed, since the loop ends when it reaches -8.
    for (int shift = 24; shift >= 0; shift -= 8)
        block.push_back(u8(length >> shift));
    block.insert(block.end(), bytes.begin(), bytes.end());
    return block;
}
Bytes Tagged(const char* tag, const Bytes& bytes)
{
    return Tagged(tag, bytes, u32(bytes.size()));
}

// An image and its records (none for the older, tagged form).
struct Image {
    Bytes bytes;
    std::vector<QvDocFlash::DINF_CK> records;
};

// Records of the given types over code, presets and model defaults laid
// out in that order.
Image WithRecords(std::initializer_list<u32> types)
{
    Image image;
    for (const u32 type : types) {
        // A type other than code or presets gets the model defaults, so the numbers 0, 1 and 3 in
        // the cases below pick code, presets and model defaults.
        const Bytes& part = type == kQvOsmarRecordCode      ? kCode
                            : type == kQvOsmarRecordPresets ? kPresets
                                                            : kModelDefaults;
        // The offset is the image's size before the part is added. For all three records the
        // offsets are 0, 340 and 400, with the model defaults last.
        image.records.push_back({type, 0, u32(image.bytes.size()), u32(part.size())});
        image.bytes.insert(image.bytes.end(), part.begin(), part.end());
    }
    return image;
}

Image AllRecords()
{
    return WithRecords({kQvOsmarRecordCode, kQvOsmarRecordPresets, kQvOsmarRecordModelDefaults});
}

Image TaggedImage(std::initializer_list<Bytes> blocks)
{
    return {Joined(blocks), {}};
}

// The order of the blocks matters here, unlike in the record form: the gatherer expects model
// defaults straight after the code, and presets after those.
Image AllTags()
{
    return TaggedImage({Tagged("OSSW", kCode), Tagged("OSMD", kModelDefaults), Tagged("OSFB", kPresets)});
}

constexpr u32 kCodePhase = QvHWUPDATEOPTION_UPSECT_CODE;
constexpr u32 kModelPhase = QvHWUPDATEOPTION_UPSECT_MODPRST;
constexpr u32 kKeep = QvHWUPDATEOPTION_KEEPPATCHES;

// One image, the options to gather with and what must come of it. On a failure bytes and
// modelDefaultLength are not looked at, because the parts must then still hold what the test put
// in them.
struct GatherCase {
    const char* name;
    Image image;
    u32 options;
    QvResult result;
    Bytes bytes;                // on success
    size_t modelDefaultLength;  // on success
    const char* trace;          // the level-2 trace, or null
};

class OsmarGathering : public testing::TestWithParam<GatherCase> {};

TEST_P(OsmarGathering, PhaseGathersItsPartsOrFailsBeforeAnythingIsSent)
{
    const GatherCase& c = GetParam();
    QvArray<QvDocFlash::DINF_CK> records(8, 8);
    for (const QvDocFlash::DINF_CK& record : c.image.records)
        records.Append(record);
    QvMemoryFileStatic image(c.image.bytes.data(), c.image.bytes.size());
    ASSERT_EQ(image.Open(true, 0, false, false), kQvOK);
    QvCaptureSink traces;

    QvOsmarParts parts;
    // Markers that no successful case expects. After a failure they must still be there, and after
    // a success they must be gone, which also shows that the parts are replaced and not appended
    // to.
    parts.bytes = {0xAA};
    parts.modelDefaultLength = 7;
    EXPECT_EQ(QvGatherOsmarParts(image, records, c.options, parts), c.result);
    if (QvSucceeded(c.result)) {
        EXPECT_EQ(parts.bytes, c.bytes);
        EXPECT_EQ(parts.modelDefaultLength, c.modelDefaultLength);
    } else {
        EXPECT_EQ(parts.bytes, Bytes{0xAA});
        EXPECT_EQ(parts.modelDefaultLength, 7u);
    }
    // The whole list is compared, so a second warning fails the case as well. A missing record
    // leaves one warning; a missing tag and a range past the image leave none.
    const std::vector<std::string> warnings = traces.LinesAtLevel(2);
    if (c.trace != nullptr)
        EXPECT_EQ(warnings, std::vector<std::string>{c.trace});
    else
        EXPECT_TRUE(warnings.empty());
    static_cast<void>(image.Close());
}

// Model defaults come first although AllRecords stores them after the presets: the order of
// sending is the gatherer's, not the image's.
const Bytes kModelAndPresets = Joined({kModelDefaults, kPresets});

// Keeping patches splits the two forms: without presets the record form still fails, while the
// tagged form succeeds. RecordPastImage asks for 340 bytes from offset 1 of a 340-byte image, one
// too many. TagsHugeLength is chosen for its sum: data offset 8 plus 0xFFFFFFF8 is 0x100000000,
// which in 32 bits would wrap to 0 and look as if it lay inside the image. TagsWrongSecondTag
// holds all three blocks, but presets stand where model defaults are due, and the walk does not
// search further on.
INSTANTIATE_TEST_SUITE_P(
    Forms, OsmarGathering,
    testing::Values(
        GatherCase{"RecordsCode", AllRecords(), kCodePhase, kQvOK, kCode, 0, nullptr},
        GatherCase{"RecordsModel", AllRecords(), kModelPhase, kQvOK, kModelAndPresets, kModelDefaults.size(), nullptr},
        GatherCase{"RecordsModelKeep", AllRecords(), kModelPhase | kKeep, kQvOK, kModelDefaults, kModelDefaults.size(),
                   nullptr},
        GatherCase{
            "RecordsNoCode", WithRecords({1, 3}), kCodePhase, kQvDocErrEndOfContainer, {}, 0, "Code DINF not found!\n"},
        GatherCase{"RecordsNoModel",
                   WithRecords({0, 1}),
                   kModelPhase,
                   kQvDocErrEndOfContainer,
                   {},
                   0,
                   "Model Default DINF not found!\n"},
        GatherCase{"RecordsNoPresets",
                   WithRecords({0, 3}),
                   kModelPhase,
                   kQvDocErrEndOfContainer,
                   {},
                   0,
                   "Presets DINF not found!\n"},
        GatherCase{"RecordsNoPresetsKeep",
                   WithRecords({0, 3}),
                   kModelPhase | kKeep,
                   kQvDocErrEndOfContainer,
                   {},
                   0,
                   "Presets DINF not found!\n"},
        GatherCase{
            "RecordsSelector4", AllRecords(), QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS, kQvErrFailure, {}, 0, nullptr},
        GatherCase{"RecordsBothSelectors", AllRecords(), kCodePhase | kModelPhase, kQvErrFailure, {}, 0, nullptr},
        GatherCase{"RecordsNoSelector", AllRecords(), kKeep, kQvErrFailure, {}, 0, nullptr},
        GatherCase{"RecordPastImage",
                   Image{kCode, {{0, 0, 1, u32(kCode.size())}}},
                   kCodePhase,
                   kQvHWErrCorruptFile,
                   {},
                   0,
                   nullptr},
        GatherCase{"RecordWraps",
                   Image{kCode, {{0, 0, 0xFFFFFFFF, 0xFFFFFFFF}}},
                   kCodePhase,
                   kQvHWErrCorruptFile,
                   {},
                   0,
                   nullptr},
        GatherCase{"TagsCode", AllTags(), kCodePhase, kQvOK, kCode, 0, nullptr},
        GatherCase{"TagsModel", AllTags(), kModelPhase, kQvOK, kModelAndPresets, kModelDefaults.size(), nullptr},
        GatherCase{"TagsModelKeepWithoutPresets", TaggedImage({Tagged("OSSW", kCode), Tagged("OSMD", kModelDefaults)}),
                   kModelPhase | kKeep, kQvOK, kModelDefaults, kModelDefaults.size(), nullptr},
        GatherCase{"TagsNoPresets",
                   TaggedImage({Tagged("OSSW", kCode), Tagged("OSMD", kModelDefaults)}),
                   kModelPhase,
                   kQvDocErrEndOfContainer,
                   {},
                   0,
                   nullptr},
        GatherCase{"TagsWrongSecondTag",
                   TaggedImage({Tagged("OSSW", kCode), Tagged("OSFB", kPresets), Tagged("OSMD", kModelDefaults)}),
                   kModelPhase,
                   kQvDocErrEndOfContainer,
                   {},
                   0,
                   nullptr},
        GatherCase{"TagsWrongFirstTag",
                   TaggedImage({Tagged("OSMD", kCode)}),
                   kCodePhase,
                   kQvDocErrEndOfContainer,
                   {},
                   0,
                   nullptr},
        GatherCase{"TagsEmptyImage", TaggedImage({}), kCodePhase, kQvDocErrEndOfContainer, {}, 0, nullptr},
        GatherCase{
            "TagsSelector4", AllTags(), QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS, kQvErrFailure, {}, 0, nullptr},
        GatherCase{"TagsCodePastImage",
                   TaggedImage({Tagged("OSSW", kCode, u32(kCode.size() + 1))}),
                   kCodePhase,
                   kQvHWErrCorruptFile,
                   {},
                   0,
                   nullptr},
        GatherCase{"TagsHugeLength",
                   TaggedImage({Tagged("OSSW", kCode, 0xFFFFFFF8), Tagged("OSMD", {})}),
                   kModelPhase,
                   kQvHWErrCorruptFile,
                   {},
                   0,
                   nullptr},
        GatherCase{"TagsModelPastImage",
                   TaggedImage({Tagged("OSSW", kCode), Tagged("OSMD", kModelDefaults, 0xFFFFFFFF)}),
                   kModelPhase | kKeep,
                   kQvHWErrCorruptFile,
                   {},
                   0,
                   nullptr}),
    [](const testing::TestParamInfo<GatherCase>& info) { return std::string(info.param.name); });

// A plain test beside the parameterised ones; those are registered under the Forms prefix, so the
// shared suite name does not clash.
TEST(OsmarGathering, FoundPartsAreTracedWithTheirSizes)
{
    const Image tagged = AllTags();
    QvMemoryFileStatic image(tagged.bytes.data(), tagged.bytes.size());
    ASSERT_EQ(image.Open(true, 0, false, false), kQvOK);
    QvCaptureSink traces;
    QvOsmarParts parts;
    // An empty record array selects the tagged form. The sizes traced are those of the data
    // without the 8-byte heads: 20 + 12 = 32 for the model defaults and 60 for the presets, in the
    // order they are appended.
    ASSERT_EQ(QvGatherOsmarParts(image, QvArray<QvDocFlash::DINF_CK>(8, 8), kModelPhase, parts), kQvOK);
    EXPECT_EQ(traces.LinesAtLevel(0), (std::vector<std::string>{"Found Osmar model def block: 32 bytes\n",
                                                                "Found Osmar preset block: 60 bytes\n"}));
    static_cast<void>(image.Close());
}

// --- Pieces ---------------------------------------------------------------------

std::vector<size_t> Pieces(const Bytes& bytes)
{
    std::vector<size_t> pieces;
    // Ends because a piece of a non-empty rest is at least one byte long, so the rest shrinks on
    // each turn.
    for (std::span<const u8> rest(bytes); !rest.empty();) {
        const size_t length = QvOsmarPieceLength(rest);
        pieces.push_back(length);
        rest = rest.subspan(length);
    }
    return pieces;
}

// The message has its only F7 at the end, so the first two pieces are cut by the limit and 300 -
// 256 = 44 bytes remain. The pause divides before it doubles: 128 / 3 is 42, giving 84, where
// doubling first would give 85; 44 / 3 is 14, giving 28.
TEST(OsmarPieces, LongMessageGoesInPiecesOfAtMost128BytesWithTheirPauses)
{
    const std::vector<size_t> pieces = Pieces(Message(300, 9));
    EXPECT_EQ(pieces, (std::vector<size_t>{128, 128, 44}));
    std::vector<u32> pauses;
    for (const size_t piece : pieces)
        pauses.push_back(QvOsmarPiecePauseMs(piece));
    EXPECT_EQ(pauses, (std::vector<u32>{84, 84, 28}));
}

TEST(OsmarPieces, EachShortMessageIsAPieceEndingAtItsF7)
{
    // Both messages would fit in one piece of 17 bytes, but the first F7 ends the piece, so they
    // are not sent together.
    EXPECT_EQ(Pieces(Joined({Message(10, 1), Message(7, 2)})), (std::vector<size_t>{10, 7}));
    // The edge of the limit from both sides: a 128-byte message has its F7 as the last byte
    // allowed and goes whole, while one of 129 bytes leaves its F7 alone in a piece of one byte.
    EXPECT_EQ(Pieces(Joined({Message(128, 1), Message(129, 2)})), (std::vector<size_t>{128, 128, 1}));
    // An F7 in the first place of a piece does not end it.
    EXPECT_EQ(Pieces(Bytes{0xF7, 0x01, 0xF7, 0x02}), (std::vector<size_t>{3, 1}));
}

// --- The engine without a link -----------------------------------------------------

TEST(OsmarEngine, UpdateWithoutADocumentIsRefused)
{
    // The engine has no link and no flash file has been loaded, so DoUpdate has to return its
    // error without needing either.
    QvHWUpdateEngineOsmarFlash engine(nullptr, 0x30009);
    EXPECT_EQ(engine.DoUpdate(), kQvErrInvalidParameter);
}

TEST(OsmarEngine, ServesTheThreeAmplifiersAndNamesItsFiles)
{
    QvHWUpdateEngineOsmarFlash engine(nullptr, 0x30008);
    for (const u32 id : {0x30000u, 0x30008u, 0x30009u})
        EXPECT_TRUE(engine.IsSupportedDevice(id)) << std::hex << id;
    // 0x30001, 0x30007 and 0x3000A are direct neighbours of served ids, so a test for the range
    // 0x30000 to 0x30009 in place of the exact ids would fail here.
    for (const u32 id : {0x30001u, 0x30007u, 0x3000Au, 0x170006u})
        EXPECT_FALSE(engine.IsSupportedDevice(id)) << std::hex << id;
    QvStringEx description;
    QvStringEx extension;
    engine.GetFileFilter(description, extension);
    EXPECT_STREQ(description, "Osmar Flash Files");
    EXPECT_STREQ(extension, "osf");
}

}  // namespace
