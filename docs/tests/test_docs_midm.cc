// The MIDI control mappings: the "MIDM" body against the generator's bodies
// (written from the format description, sharing nothing with the reader),
// reading and writing failures with the stream position kept, stored range
// words carried through reading, copying and writing, event matching, the list
// operations and the value range's operations.
#include "QvDocFileType.h"
#include "QvMIDIMapping.h"
#include "QvMemoryFile.h"
#include "support/QvScriptedFile.h"
#include "support/QvToneFixtures.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <string>
#include <vector>

namespace {

// Byte offset of the entry count inside the 16-byte head. Overwriting the word here changes how
// many records the body claims without touching the records themselves.
constexpr u32 kEntryCountOffset = 8;

// A read-only stream over bytes that outlive it, opened at position 0.
class BytesStream {
public:
    // The checks use EXPECT because a fatal ASSERT returns from its function, which does not
    // compile in a constructor or in a helper that returns a value. A failed Open is therefore
    // reported and the test carries on with the stream as it is.
    explicit BytesStream(const std::vector<u8>& bytes) : file(bytes.data(), bytes.size())
    {
        EXPECT_EQ(file.Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    }
    IQvFile* operator->() { return &file; }
    IQvFile* get() { return &file; }

private:
    QvMemoryFileStatic file;
};

// Writes the mapping into a fresh, truncated in-memory file and hands back its contents, so the
// result is the body alone, starting at byte 0. A failed write is reported but still returns
// whatever bytes reached the file.
std::vector<u8> Written(const QvMIDIMapping& mapping)
{
    QvScriptedFile file;
    EXPECT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true), kQvOK);
    EXPECT_EQ(mapping.ToStream(&file), kQvOK);
    return file.Contents();
}

// Reads from position 0 and returns the list even when the read fails, so callers that index into
// the result first assert the number of mappings.
QvMIDIMapping Read(const std::vector<u8>& bytes)
{
    QvMIDIMapping mapping;
    BytesStream stream(bytes);
    EXPECT_EQ(mapping.FromStream(stream.get()), kQvOK);
    return mapping;
}

i64 Position(IQvFile* file)
{
    // Starts at -1, which matches no position the tests expect, so a GetPosition that fails
    // without setting it cannot pass for a correct answer.
    i64 position = -1;
    EXPECT_EQ(file->GetPosition(position), kQvOK);
    return position;
}

// Stores the word high byte first, the order the body uses: 0x12345678 becomes 12 34 56 78. It
// overwrites in place and does not grow the vector, so offset + 3 must lie inside it.
void PutWord(std::vector<u8>& bytes, size_t offset, u32 word)
{
    bytes[offset] = u8(word >> 24);
    bytes[offset + 1] = u8(word >> 16);
    bytes[offset + 2] = u8(word >> 8);
    bytes[offset + 3] = u8(word);
}

// Gives the bit pattern of a float as a stored word, 1.0f being 0x3F800000. The tests compare
// bounds in this form because that shows whether a bound was kept, converted or reinterpreted.
u32 FloatBits(float value) { return std::bit_cast<u32>(value); }

// Fills in the status, the first data byte and the tone. The other two template bytes and the
// range stay as the default constructor leaves them, so tests that need them set them afterwards.
QvMIDIMapEntry Entry(u8 status, u8 data1, u32 tone)
{
    QvMIDIMapEntry entry;
    entry.messageTemplate[0] = status;
    entry.messageTemplate[1] = data1;
    entry.SetTone(tone);
    return entry;
}

// Template, type, bound words and target words as a reader must keep them.
void ExpectStoredEqual(const QvMIDIMapEntry& a, const QvMIDIMapEntry& b)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(a.messageTemplate[i], b.messageTemplate[i]) << "template byte " << i;
    // The bounds are compared as raw words, not as numbers, so 0.0 and -0.0 count as different and
    // a NaN pattern still equals itself. The current value is left out because the body does not
    // store it.
    EXPECT_EQ(a.range.GetDataType(), b.range.GetDataType());
    EXPECT_EQ(a.range.GetMinimumWord(), b.range.GetMinimumWord());
    EXPECT_EQ(a.range.GetMaximumWord(), b.range.GetMaximumWord());
    EXPECT_EQ(a.range.GetThirdWord(), b.range.GetThirdWord());
    for (u32 w = 0; w < QvMIDIMapEntry::kTargetWordCount; ++w)
        EXPECT_EQ(a.targetWords[w], b.targetWords[w]) << "target word " << w;
}

// The entry a listing's "mapping" line describes.
QvMIDIMapEntry ListedEntry(const std::string& line)
{
    QvMIDIMapEntry entry;
    // The listing gives the four template bytes as one number with the first byte on top. The
    // shift runs 24, 16, 8, 0, so 0xB0070000 yields B0, 07, 00, 00.
    const u32 pattern = ListingNumber(line, "template");
    for (int i = 0; i < 4; ++i)
        entry.messageTemplate[i] = u8(pattern >> (24 - 8 * i));
    // SetStoredWords takes the type and the words as they are, with no conversion between integer
    // and float, which lets a listing describe types and bit patterns that Set would change.
    entry.range.SetStoredWords(ListingNumber(line, "type"), ListingNumber(line, "min"), ListingNumber(line, "max"),
                               ListingNumber(line, "third"));
    const std::string targets = *ListingField(line, "targets");
    size_t pos = 0;
    // Walks the list of numbers with a running position. Base 0 lets stoul accept decimal and 0x
    // forms, and used + 1 steps over the number and one separator: in "1,2,3" the position goes 0,
    // 2, 4. The text needs at least kTargetWordCount numbers, because after the last one the
    // position is past the end and another substr would throw.
    for (u32 w = 0; w < QvMIDIMapEntry::kTargetWordCount; ++w) {
        size_t used = 0;
        entry.targetWords[w] = u32(std::stoul(targets.substr(pos), &used, 0));
        pos += used + 1;
    }
    return entry;
}

