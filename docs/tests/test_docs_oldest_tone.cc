// The oldest amp modeller's tone (nibble dumps, raw bytes, defaults) and
// another maker's librarian file that carries such tones, on files built by
// hand.
#include "QvDocKELPatch.h"
#include "QvDocPatch.h"
#include "QvDocSoundDiver.h"
#include "QvMemoryFile.h"
#include "support/QvOldToneBytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The count is passed on, so zero bytes are kept and the result can be compared with a
// fixed-length field.
std::string Bytes(const _KELPATCH& patch, size_t offset, size_t count)
{
    return std::string(reinterpret_cast<const char*>(patch.bytes + offset), count);
}

// A nibble dump of tone (device order): header bytes, the flag at byte 6,
// the nibbles from byte 9 (8 when flagged) and F7.
std::vector<u8> NibbleDump(const std::string& tone, u8 flag)
{
    // The flag lands at index 6. When it is zero one more header byte follows, so the nibbles
    // start at 9 instead of 8. For the 71-byte tone the dump is 152 or 151 bytes long, F7
    // included.
    std::vector<u8> dump{0xF0, 0x00, 0x3F, 0x2A, 0x01, 0x02, flag, 0x00};
    if (flag == 0)
        dump.push_back(0x00);
    for (char c : tone) {
        // The high nibble goes first: 0x7A is sent as 07 0A. The cast to u8 comes before the shift
        // because char may be signed, and a negative value would bring its sign bits along.
        dump.push_back(u8(c) >> 4);
        dump.push_back(u8(c) & 0x0F);
    }
    dump.push_back(0xF7);
    return dump;
}

// --- The oldest tone ------------------------------------------------------------------

TEST(OldestTone, DefaultsAndNoFileOfItsOwn)
{
    QvDocKELPatch tone;
    const _KELPATCH& p = tone.GetPatch();
    EXPECT_EQ(tone.GetFileType(), u32(kQvFileTypeKELPatch));
    EXPECT_EQ(p.GetU32(26), 100u);
    EXPECT_EQ(p.GetU32(30), 0u);
    // The length is given because the literal contains zero bytes, which would otherwise end the
    // string early. These are bytes 34 to 45, up to the one just before the effect type.
    EXPECT_EQ(Bytes(p, 34, 12), std::string("\x0A\0\0\0\x01\x0A\x0A\x1E\x17\x1A\0\x20", 12));
    EXPECT_EQ(p.bytes[46], 10);
    EXPECT_EQ(Bytes(p, 47, 8), std::string(8, '\0'));
    EXPECT_EQ(Bytes(p, 55, 16), "Kel Tone        ");
    EXPECT_EQ(Bytes(p, 0, 26), std::string(26, '\0'));
    // This tone has no stream format of its own. It is filled from a dump or a raw buffer, and
    // both stream methods answer the same even for a null stream.
    EXPECT_EQ(tone.LoadFromStream(nullptr), kQvErrNotImplemented);
    EXPECT_EQ(tone.SaveToStream(nullptr), kQvErrNotImplemented);
}

TEST(OldestTone, SectionsKeepTheirModelWithoutTheFlag)
{
    QvDocKELPatch tone;
    _KELPATCH& p = tone.GetPatch();
    std::memset(p.bytes, 0x55, sizeof p.bytes);
    // 0x55 is 85, which is beyond the known effect types and would be replaced by 10. Type 5 is
    // valid, so it can show that the type is kept and that its defaults are written: 500 at 48 and
    // 20 at 50.
    p.bytes[46] = 5;
    for (u32 section = 0; section <= 5; ++section)
        EXPECT_TRUE(tone.InitPatchSection(section, false)) << section;
    EXPECT_EQ(p.bytes[8], 0x55);   // amp model index
    EXPECT_EQ(p.bytes[44], 0x55);  // cabinet index
    EXPECT_EQ(p.bytes[45], 32);
    EXPECT_EQ(p.bytes[38], 0x55);  // reverb kind
    EXPECT_EQ(p.bytes[46], 5);     // effect type, with its defaults
    EXPECT_EQ(p.GetU16(48), 500);
    EXPECT_EQ(p.bytes[50], 20);
    EXPECT_EQ(Bytes(p, 9, 7), std::string(7, '\0'));
    EXPECT_FALSE(tone.InitPatchSection(6, true));
    EXPECT_FALSE(tone.InitPatchSection(0xFFFFFFFF, true));
}

// A type above 15 falls back to 10, while 6, 10 and 14 are kept and get zeros. With the flag the
// type becomes 10 whatever it was.
TEST(OldestTone, EffectDefaultsByType)
{
    struct Case {
        u8 type;
        u8 expectedType;
        std::string values;  // bytes 47 to 54 in host order
    };
    // In host order F4 01 is 500 and 32 00 is 50. The 16-bit fields begin at bytes 48, 50 and 53,
    // and byte 52 is a single byte holding 63.
    const std::string modulation("\0\xF4\x01\x32\0\x3F\x01\0", 8);
    const std::string rotary("\0\0\xF4\x01\xF4\x01\0\0", 8);
    const std::string tremolo("\0\xF4\x01\x14\0\0\0\0", 8);
    const std::string compressor("\0\x01\0\0\0\0\0\0", 8);
    const std::string none(8, '\0');
    const Case cases[] = {
        {0, 0, modulation},   {1, 1, modulation},   {3, 3, modulation},   {4, 4, modulation}, {8, 8, modulation},
        {12, 12, modulation}, {13, 13, modulation}, {15, 15, modulation}, {2, 2, rotary},     {5, 5, tremolo},
        {9, 9, tremolo},      {6, 6, none},         {10, 10, none},       {7, 7, compressor}, {11, 11, compressor},
        {14, 14, none},       {16, 10, none},       {200, 10, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        QvDocKELPatch tone;
        // Fills the eight effect bytes with a value found in none of the expected strings, so a
        // byte that InitPatchFX fails to set is noticed.
        std::memset(tone.GetPatch().bytes + 47, 0x77, 8);
        tone.GetPatch().bytes[46] = c.type;
        tone.InitPatchFX(false);
        EXPECT_EQ(tone.GetPatch().bytes[46], c.expectedType);
        EXPECT_EQ(Bytes(tone.GetPatch(), 47, 8), c.values);
        tone.InitPatchFX(true);
        EXPECT_EQ(tone.GetPatch().bytes[46], 10);
    }
}

// The field is exactly 16 bytes with no terminating zero, so a longer name is cut. An empty name
// gives 16 spaces, whereas null gives the default name.
TEST(OldestTone, NameIsPaddedWithSpacesToSixteen)
{
    const std::pair<const char*, std::string> cases[] = {
        {"Clean", "Clean           "},
        {"Twenty characters!!!", "Twenty character"},
        {"", std::string(16, ' ')},
        {nullptr, "Kel Tone        "},
    };
    for (const auto& [name, expected] : cases) {
        QvDocKELPatch tone;
        tone.InitPatchName(name);
        EXPECT_EQ(Bytes(tone.GetPatch(), 55, 16), expected);
    }
}

// Any flag other than zero moves the start to byte 8, so 0x40 is tried as well as 1. Byte 70 is
// the last of the tone and shows that all 142 nibbles were read. Numbers arrive big-endian and are
// read back in host order.
TEST(OldestTone, NibbleDumpStartsAtByteNineOrEight)
{
    std::string device = QvKELBytes({{0, 0x7A},
                                     {8, 3},
                                     {26, 0x12},
                                     {27, 0x34},
                                     {28, 0x56},
                                     {29, 0x78},
                                     {30, 0},
                                     {33, 1},
                                     {46, 2},
                                     {49, 0x01},
                                     {50, 0xF4},
                                     {51, 0x01},
                                     {52, 0xF4},
                                     {70, 0xFF}});
    for (u8 flag : {u8(0), u8(1), u8(0x40)}) {
        SCOPED_TRACE(int(flag));
        const std::vector<u8> dump = NibbleDump(device, flag);
        QvDocKELPatch tone;
        ASSERT_TRUE(tone.LoadFromSysexBuffer(dump.data(), dump.size()));
        const _KELPATCH& p = tone.GetPatch();
        EXPECT_EQ(p.bytes[0], 0x7A);
        EXPECT_EQ(p.bytes[8], 3);
        EXPECT_EQ(p.bytes[70], 0xFF);
        EXPECT_EQ(p.GetU32(26), 0x12345678u);
        EXPECT_EQ(p.GetU32(30), 1u);
        // Effect type 2 keeps 16-bit fields at 49 and 51.
        EXPECT_EQ(p.GetU16(49), 500);
        EXPECT_EQ(p.GetU16(51), 500);
    }
}

TEST(OldestTone, EachNibblePairKeepsOnlyItsLowBits)
{
    std::vector<u8> dump = NibbleDump(std::string(71, '\0'), 0);
    // The upper halves of both bytes are dropped: 0x37 leaves 7 and 0x4A leaves A, which together
    // give 0x7A.
    dump[9] = 0x37;
    dump[10] = 0x4A;
    QvDocKELPatch tone;
    ASSERT_TRUE(tone.LoadFromSysexBuffer(dump.data(), dump.size()));
    EXPECT_EQ(tone.GetPatch().bytes[0], 0x7A);
}

// Which bytes are swapped depends on the type in byte 46, so the type has to be known before the
// effect bytes are converted. Types without 16-bit fields keep their bytes as sent.
TEST(OldestTone, SixteenBitFieldsFollowTheEffectType)
{
    struct Case {
        u8 type;
        std::vector<size_t> fields;
    };
    const Case cases[] = {
        {0, {48, 50, 53}}, {15, {48, 50, 53}}, {2, {49, 51}}, {5, {48}}, {9, {48}}, {7, {}}, {14, {}}, {16, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        // Every byte of 48 to 54 distinct, so a swap shows wherever it lands.
        std::string device = QvKELBytes({{46, c.type}});
        for (size_t k = 47; k < 55; ++k)
            device[k] = char(0x10 + k);
        QvDocKELPatch tone;
        ASSERT_TRUE(tone.LoadFromRawByteBuffer(device.data()));
        std::string expected = device.substr(47, 8);
        for (size_t field : c.fields)
            std::swap(expected[field - 47], expected[field - 46]);
        EXPECT_EQ(Bytes(tone.GetPatch(), 47, 8), expected);
    }
}

// 71 bytes need 142 nibbles, so the dump must reach 9 + 142 = 151 bytes, or 150 when flagged; the
// closing F7 is not required. A length of 6 does not even contain the flag. A refused dump leaves
// the tone at its defaults.
TEST(OldestTone, ADumpTooShortForItsNibblesIsRefused)
{
    const struct {
        u8 flag;
        size_t length;
        bool loads;
    } cases[] = {
        {0, 151, true}, {0, 150, false}, {1, 150, true}, {1, 149, false}, {0, 7, false}, {0, 6, false}, {0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<u8> dump = NibbleDump(QvKELBytes({{0, 0x11}}), c.flag);
        dump.resize(c.length);
        QvDocKELPatch tone;
        EXPECT_EQ(tone.LoadFromSysexBuffer(dump.data(), dump.size()), c.loads);
        EXPECT_EQ(tone.GetPatch().bytes[0], c.loads ? 0x11 : 0);
    }
    QvDocKELPatch tone;
    EXPECT_FALSE(tone.LoadFromSysexBuffer(nullptr, 200));
    EXPECT_FALSE(tone.LoadFromRawByteBuffer(nullptr));
}

// --- The librarian file ----------------------------------------------------------------

QvResult Load(QvDocSoundDiver& librarian, const std::vector<u8>& bytes)
{
    QvMemoryFileStatic file(bytes.data(), bytes.size());
    if (const QvResult result = file.Open(true, 0, false, false); QvFailed(result))
        return result;
    return librarian.LoadFromStream(&file);
}

// The position is moved to 5 first, so the check afterwards shows that TryFile puts it back where
// it was and not at the start. A caller can then try another type on the same file.
u32 TryKEL(const std::vector<u8>& bytes)
{
    QvMemoryFileStatic file(bytes.data(), bytes.size());
    EXPECT_EQ(file.Open(true, 0, false, false), kQvOK);
    EXPECT_EQ(file.SetPosition(5, IQvFile::QvFILE_SEEK_START), kQvOK);
    const u32 code = QvDocKELPatch::TryFile(&file, 0);
    i64 position = 0;
    EXPECT_EQ(file.GetPosition(position), kQvOK);
    EXPECT_EQ(position, 5);
    return code;
}

std::vector<std::string> NamesOf(const QvDocSoundDiver& librarian)
{
    std::vector<std::string> names;
    for (u32 k = 0; k < librarian.GetNumKELPatches(); ++k)
        names.push_back(Bytes(librarian.GetKELPatch(k)->GetPatch(), 55, 16));
    return names;
}

// Byte 8 is 0 in a default tone, so the 4 tells a tone that was really loaded from an untouched
// one.
const std::string kTone = QvKELBytes({{8, 4}});

// Entries of odd length are followed directly by the next chunk. A reader that skipped a padding
// byte, as IFF files usually have, would lose its place after the second entry and miss the tones
// behind it.
TEST(LibrarianFile, TonesOnBothSidesOfAnOddEntryAndOneWithoutItsToneField)
{
    const std::string withoutTone = QvLibrarianEntry(42, 1, 0, {{1, "Hidden", {}}, {2, "odd1", {}}});
    ASSERT_EQ(withoutTone.size() % 2, 1u);
    const std::vector<u8> file = QvLibrarianFile({
        QvKELPatchEntry(kTone, "First           "),
        withoutTone,
        QvKELPatchEntry(kTone, "Second          "),
        QvLibrarianEntry(42, 7, 0, {{3, kTone, {}}}),
        QvKELPatchEntry(kTone.substr(0, 8), "Third"),
    });
    ASSERT_EQ(file.size() % 2, 1u);  // nothing padded
    QvDocSoundDiver librarian;
    ASSERT_EQ(Load(librarian, file), kQvOK);
    EXPECT_EQ(NamesOf(librarian), std::vector<std::string>({"First           ", "Second          ",
                                                            std::string("Third\0\0\0\0\0\0\0\0\0\0\0", 16)}));
    EXPECT_EQ(librarian.GetKELPatch(0)->GetPatch().bytes[8], 4);
    EXPECT_EQ(librarian.GetKELPatch(2)->GetPatch().bytes[8], 0);  // beyond the short tone field
    EXPECT_EQ(librarian.GetKELPatch(3), nullptr);
    // Four entries match by kind, model and sub-type, but one has no tone field, so there are
    // three tones. The entry with model 7 is not in the list and is not counted.
    EXPECT_EQ(librarian.GetNumEntriesOfType(42, QvDocSoundDiver::kKELModels, 0), 4u);
    EXPECT_FALSE(librarian.IsModified());

    u8 record[71] = {};
    EXPECT_TRUE(librarian.GetKELPatchEntry(0, record));
    EXPECT_FALSE(librarian.GetKELPatchEntry(1, record));
    // This index counts matching entries, not loaded tones. "Second" is entry 2 here but tone 1 in
    // GetKELPatch, because the entry without a tone field still takes a number.
    EXPECT_TRUE(librarian.GetKELPatchEntry(2, record));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 55, 16), "Second          ");
    EXPECT_FALSE(librarian.GetKELPatchEntry(4, record));
    EXPECT_FALSE(librarian.GetKELPatchEntry(0, nullptr));
}

// The name overwrites as many bytes as it has, up to 16, and adds neither padding nor a
// terminating zero. With "Lead" the y in byte 70 therefore survives, and an empty name leaves the
// tone's own bytes in place.
TEST(LibrarianFile, TheNameFieldGoesToByte55)
{
    const std::string device = QvKELBytes({{26, 0}, {27, 0}, {28, 1}, {29, 0}, {55, 'x'}, {70, 'y'}});
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"", std::string("x\0\0\0\0\0\0\0\0\0\0\0\0\0\0y", 16)},
        {"Lead", std::string("Lead\0\0\0\0\0\0\0\0\0\0\0y", 16)},
        {"Twenty characters!!!", "Twenty character"},
    };
    for (const auto& c : cases) {
        QvDocSoundDiver librarian;
        ASSERT_EQ(Load(librarian, QvLibrarianFile({QvKELPatchEntry(device, c.name)})), kQvOK);
        ASSERT_EQ(librarian.GetNumKELPatches(), 1u);
        EXPECT_EQ(Bytes(librarian.GetKELPatch(0)->GetPatch(), 55, 16), c.expected);
        EXPECT_EQ(librarian.GetKELPatch(0)->GetPatch().GetU32(26), 0x100u);  // device order fixed
    }
}