// The data of the first chunk with that id, by the listing's chunk heads.
std::vector<u8> ListedChunkData(const std::string& fixture, const std::string& id)
{
    const std::vector<u8> bytes = ToneFixture(fixture);
    // A chunk's position in the listing is that of its 8-byte head, so the data starts at chunk.at
    // + 8 and stops before chunk.end. The first match wins if an id occurs twice.
    for (const QvListedChunk& chunk : ListedChunks(ToneFixtureListing(fixture))) {
        if (chunk.id == id)
            return std::vector<u8>(bytes.begin() + long(chunk.at + 8), bytes.begin() + long(chunk.end));
    }
    // Reports the missing chunk and returns an empty body, so the calling test fails but does not
    // stop here.
    ADD_FAILURE() << fixture << " has no " << id;
    return {};
}

// A list with one integer and one float mapping, as the generator's
// "midm_two" describes them.
QvMIDIMapping TwoMappings()
{
    QvMIDIMapping mapping;
    QvMIDIMapEntry integer = Entry(0xB0, 7, 1);
    // The arguments are minimum, maximum, third word, current value and type. The current value
    // 33, like the 0.25 of the float entry below, is nonzero on purpose for the read-back check: a
    // reader that restored it from the body would not give the expected 0.
    integer.range.Set(0, 127, 0, 33, QvValRange::kTypeInteger);
    // Apart from index 3, which holds 1, each word is its index plus one, so a word that is
    // dropped, shifted or swapped with its neighbour changes the written bytes.
    const u32 words[] = {1, 2, 3, 1, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    std::copy(std::begin(words), std::end(words), integer.targetWords);
    QvMIDIMapEntry real = Entry(0xE0, 0, 2);
    real.range.Set(-1.0f, 1.0f, 0.5f, 0.25f, QvValRange::kTypeFloat);
    EXPECT_EQ(mapping.AddMapping(integer), kQvOK);
    EXPECT_EQ(mapping.AddMapping(real), kQvOK);
    return mapping;
}

// --- The body against the generator ------------------------------------------

TEST(MidmBody, TwoMappingsWriteTheGeneratorsBytesAndReadBackEqual)
{
    const QvMIDIMapping mapping = TwoMappings();
    const std::vector<u8> bytes = Written(mapping);
    // A head of 16 bytes and two records of 104 bytes make 224. Checking the size separately makes
    // a wrong record length easy to tell from a wrong value inside a record.
    EXPECT_EQ(bytes.size(), 16u + 2u * 104u);
    EXPECT_EQ(bytes, ToneFixture("midm_two.midm"));

    const QvMIDIMapping back = Read(bytes);
    // This has to be fatal: GetMapping answers null past the end, and the loop below dereferences
    // its result.
    ASSERT_EQ(back.GetNumMappings(), 2u);
    for (u32 i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ExpectStoredEqual(*back.GetMapping(i), *mapping.GetMapping(i));
        // The current value is not stored.
        EXPECT_EQ(back.GetMapping(i)->range.GetCurValInt(), 0);
        EXPECT_EQ(back.GetMapping(i)->range.GetCurValFloat(), 0.0f);
    }
}

TEST(MidmBody, EveryGeneratedBodyReadsAsItsListingAndWritesBackItsBytes)
{
    // The full tone's body holds range types 0, 1, 2 and 16, bound words that
    // a conversion would change, and template bytes past the status.
    struct Case {
        const char* fixture;
        bool wholeFile;  // a body alone, else the tone's MIDM chunk
    };
    // The two bodies reach the reader by different routes: one fixture is a bare body, the other
    // is a tone file from which the MIDM data is cut out by its listing.
    for (const Case& c : {Case{"midm_two.midm", true}, Case{"full.qvt", false}}) {
        SCOPED_TRACE(c.fixture);
        const std::vector<u8> body = c.wholeFile ? ToneFixture(c.fixture) : ListedChunkData(c.fixture, "MIDM");
        const std::vector<std::string> listed = ListingRecords(ToneFixtureListing(c.fixture), "mapping");
        const QvMIDIMapping mapping = Read(body);
        // Fatal, because the loop dereferences GetMapping for each listed line and would hit null
        // if the reader had found fewer entries.
        ASSERT_EQ(mapping.GetNumMappings(), listed.size());
        for (u32 i = 0; i < listed.size(); ++i)
            ExpectStoredEqual(*mapping.GetMapping(i), ListedEntry(listed[i]));
        // Writing back must give identical bytes, so the reader may not normalise anything it
        // keeps, such as an unusual range type or a bound word that does not suit its type.
        EXPECT_EQ(Written(mapping), body);
    }
}

TEST(MidmBody, Types2And16SurviveReadingCopyingAndWritingExactly)
{
    const std::vector<u8> body = ListedChunkData("full.qvt", "MIDM");
    const QvMIDIMapping read = Read(body);
    // The list passes through the copy constructor and then through assignment to an empty list,
    // so a conversion in either step shows up in the copied or assigned list below.
    const QvMIDIMapping copied(read);
    QvMIDIMapping assigned;
    assigned = copied;
    // The loop goes over pointers because an initializer list of mappings would hold copies, and
    // the list that was read would then never be checked directly.
    for (const QvMIDIMapping* mapping : std::initializer_list<const QvMIDIMapping*>{&read, &copied, &assigned}) {
        std::vector<u32> types;
        for (u32 i = 0; i < mapping->GetNumMappings(); ++i)
            types.push_back(mapping->GetMapping(i)->range.GetDataType());
        EXPECT_EQ(types, (std::vector<u32>{0, 1, 2, 16}));
        EXPECT_EQ(Written(*mapping), body);
    }
    // An entry copied out of the list keeps them too.
    const QvMIDIMapEntry entry = *read.GetMapping(3);
    // Type 16 counts as a float type in the range's operations, yet its maximum here is the plain
    // word 0x7F. Converting 127 to float on the way would have turned it into 0x42FE0000.
    EXPECT_EQ(entry.range.GetDataType(), 16u);
    EXPECT_EQ(entry.range.GetMaximumWord(), 0x7Fu);
}

TEST(MidmBody, Version1ReadsAsAnEmptyListEvenWithRecordsFollowing)
{
    const std::vector<u8> body = ToneFixture("midm_v1.midm");
    // Makes sure that bytes do follow the 16-byte head; otherwise the empty result would prove
    // nothing about records being ignored.
    ASSERT_GT(body.size(), 16u);
    // Starting from a filled list shows that reading version 1 empties it and does not merely add
    // nothing. The position ends at 16, so only the head is consumed and the records are left
    // unread.
    QvMIDIMapping mapping = TwoMappings();
    BytesStream stream(body);
    EXPECT_EQ(mapping.FromStream(stream.get()), kQvOK);
    EXPECT_EQ(mapping.GetNumMappings(), 0u);
    EXPECT_EQ(Position(stream.get()), 16);
}

TEST(MidmBody, WritesAtTheStreamPosition)
{
    // The file starts with six marker bytes and is opened without truncation. Writing from
    // position 6 must leave them alone and put the whole body after them, with nothing addressed
    // from the start of the file.
    QvScriptedFile file(std::vector<u8>(6, 0xAA));
    ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    ASSERT_EQ(file.SetPosition(6, IQvFile::QvFILE_SEEK_START), kQvOK);
    EXPECT_EQ(TwoMappings().ToStream(&file), kQvOK);
    std::vector<u8> expected(6, 0xAA);
    const std::vector<u8> body = ToneFixture("midm_two.midm");
    expected.insert(expected.end(), body.begin(), body.end());
    EXPECT_EQ(file.Contents(), expected);
}

// --- Failures keep the position ---------------------------------------------

TEST(MidmBodyFailures, ReadFailuresAnswerTheirCodeAndRestoreThePosition)
{
    const std::vector<u8> two = ToneFixture("midm_two.midm");
    // Changes only the last of the four magic bytes, so a reader that compared fewer than four
    // would accept this body.
    std::vector<u8> badMagic = two;
    badMagic[3] = 'F';
    struct Case {
        const char* name;
        std::vector<u8> body;
        QvResult code;
        // Records that were read completely before the failure stay in the list. After a failed
        // read it therefore holds neither its old contents nor necessarily nothing.
        u32 entriesKept;
    };
    // The cuts fall at set places in the 224-byte body: 15 is one byte short of the head, 119 one
    // short of the first record's end at 120, 170 is 50 bytes into the second record and 223 one
    // short of the end. Only the last two leave the first record whole, hence one entry kept.
    const std::vector<Case> cases = {
        {"empty", {}, kQvFileErrRead, 0},
        {"head cut by one byte", std::vector<u8>(two.begin(), two.begin() + 15), kQvFileErrRead, 0},
        {"bad magic", badMagic, kQvDocErrBadFile, 0},
        {"first record cut", std::vector<u8>(two.begin(), two.begin() + 16 + 103), kQvFileErrRead, 0},
        {"second record cut in its middle", std::vector<u8>(two.begin(), two.begin() + 16 + 104 + 50), kQvFileErrRead,
         1},
        {"second record one byte short", std::vector<u8>(two.begin(), two.end() - 1), kQvFileErrRead, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Bytes before the body show the position is restored, not rewound to 0.
        std::vector<u8> bytes = {0x11, 0x22, 0x33};
        bytes.insert(bytes.end(), c.body.begin(), c.body.end());
        BytesStream stream(bytes);
        ASSERT_EQ(stream->SetPosition(3, IQvFile::QvFILE_SEEK_START), kQvOK);
        // The list holds two entries before the read, so an expected count of 0 also proves that
        // the old entries are dropped when the head is cut or has the wrong magic.
        QvMIDIMapping mapping = TwoMappings();
        EXPECT_EQ(mapping.FromStream(stream.get()), c.code);
        EXPECT_EQ(Position(stream.get()), 3);
        EXPECT_EQ(mapping.GetNumMappings(), c.entriesKept);
    }
}

TEST(MidmBodyFailures, ACountBeyondTheChunkEndsAtTheWindowWithAShortRead)
{
    // The tone's MIDM chunk is followed by more bytes of the file; read
    // through a window on the chunk, the record the count claims beyond it is
    // a short read even though the file has the bytes.
    std::vector<u8> body = ToneFixture("midm_two.midm");
    const std::vector<u8> fixture = ToneFixture("fault_midm_count_beyond.midm");
    // From byte 12 on the fixture equals the good body, so whatever sets them apart lies in the
    // first 12 bytes, which include the count at offset 8. The records themselves are intact.
    EXPECT_EQ(std::vector<u8>(fixture.begin() + 12, fixture.end()), std::vector<u8>(body.begin() + 12, body.end()));
    std::vector<u8> file = fixture;
    file.insert(file.end(), body.begin() + 16, body.end());  // a whole record's worth after the chunk

    BytesStream stream(file);
    // The window ends where the fixture ends, while the file behind it goes on with more valid
    // record bytes. A reader that looked past its window would find them and load extra entries
    // instead of failing.
    const std::unique_ptr<IQvFile> window = stream->AcquireSubStream(0, i64(fixture.size()));
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->Open(/*readOnly=*/true, 0, /*create=*/false, /*truncate=*/false), kQvOK);
    QvMIDIMapping mapping;
    EXPECT_EQ(mapping.FromStream(window.get()), kQvFileErrRead);
    // The position is that of the window, which starts at 0, and it returns there although two
    // records were read successfully before the short one.
    EXPECT_EQ(Position(window.get()), 0);
    EXPECT_EQ(mapping.GetNumMappings(), 2u);
    static_cast<void>(window->Close());
}

TEST(MidmBodyFailures, AHugeCountReadsOnlyWhatIsThere)
{
    std::vector<u8> body = ToneFixture("midm_two.midm");
    // The count now claims 4294967295 records, about 447 GB at 104 bytes each, while two are
    // present. The reader has to find the end by reading, so the count must not be used to set
    // aside memory in advance.
    PutWord(body, kEntryCountOffset, 0xFFFFFFFF);
    QvMIDIMapping mapping;
    BytesStream stream(body);
    EXPECT_EQ(mapping.FromStream(stream.get()), kQvFileErrRead);
    EXPECT_EQ(mapping.GetNumMappings(), 2u);
    EXPECT_EQ(Position(stream.get()), 0);
}

TEST(MidmBodyFailures, AShortWriteAnswers80001009AndRestoresThePosition)
{
    // Cut inside the head, inside the first record and inside the last one.
    for (size_t budget : {size_t(0), size_t(10), size_t(16 + 50), size_t(16 + 104 + 103)}) {
        SCOPED_TRACE(budget);
        QvScriptedFile file(std::vector<u8>(4, 0xAA));
        ASSERT_EQ(file.Open(/*readOnly=*/false, 0, /*create=*/false, /*truncate=*/false), kQvOK);
        ASSERT_EQ(file.SetPosition(4, IQvFile::QvFILE_SEEK_START), kQvOK);
        file.LimitWrites(budget);
        EXPECT_EQ(TwoMappings().ToStream(&file), kQvFileErrWrite);
        // The stream goes back to where the body began, after the four marker bytes, even when a
        // whole record had already been written. Only the position is checked; bytes written
        // before the failure may remain in the file.
        EXPECT_EQ(Position(&file), 4);
    }
}

// The two directions treat their list differently on the same error: writing leaves it alone,
// while reading empties it before giving up. A caller that needs the old mappings after a failed
// read must keep its own copy.
TEST(MidmBodyFailures, ANullStreamIsAnInvalidParameterAndEmptiesTheListOnRead)
{
    QvMIDIMapping mapping = TwoMappings();
    EXPECT_EQ(mapping.ToStream(nullptr), kQvErrInvalidParameter);
    EXPECT_EQ(mapping.GetNumMappings(), 2u);
    EXPECT_EQ(mapping.FromStream(nullptr), kQvErrInvalidParameter);
    EXPECT_EQ(mapping.GetNumMappings(), 0u);
}

// --- The list ----------------------------------------------------------------

TEST(MidmList, CheckEventFindsTheFirstMatchingEntryFromTheStart)
{
    QvMIDIMapping mapping;
    // 0: CC 7 ch 1; 1: note on 60; 2: pitch bend with data; 3: note off 60;
    // 4: program change 5; 5: CC 7 ch 3; 6: a second pitch bend.
    const struct {
        u8 status, data1, data2;
    } templates[] = {{0xB0, 7, 0}, {0x90, 60, 100}, {0xE3, 12, 34}, {0x80, 60, 0},
                     {0xC0, 5, 0}, {0xB2, 7, 0},    {0xE0, 0, 0}};
    // The order of adding fixes the indices the cases expect. Entries 0 and 5 match the same
    // events, as do 2 and 6, so the start index decides which one is found.
    for (const auto& t : templates) {
        QvMIDIMapEntry entry = Entry(t.status, t.data1, 0);
        entry.messageTemplate[2] = t.data2;
        ASSERT_EQ(mapping.AddMapping(entry), kQvOK);
    }
    struct Case {
        const char* name;
        _QvMIDIEvent event;
        u32 start;
        i32 found;
    };
    // The channel in the low four bits of the status is ignored: B4 matches the entry stored as
    // B0. Control changes and notes must also agree in the first data byte, and pitch bend needs
    // no data to agree. The start index is inclusive, so a search for further matches passes the
    // last result plus one. A start of 0xFFFFFFFF must stay unsigned, since as a signed index it
    // would be -1.
    const Case cases[] = {
        {"control change on channel 5, same controller", {0xB4, 7, 99, 0}, 0, 0},
        {"control change, next from after the first", {0xB4, 7, 99, 0}, 1, 5},
        {"control change, other controller", {0xB0, 8, 0, 0}, 0, -1},
        {"note on, other velocity", {0x95, 60, 1, 0}, 0, 1},
        {"note on, other note", {0x90, 61, 100, 0}, 0, -1},
        {"note off", {0x80, 60, 64, 0}, 0, 3},
        {"pitch bend, whatever its data", {0xE9, 127, 127, 0}, 0, 2},
        {"pitch bend from after the first", {0xE0, 0, 64, 0}, 3, 6},
        {"program change never matches", {0xC0, 5, 0, 0}, 0, -1},
        {"aftertouch never matches", {0xD0, 0, 0, 0}, 0, -1},
        {"start at the last entry", {0xE0, 0, 0, 0}, 6, 6},
        {"start past the end", {0xB0, 7, 0, 0}, 7, -1},
        {"start far past the end", {0xB0, 7, 0, 0}, 0xFFFFFFFF, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mapping.CheckEvent(c.event, c.start), c.found);
    }
}

// Reduces a list to pairs of first data byte and tone, in list order, so the expectations below
// check the order of entries as well as which ones remain.
std::vector<std::pair<u8, u32>> ControllersAndTones(const QvMIDIMapping& mapping)
{
    std::vector<std::pair<u8, u32>> out;
    for (u32 i = 0; i < mapping.GetNumMappings(); ++i)
        out.emplace_back(mapping.GetMapping(i)->messageTemplate[1], mapping.GetMapping(i)->GetTone());
    return out;
}

TEST(MidmList, SetToneReplacesATonesEntriesByRenumberedCopies)
{
    QvMIDIMapping target;
    for (const auto& [controller, tone] : std::vector<std::pair<u8, u32>>{{1, 3}, {2, 0}, {3, 3}})
        ASSERT_EQ(target.AddMapping(Entry(0xB0, controller, tone)), kQvOK);
    QvMIDIMapping source;
    for (const auto& [controller, tone] : std::vector<std::pair<u8, u32>>{{10, 1}, {11, 2}, {12, 1}})
        ASSERT_EQ(source.AddMapping(Entry(0xB0, controller, tone)), kQvOK);

    // The arguments are the tone to replace, the tone to copy from and the list that holds it.
    // Controllers 1 and 3 leave tone 3, then 10 and 12 are appended in source order with their
    // tone changed to 3. Controller 2 belongs to tone 0 and stays, and the source is not modified.
    EXPECT_EQ(target.SetTone(3, 1, &source), kQvOK);
    EXPECT_EQ(ControllersAndTones(target), (std::vector<std::pair<u8, u32>>{{2, 0}, {10, 3}, {12, 3}}));
    EXPECT_EQ(ControllersAndTones(source), (std::vector<std::pair<u8, u32>>{{10, 1}, {11, 2}, {12, 1}}));

    // From itself: tone 1 copied onto tone 0 of the same list.
    EXPECT_EQ(source.SetTone(0, 1, &source), kQvOK);
    EXPECT_EQ(ControllersAndTones(source),
              (std::vector<std::pair<u8, u32>>{{10, 1}, {11, 2}, {12, 1}, {10, 0}, {12, 0}}));
    // And a tone onto itself keeps its entries.
    EXPECT_EQ(source.SetTone(2, 2, &source), kQvOK);
    EXPECT_EQ(ControllersAndTones(source),
              (std::vector<std::pair<u8, u32>>{{10, 1}, {12, 1}, {10, 0}, {12, 0}, {11, 2}}));

    // A null source clears the tone and answers kQvErrInvalidParameter.
    EXPECT_EQ(target.SetTone(3, 1, nullptr), kQvErrInvalidParameter);
    EXPECT_EQ(ControllersAndTones(target), (std::vector<std::pair<u8, u32>>{{2, 0}}));
}

TEST(MidmList, DeletingAndClearing)
{
    QvMIDIMapping mapping;
    // Controllers 1 to 4 get the tones 1, 0, 1, 0, so clearing tone 1 later has to skip over
    // entries in between.
    for (u8 controller = 1; controller <= 4; ++controller)
        ASSERT_EQ(mapping.AddMapping(Entry(0xB0, controller, controller % 2)), kQvOK);
    EXPECT_EQ(mapping.GetMapping(4), nullptr);
    EXPECT_EQ(mapping.DeleteMapping(4), kQvErrMappingNotFound);
    // A copy with the same contents as entry 0 but another address. Deleting through a pointer
    // goes by the entry's place in the list, not by equal contents, so this must not remove entry
    // 0.
    const QvMIDIMapEntry outside = *mapping.GetMapping(0);
    EXPECT_EQ(mapping.DeleteMapping(&outside), kQvErrMappingNotFound);
    EXPECT_EQ(mapping.DeleteMapping(nullptr), kQvErrMappingNotFound);
    EXPECT_EQ(mapping.GetNumMappings(), 4u);

    EXPECT_EQ(mapping.DeleteMapping(mapping.GetMapping(1)), kQvOK);
    EXPECT_EQ(ControllersAndTones(mapping), (std::vector<std::pair<u8, u32>>{{1, 1}, {3, 1}, {4, 0}}));
    // The suffix matters: a plain 0 is also a null pointer constant, which makes the call
    // ambiguous between the index and the pointer overload.
    EXPECT_EQ(mapping.DeleteMapping(0u), kQvOK);
    EXPECT_EQ(ControllersAndTones(mapping), (std::vector<std::pair<u8, u32>>{{3, 1}, {4, 0}}));
    EXPECT_EQ(mapping.ClearTone(1), kQvOK);
    EXPECT_EQ(ControllersAndTones(mapping), (std::vector<std::pair<u8, u32>>{{4, 0}}));
    EXPECT_EQ(mapping.ClearAll(), kQvOK);
    EXPECT_EQ(mapping.GetNumMappings(), 0u);
}

TEST(MidmList, CopiesAreIndependentAndSelfAssignmentChangesNothing)
{
    QvMIDIMapping mapping(Read(ListedChunkData("full.qvt", "MIDM")));
    const std::vector<u8> before = Written(mapping);
    QvMIDIMapping& alias = mapping;
    // Assigns the list to itself through a reference. An assignment that emptied its target before
    // copying would lose the entries here.
    mapping = alias;
    EXPECT_EQ(Written(mapping), before);

    QvMIDIMapping copy(mapping);
    ASSERT_EQ(copy.DeleteMapping(0u), kQvOK);
    // GetMapping points into the list, so this write changes the copy in place. If the two lists
    // shared storage, it or the deletion above would show in the bytes of the original.
    copy.GetMapping(0)->targetWords[0] = 0x1234;
    EXPECT_EQ(Written(mapping), before);
}

TEST(MidmList, AClearedEntryHoldsTheDefaultRange)
{
    QvMIDIMapEntry entry = Entry(0xB0, 7, 3);
    // Gives the range another type, bounds and third word, and the last template byte a nonzero
    // value, so Clear has something to undo in each of them.
    entry.range.Set(1.5f, 9.5f, 2.0f, 3.0f, QvValRange::kTypeFloat);
    entry.messageTemplate[3] = 9;
    entry.Clear();
    ExpectStoredEqual(entry, QvMIDIMapEntry());
    // The comparison with a default entry would also pass if both were wrong in the same way, so
    // the default type, the maximum of 1 and the tone 0 are checked on their own.
    EXPECT_EQ(entry.range.GetDataType(), QvValRange::kTypeInteger);
    EXPECT_EQ(entry.range.GetMaxValInt(), 1);
    EXPECT_EQ(entry.GetTone(), 0u);
}

// --- The value range ---------------------------------------------------------

QvValRange IntegerRange(i32 low, i32 high, i32 value)
{
    QvValRange range;
    range.Set(low, high, 0, value, QvValRange::kTypeInteger);
    return range;
}

QvValRange FloatRange(float low, float high, float value)
{
    QvValRange range;
    range.Set(low, high, 0.0f, value, QvValRange::kTypeFloat);
    return range;
}

TEST(ValRange, LimitingClampsIntoTheRangeOrGivesTheMinimum)
{
    struct Case {
        const char* name;
        QvValRange range;
        float value;
        float limited;
    };
    // An integer range truncates toward zero before it compares, so 64.9 gives 64 and -0.5 gives
    // 0, which is inside. When the minimum lies above the maximum, the minimum is the answer
    // whatever the value: for 10 to 5, both 7 and 70 give 10.
    const Case cases[] = {
        {"integer above", IntegerRange(0, 127, 0), 200, 127},
        {"integer below", IntegerRange(0, 127, 0), -5, 0},
        {"integer inside", IntegerRange(0, 127, 0), 64, 64},
        {"integer at the maximum", IntegerRange(0, 127, 0), 127, 127},
        {"integer, minimum above maximum", IntegerRange(10, 5, 0), 7, 10},
        {"integer, minimum above maximum, value above both", IntegerRange(10, 5, 0), 70, 10},
        {"integer range truncates a float argument", IntegerRange(0, 127, 0), 64.9f, 64},
        {"integer range, -0.5 truncates into it", IntegerRange(0, 127, 0), -0.5f, 0},
        {"float above", FloatRange(-1.0f, 1.0f, 0), 1.5f, 1.0f},
        {"float below", FloatRange(-1.0f, 1.0f, 0), -1.5f, -1.0f},
        {"float inside keeps its fraction", FloatRange(-1.0f, 1.0f, 0), 0.25f, 0.25f},
        {"float, minimum above maximum", FloatRange(2.0f, 1.0f, 0), 1.5f, 2.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.range.RangeLimitVal(c.value), c.limited);
        // Works on a copy because the table is constant and SetValue changes the current value.
        QvValRange range = c.range;
        EXPECT_EQ(range.SetValue(c.value, /*limit=*/true), c.limited);
        EXPECT_EQ(range.GetCurValFloat(), c.limited);
        // Without limiting the value is stored as given.
        EXPECT_EQ(range.SetValue(c.value, /*limit=*/false), c.value);
    }
    // The integer form computes in float for a float range.
    EXPECT_EQ(FloatRange(-1.5f, 1.5f, 0).RangeLimitVal(i32(5)), 1);
    EXPECT_EQ(FloatRange(-1.5f, 1.5f, 0).RangeLimitVal(i32(-5)), -1);
    EXPECT_EQ(IntegerRange(0, 127, 0).RangeLimitVal(i32(-5)), 0);
}

TEST(ValRange, BothCurrentFormsAreSetTogether)
{
    QvValRange range = FloatRange(-10.0f, 10.0f, 0);
    struct Case {
        float value;
        i32 asInt;
    };
    // Truncation toward zero; values beyond the integer range saturate and
    // NaN gives 0 instead of undefined behaviour.
    const Case cases[] = {{2.7f, 2},
                          {-2.7f, -2},
                          {-0.5f, 0},
                          {3e9f, std::numeric_limits<i32>::max()},
                          {-3e9f, std::numeric_limits<i32>::min()},
                          {std::numeric_limits<float>::quiet_NaN(), 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Limiting is off so that the conversion itself is tested; with it on, 3e9 would be cut to
        // this range's maximum of 10 and never reach saturation.
        range.SetFValue(c.value, /*limit=*/false);
        EXPECT_EQ(range.GetCurValInt(), c.asInt);
        // The same conversion has to hold when the value goes through SetValue on an integer
        // range.
        QvValRange integer = IntegerRange(0, 1, 0);
        integer.SetValue(c.value, false);
        EXPECT_EQ(integer.GetCurValInt(), c.asInt);
    }
    range.SetIValue(-7, false);
    EXPECT_EQ(range.GetCurValFloat(), -7.0f);
    EXPECT_EQ(range.CurIValue(), -7);
}

TEST(ValRange, DataTypeChangesConvertBoundsAndValue)
{
    QvValRange range = IntegerRange(0, 127, 64);
    range.SetDataType(QvValRange::kTypeFloat);
    EXPECT_EQ(range.GetDataType(), QvValRange::kTypeFloat);
    EXPECT_EQ(range.GetMinimumWord(), FloatBits(0.0f));
    EXPECT_EQ(range.GetMaximumWord(), FloatBits(127.0f));
    EXPECT_EQ(range.GetCurValFloat(), 64.0f);

    // Asking for the current type must not convert again. The maximum is now the float pattern
    // 0x42FE0000, and taking that for an integer would turn 127 into 1123942400.
    range.SetDataType(QvValRange::kTypeFloat);  // the same type: nothing
    EXPECT_EQ(range.GetMaximumWord(), FloatBits(127.0f));

    range.SetFValue(12.75f, false);
    // Going back to integer truncates toward zero and does not round: -2.5 becomes -2, 99.9
    // becomes 99 and the current value 12.75 becomes 12.
    range.SetValRanges(-2.5f, 99.9f);
    range.SetDataType(QvValRange::kTypeInteger);
    EXPECT_EQ(range.GetDataType(), QvValRange::kTypeInteger);
    EXPECT_EQ(range.GetMinValInt(), -2);
    EXPECT_EQ(range.GetMaxValInt(), 99);
    EXPECT_EQ(range.GetCurValInt(), 12);

    // Types 2 and 16 from a file hold float bits: they are relabelled type 1
    // with their words kept, whatever type is asked for.
    for (u32 type : {2u, 16u}) {
        SCOPED_TRACE(type);
        QvValRange stored;
        stored.SetStoredWords(type, FloatBits(-0.5f), FloatBits(100.25f), FloatBits(50.0f));
        stored.SetFValue(7.5f, false);
        // The call asks for integer but the range ends up as type 1, so callers cannot assume that
        // the type they asked for is the one they get.
        stored.SetDataType(QvValRange::kTypeInteger);
        EXPECT_EQ(stored.GetDataType(), QvValRange::kTypeFloat);
        EXPECT_EQ(stored.GetMinimumWord(), FloatBits(-0.5f));
        EXPECT_EQ(stored.GetMaximumWord(), FloatBits(100.25f));
        EXPECT_EQ(stored.GetThirdWord(), FloatBits(50.0f));
        EXPECT_EQ(stored.GetCurValFloat(), 7.5f);
    }
}

TEST(ValRange, Types2And16AreFloatRangesInEveryOperation)
{
    // A file's 14-bit range: bounds 0 and 16383 as float bits, value 0.5.
    for (u32 type : {2u, 16u}) {
        SCOPED_TRACE(type);
        QvValRange range;
        range.SetStoredWords(type, FloatBits(0.0f), FloatBits(16383.0f), 0);
        range.SetFValue(0.5f, false);
        struct Case {
            const char* name;
            bool got;
            bool expected;
        };
        // The calls are evaluated while the table is built, all on the same range with the value
        // 0.5. The last two rows separate float from integer comparison: truncated to integers,
        // 0.75 and 0 would both equal the current value.
        const Case cases[] = {
            {"float limited to the maximum", range.RangeLimitVal(20000.0f) == 16383.0f, true},
            {"integer limited to the maximum", range.RangeLimitVal(i32(20000)) == 16383, true},
            {"float keeps its fraction", range.RangeLimitVal(0.25f) == 0.25f, true},
            {"float above", range.IsInRange(16383.5f), false},
            {"integer above", range.IsInRange(i32(16384)), false},
            {"float inside", range.IsInRange(16382.5f), true},
            {"current value inside", range.IsInRange(), true},
            {"float equal", range.IsEqualVal(0.5f), true},
            {"float with the same integer part", range.IsEqualVal(0.75f), false},
            {"integer compared in float", range.IsEqualVal(i32(0)), false},
        };
        for (const Case& c : cases)
            EXPECT_EQ(c.got, c.expected) << c.name;

        // New bounds are stored as float bits and the type stays 2 or 16. Unlike SetDataType,
        // changing the bounds does not relabel the range as type 1.
        range.SetValRanges(0.5f, 2.5f, 1.5f);
        EXPECT_EQ(range.GetMinimumWord(), FloatBits(0.5f));
        EXPECT_EQ(range.GetMaximumWord(), FloatBits(2.5f));
        EXPECT_EQ(range.GetThirdWord(), FloatBits(1.5f));
        EXPECT_EQ(range.GetDataType(), type);
    }
}

TEST(ValRange, BoundsAreStoredInTheFormOfTheType)
{
    QvValRange integer = IntegerRange(0, 1, 0);
    // An integer range truncates the floats before storing them, so 2.9, 7.9 and -1.9 become 2, 7
    // and -1, the last one held as the word 0xFFFFFFFF.
    integer.SetValRanges(2.9f, 7.9f, -1.9f);
    EXPECT_EQ(integer.GetMinimumWord(), 2u);
    EXPECT_EQ(integer.GetMaximumWord(), 7u);
    EXPECT_EQ(integer.GetThirdWord(), u32(-1));
    integer.SetValRanges(i32(3), i32(4));  // two bounds keep the third
    EXPECT_EQ(integer.GetThirdWord(), u32(-1));

    QvValRange real = FloatRange(0, 1, 0);
    // The opposite direction: integers given to a float range are stored as the bits of 3.0 and
    // 5.0, not as the words 3 and 5.
    real.SetValRanges(i32(3), i32(4), i32(5));
    EXPECT_EQ(real.GetMinimumWord(), FloatBits(3.0f));
    EXPECT_EQ(real.GetThirdWord(), FloatBits(5.0f));
    real.SetValRanges(0.5f, 1.5f);
    EXPECT_EQ(real.GetMinValFloat(), 0.5f);
    // Reading a float bound as an integer truncates the answer, 1.5 to 1, and leaves the stored
    // word as it is.
    EXPECT_EQ(real.GetMaxValInt(), 1);
    EXPECT_EQ(real.GetThirdWord(), FloatBits(5.0f));

    QvValRange fresh;
    EXPECT_EQ(fresh.GetDataType(), QvValRange::kTypeInteger);
    EXPECT_EQ(fresh.GetMinValInt(), 0);
    EXPECT_EQ(fresh.GetMaxValInt(), 1);
    // Init with the float type keeps the default maximum of 1 but stores it as the bits of 1.0.
    fresh.Init(QvValRange::kTypeFloat);
    EXPECT_EQ(fresh.GetMaximumWord(), FloatBits(1.0f));
}

TEST(ValRange, RangeAndEqualityTests)
{
    const QvValRange integer = IntegerRange(0, 127, 64);
    const QvValRange real = FloatRange(-1.0f, 1.0f, 0.5f);
    struct Case {
        const char* name;
        bool got;
        bool expected;
    };
    // IsNewSel is true when the value differs from the current one and, if its second argument
    // asks for the check, also lies in the range: against 64, the value 65 passes, while 200
    // passes only unchecked. For integer ranges -0.9 truncates to 0 and is inside, but -1.0 is
    // not.
    const Case cases[] = {
        {"integer in range", integer.IsInRange(i32(127)), true},
        {"integer above", integer.IsInRange(i32(128)), false},
        {"integer range, float truncated in", integer.IsInRange(127.9f), true},
        {"integer range, float truncated to -0", integer.IsInRange(-0.9f), true},
        {"integer range, float below", integer.IsInRange(-1.0f), false},
        {"float range, integer in float", real.IsInRange(i32(1)), true},
        {"float range, integer out", real.IsInRange(i32(2)), false},
        {"float range, float in", real.IsInRange(0.99f), true},
        {"float range, float out", real.IsInRange(1.01f), false},
        {"current integer in range", integer.IsInRange(), true},
        {"current float in range", real.IsInRange(), true},
        {"integer equal", integer.IsEqualVal(i32(64)), true},
        {"integer equal by truncation", integer.IsEqualVal(64.8f), true},
        {"float equal", real.IsEqualVal(0.5f), true},
        {"float compared with an integer", real.IsEqualVal(i32(0)), false},
        {"same value is no new selection", integer.IsNewSel(i32(64), true), false},
        {"new value in range", integer.IsNewSel(i32(65), true), true},
        {"new value out of range, checked", integer.IsNewSel(i32(200), true), false},
        {"new value out of range, unchecked", integer.IsNewSel(i32(200), false), true},
        {"new float value in range", real.IsNewSel(0.75f, true), true},
        {"new float value out of range", real.IsNewSel(3.0f, true), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected) << c.name;

    QvValRange outside = integer;
    // Without limiting, a current value outside the bounds is kept, so the form of IsInRange with
    // no argument can answer false.
    outside.SetValue(i32(500), false);
    EXPECT_FALSE(outside.IsInRange());
}

TEST(ValRange, CopiesKeepEveryStoredWordAndSelfAssignmentChangesNothing)
{
    // Type 7 stands for a type the other tests do not use; copying must carry it along like the
    // rest and not replace it with a default.
    for (u32 type : {0u, 1u, 2u, 16u, 7u}) {
        SCOPED_TRACE(type);
        QvValRange range;
        // The words suit no single type: read as a float, 0xFFFFFFFF is a NaN, and 0x3F800000 is
        // 1.0 as a float but a huge integer. A copy that went through numeric conversion would be
        // likely to alter one of them.
        range.SetStoredWords(type, 0x7F, 0x3F800000, 0xFFFFFFFF);
        range.SetIValue(42, false);
        const QvValRange copy(range);
        QvValRange assigned;
        assigned = range;
        QvValRange& alias = range;
        range = alias;
        for (const QvValRange* r : std::initializer_list<const QvValRange*>{&range, &copy, &assigned}) {
            EXPECT_EQ(r->GetDataType(), type);
            EXPECT_EQ(r->GetMinimumWord(), 0x7Fu);
            EXPECT_EQ(r->GetMaximumWord(), 0x3F800000u);
            EXPECT_EQ(r->GetThirdWord(), 0xFFFFFFFFu);
            // Copying a range keeps the current value too, unlike writing it to a stream and
            // reading it back, which gives 0.
            EXPECT_EQ(r->GetCurValInt(), 42);
        }
    }
}

}  // namespace