// Lengths hold seven bits per byte, highest first, and a set top bit means that another byte
// follows: 81 00 is 1 * 128 + 0 = 128. At most five bytes are accepted, and the data must fit
// inside the entry.
TEST(LibrarianFile, FieldLengthsAreBoundedByTheEntry)
{
    const std::string data128(128, 'd');
    const struct {
        const char* what;
        std::string length;
        std::string data;
        // A field of length zero differs from a missing one: it returns a pointer that is not null
        // together with length 0.
        u32 expected;  // 0xFFFFFFFF: no field
    } cases[] = {
        {"one byte", "\x05", "abcde", 5},
        {"0x81 0x00", std::string("\x81\x00", 2), data128, 128},
        {"five bytes", std::string("\x80\x80\x80\x80\x03", 5), "abc", 3},
        {"zero", std::string("\x00", 1), "", 0},
        {"six bytes", std::string("\x80\x80\x80\x80\x80\x03", 6), "abc", 0xFFFFFFFF},
        {"past the entry", "\x06", "abcde", 0xFFFFFFFF},
        {"beyond 32 bits", std::string("\x90\x80\x80\x80\x03", 5), "abc", 0xFFFFFFFF},
        {"cut inside the length", "\x81", "", 0xFFFFFFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No end mark is added, so the entry stops right after the data and a length that is one
        // too large really runs past it.
        const std::string entry = QvLibrarianEntry(42, 2, 0, {{9, c.data, c.length}}, /*terminate=*/false);
        QvDocSoundDiver librarian;
        ASSERT_EQ(Load(librarian, QvLibrarianFile({entry})), kQvOK);
        // Starts at a value no case expects, so the check for 0 shows that a failed search sets
        // the length as well.
        u32 length = 77;
        const u8* data = librarian.GetEntryDataByType(42, nullptr, 0, 0, 9, length);
        if (c.expected == 0xFFFFFFFF) {
            EXPECT_EQ(data, nullptr);
            EXPECT_EQ(length, 0u);
        } else {
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(length, c.expected);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), length), c.data);
        }
    }
}

// A null list accepts any model. The field with id 0 ends an entry, so the field 5 after it is not
// found. '*' is 42: the four-byte entry is complete and counts, but the three-byte one lacks its
// sub-type and does not.
TEST(LibrarianFile, EntriesByKindModelListAndSubType)
{
    const std::vector<u8> file = QvLibrarianFile({
        QvLibrarianEntry(42, 0, 0, {{5, "zero", {}}}),
        QvLibrarianEntry(42, 9, 0, {{5, "nine", {}}}),
        QvLibrarianEntry(42, 0, 1, {{5, "sub one", {}}}),
        QvLibrarianEntry(7, 0, 0, {{5, "kind seven", {}}}),
        QvLibrarianEntry(42, 3, 0, {{0, "", {}}, {5, "after the end", {}}}),
        std::string("\0*\0", 3),
        std::string("\0*\x09\0", 4),
    });
    QvDocSoundDiver librarian;
    ASSERT_EQ(Load(librarian, file), kQvOK);
    const u8 nine[] = {9, 0xFF};
    // The end mark comes first, so the 0 behind it must not be taken as a model and nothing
    // matches.
    const u8 empty[] = {0xFF, 0};
    const struct {
        u8 kind;
        const u8* list;
        u8 subType;
        std::vector<std::string> fields;  // field 5 of each match; "-" none
    } cases[] = {
        {42, nullptr, 0, {"zero", "nine", "-", "-"}},
        {42, QvDocSoundDiver::kKELModels, 0, {"zero", "-"}},
        {42, nine, 0, {"nine", "-"}},
        {42, empty, 0, {}},
        {42, nullptr, 1, {"sub one"}},
        {7, nullptr, 0, {"kind seven"}},
        {8, nullptr, 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << "/" << int(c.subType));
        ASSERT_EQ(librarian.GetNumEntriesOfType(c.kind, c.list, c.subType), c.fields.size());
        // Runs one step past the last match, where the search has to come back without data.
        for (u32 k = 0; k <= c.fields.size(); ++k) {
            u32 length = 0;
            const u8* data = librarian.GetEntryDataByType(c.kind, c.list, c.subType, k, 5, length);
            const std::string found = data != nullptr ? std::string(reinterpret_cast<const char*>(data), length) : "-";
            EXPECT_EQ(found, k < c.fields.size() ? c.fields[k] : "-") << k;
        }
    }
}

// Index 255 is the last one looked at, so 0x20 there is found and 0x30 at 256 is not. Once 0xFF
// stands at 100, the 0x20 behind it is out of reach. A null list contains nothing here, although
// the entry searches take null to mean any model.
TEST(LibrarianFile, ModelListsEndAtFFOrAfter256Bytes)
{
    std::vector<u8> list(300, 0x10);
    list[255] = 0x20;
    list[256] = 0x30;
    EXPECT_TRUE(QvDocSoundDiver::IsModelIDInList(0x20, list.data()));
    EXPECT_FALSE(QvDocSoundDiver::IsModelIDInList(0x30, list.data()));
    list[100] = 0xFF;
    EXPECT_FALSE(QvDocSoundDiver::IsModelIDInList(0x20, list.data()));
    EXPECT_TRUE(QvDocSoundDiver::IsModelIDInList(0x10, list.data()));
    EXPECT_FALSE(QvDocSoundDiver::IsModelIDInList(0x10, nullptr));
    EXPECT_FALSE(QvDocSoundDiver::IsModelIDInList(0xFF, QvDocSoundDiver::kKELModels));
}

// The first 13 bytes of a tone entry are enough and 12 are too few. Kind, model and sub-type must
// all fit, and the search goes on past entries that do not.
TEST(LibrarianFile, TryFileAnswersForAToneEntryOnly)
{
    const std::string toneHead = QvKELPatchEntry(kTone).substr(0, 13);
    const struct {
        const char* what;
        std::vector<std::string> entries;
        u32 expected;
    } cases[] = {
        {"a tone entry", {QvKELPatchEntry(kTone)}, kQvFileTypeKELPatch},
        {"its first 13 bytes", {toneHead}, kQvFileTypeKELPatch},
        {"after others", {QvLibrarianEntry(1, 0, 0, {}), QvKELPatchEntry(kTone)}, kQvFileTypeKELPatch},
        {"model 7 only", {QvLibrarianEntry(42, 7, 0, {{3, kTone, {}}})}, 0},
        {"sub-type 1", {QvLibrarianEntry(42, 0, 1, {{3, kTone, {}}})}, 0},
        {"no entries", {}, 0},
        // A short entry after a long one sees none of the long one's bytes.
        {"short after long", {QvLibrarianEntry(42, 0, 5, {{3, kTone, {}}}), std::string("\0*\0\0", 4)}, 0},
        {"twelve bytes", {toneHead.substr(0, 12)}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<u8> file = QvLibrarianFile(c.entries);
        EXPECT_EQ(TryKEL(file), c.expected);
        QvMemoryFileStatic stream(file.data(), file.size());
        ASSERT_EQ(stream.Open(true, 0, false, false), kQvOK);
        // The general check names the tone type when a tone entry is found and otherwise falls
        // back to the librarian type, even for a file without entries.
        EXPECT_EQ(QvDocPatch::TryFile(&stream, 0), c.expected != 0 ? c.expected : u32(kQvFileTypeSoundDiver));
    }
    EXPECT_EQ(QvDocKELPatch::TryFile(nullptr, 0), 0u);
}

TEST(LibrarianFile, ChunksPastTheFormAreDroppedAndOtherFilesRefused)
{
    std::vector<u8> file = QvLibrarianFile({QvKELPatchEntry(kTone, "Kept"), QvKELPatchEntry(kTone, "Huge")});
    // The second entry's size now states nearly 2 GiB.
    const size_t second = 12 + 8 + QvKELPatchEntry(kTone, "Kept").size();
    // The offset skips the 12-byte form header, the first chunk's 8-byte header and its data. Four
    // bytes on is the top byte of the second chunk's big-endian size, so it now states at least
    // 0x7F000000. The tone before it must still load.
    file[second + 4] = 0x7F;
    QvDocSoundDiver librarian;
    ASSERT_EQ(Load(librarian, file), kQvOK);
    EXPECT_EQ(NamesOf(librarian), std::vector<std::string>({std::string("Kept\0\0\0\0\0\0\0\0\0\0\0\0", 16)}));

    std::vector<u8> other = file;
    other[8] = 'X';  // "XSLB"
    EXPECT_EQ(Load(librarian, other), kQvDocErrBadFile);
    // A refused file also clears what was loaded before, so the tone named Kept is gone and the
    // old contents cannot be mistaken for those of the new file.
    EXPECT_EQ(librarian.GetNumKELPatches(), 0u);
    EXPECT_EQ(Load(librarian, {}), kQvDocErrBadFile);
}

}  // namespace
