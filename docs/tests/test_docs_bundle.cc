// Tone bundles and collections on bundles built byte by byte (QvIFFBytes),
// with tone forms the bundle never needs to parse: the bank and slot
// structure, lazy windows, comments, the byte-exact copy of unopened tones,
// saves over the bundle's own file, damaged files, archive paths and
// enumeration; and the archive interface's own answers.
#include "QvDocFileType.h"
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvDocStorage.h"
#include "QvFileArchive.h"
#include "QvFileSystem.h"
#include "QvTempFolder.h"
#include "support/QvFailingReplace.h"
#include "support/QvIFFBytes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

namespace {

// An opaque tone form: the bundle copies it but cannot build a tone from it.
std::string OpaqueForm(char fill, size_t bytes)
{
    // Twelve bytes of form head and eight of chunk head come before the fill, so 40 fill bytes
    // make a form of 60. The counts used in these tests are even (40, 90, 6 and 4), which keeps
    // padding out of the offsets.
    const std::vector<u8> form =
        QvIFFBytes().Begin("FORM", "QvPA").Chunk("XXXX", std::string(bytes, fill)).End().Bytes();
    return std::string(form.begin(), form.end());
}

// The length 12 is given because the text holds zero bytes: without it the string would end after
// "FORM". The size 4 counts the type word alone, so the form has no content.
const std::string kEmptySlot("FORM\0\0\0\x04QvPA", 12);

struct BankSpec {
    // The value stored in the bank's record, not the index by which the bundle's methods address
    // the bank.
    u32 number;
    std::u16string name;
    std::vector<std::string> forms;  // whole tone forms, kEmptySlot for an empty slot
};

// Writes each UTF-16 unit with its high byte first. A character beyond U+FFFF is already two units
// in the input, so U+1F3B8 comes out as D8 3C DF B8.
std::string BigEndianUnits(const std::u16string& text)
{
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += char(unit >> 8);
        bytes += char(unit & 0xFF);
    }
    return bytes;
}

// The cast keeps the low byte of each shifted value, from the top byte down: 0x30005 gives 00 03
// 00 05.
std::string BigEndianWord(u32 value)
{
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes += char(value >> shift);
    return bytes;
}

// The record is 68 bytes whatever the name: four for the number and 64 for the name, room for 32
// UTF-16 units. The resize fills a shorter name with zeros and would cut a longer one.
std::string BankInfo(u32 number, const std::u16string& name)
{
    std::string record = BigEndianWord(number) + BigEndianUnits(name);
    record.resize(68, '\0');
    return record;
}

// A bundle as the bundle writer lays it out: "HEAD", the banks, then "UNFO"
// with the comment when there is one.
std::vector<u8> BundleBytes(const std::vector<BankSpec>& banks, const std::u16string& comment,
                            u32 product = 0x30005, const char* formType = "QvBA", const char* bankType = "BANK")
{
    QvIFFBytes bytes;
    bytes.Begin("FORM", formType).Chunk("HEAD", BigEndianWord(product));
    for (const BankSpec& bank : banks) {
        bytes.Begin("LIST", bankType).Chunk("BINF", BankInfo(bank.number, bank.name));
        for (const std::string& form : bank.forms)
            bytes.Raw(form);
        bytes.End();
    }
    // The list is written even when the comment is empty; it then holds its type word alone. The
    // two End calls below close this list and then the form.
    bytes.Begin("LIST", "UNFO");
    if (!comment.empty())
        bytes.Chunk("ICMT", BigEndianUnits(comment));
    return bytes.End().End().Bytes();
}

// Different letters and lengths let a comparison of bytes tell which tone was copied and where it
// went. The whole forms are 60, 110 and 26 bytes long.
const std::string kToneA = OpaqueForm('a', 40);
const std::string kToneB = OpaqueForm('b', 90);
const std::string kToneC = OpaqueForm('c', 6);

// Two banks: "Tones" with tone A, an empty slot and tone B; "Amp Setups"
// with tone C.
std::vector<BankSpec> TwoBanks()
{
    // The stored numbers 7 and 9 differ from the indices 0 and 1, so a mix-up of the two shows in
    // the compared results.
    return {{7, u"Tones", {kToneA, kEmptySlot, kToneB}}, {9, u"Amp Setups", {kToneC}}};
}

// The stream is closed when the function returns, so the bytes are written out before a caller
// loads the file. Truncation matters where a shorter file goes over a longer one.
void WriteBytes(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A file that cannot be opened gives an empty vector, which then fails the comparison with the
// expected bytes.
std::vector<u8> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The order of the names is unspecified; the tests use their number alone.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// A bundle file in a fresh folder.
class BundleFile : public testing::Test {
protected:
    // Writing again under the default name replaces the earlier file, so a test that needs both
    // files at once must pass a second name.
    QvStringEx Write(const std::vector<u8>& bytes, const char* name = "bundle.qvb")
    {
        WriteBytes(folder / name, bytes);
        return QvStringEx((folder / name).c_str());
    }
    QvStringEx PathOf(const char* name) const { return QvStringEx((folder / name).c_str()); }

    // Declared before the bundle, so the bundle is destroyed first, while the folder object still
    // exists.
    QvTempFolder folder;
    QvDocPatchLib bundle;
};

// --- Structure ------------------------------------------------------------------

TEST_F(BundleFile, LoadReadsBanksAndSlotsInFileOrderKeepingEmptySlots)
{
    ASSERT_EQ(bundle.Load(Write(BundleBytes(TwoBanks(), u"hello"))), kQvOK);
    EXPECT_EQ(bundle.GetFileType(), kQvFileTypePatchBundle);
    ASSERT_EQ(bundle.GetNumBanks(), 2u);
    EXPECT_EQ(bundle.GetBankName(0), "Tones");
    EXPECT_EQ(bundle.GetBankName(1), "Amp Setups");
    // Index 2 is one past the last bank, and slot 3 below is one past the last slot of bank 0.
    // Such questions get an empty name, 0 or a null pointer.
    EXPECT_EQ(bundle.GetBankName(2), "");
    EXPECT_EQ(bundle.GetNumPatchesInBank(0), 3u) << "the empty slot keeps the numbering";
    EXPECT_EQ(bundle.GetNumPatchesInBank(1), 1u);
    EXPECT_EQ(bundle.GetNumPatchesInBank(2), 0u);
    EXPECT_EQ(bundle.GetBankNamed("Amp Setups"), 1u);
    EXPECT_EQ(bundle.GetBankNamed("amp setups"), QvDocPatchLib::kNoBank) << "names match exactly";
    EXPECT_EQ(bundle.GetPatchPtr(0, 1, 0), nullptr) << "an empty slot has no tone";
    EXPECT_EQ(bundle.GetPatchPtr(0, 3, 0), nullptr);
    EXPECT_EQ(bundle.GetPatchPtr(2, 0, 0), nullptr);
    EXPECT_EQ(bundle.QueryMetaData(kQvMetaTagComment), "hello");
    EXPECT_FALSE(bundle.IsModified());
}

TEST_F(BundleFile, FormsThatAreNoTonesLoadAndAnswerNoToneEveryTimeAsked)
{
    // The tone forms are no tones at all: the bundle still loads, asking for
    // such a tone gives none each time, and nothing counts as changed.
    ASSERT_EQ(bundle.Load(Write(BundleBytes(TwoBanks(), u"c"))), kQvOK);
    EXPECT_EQ(bundle.GetPatchPtr(0, 0, 0), nullptr);
    // The second call checks that the first failed attempt left nothing behind that a later one
    // would hand out as a tone.
    EXPECT_EQ(bundle.GetPatchPtr(0, 0, 0), nullptr);
    EXPECT_FALSE(bundle.IsBankModified(0)) << "no tone was built";
    EXPECT_FALSE(bundle.IsModified());
}

TEST_F(BundleFile, EmptySlotsAreToldFromTonesThatCannotBeBuilt)
{
    // A reader of the bundle refuses a tone it cannot build but passes over
    // an empty slot: both give no tone, only an empty slot is empty.
    ASSERT_EQ(bundle.Load(Write(BundleBytes(TwoBanks(), u"c"))), kQvOK);
    // The last two rows ask for positions that do not exist: slot 3 of a bank with three slots,
    // and a bank past the end. Both count as empty.
    const struct {
        u32 bank;
        u32 slot;
        bool empty;
    } cases[] = {{0, 0, false}, {0, 1, true}, {0, 2, false}, {1, 0, false}, {0, 3, true}, {2, 0, true}};
    for (const auto& slot : cases) {
        SCOPED_TRACE(testing::Message() << "bank " << slot.bank << " slot " << slot.slot);
        EXPECT_EQ(bundle.GetPatchPtr(slot.bank, slot.slot, 0), nullptr);
        EXPECT_EQ(bundle.IsPatchEmpty(slot.bank, slot.slot), slot.empty);
    }
}

struct GeneratedCommentCase {
    // Becomes the last part of the test's name, so it must keep to letters, digits and
    // underscores, and no two cases may share it.
    const char* name;
    std::vector<BankSpec> banks;
    const char* comment;
};

class GeneratedComment : public testing::TestWithParam<GeneratedCommentCase> {};

TEST_P(GeneratedComment, BundleWithoutCommentGetsTheListOfBanksUnmodified)
{
    QvTempFolder folder;
    // The empty comment gives an "UNFO" list without "ICMT", so the text asked for below has to be
    // generated, and generating it must not mark the bundle as changed.
    WriteBytes(folder / "b", BundleBytes(GetParam().banks, u""));
    QvDocPatchLib bundle;
    ASSERT_EQ(bundle.Load(QvStringEx((folder / "b").c_str())), kQvOK);
    EXPECT_EQ(bundle.QueryMetaData(kQvMetaTagComment), GetParam().comment);
    EXPECT_FALSE(bundle.IsModified());
}

// The line for a bank counts its slots, empty ones included: one tone and one empty slot read "2
// Tones". "Bank" is singular for a count of 1 and plural for 0 and 2, while "Tones" keeps its
// plural even for 1.
INSTANTIATE_TEST_SUITE_P(
    Bundles, GeneratedComment,
    testing::Values(
        GeneratedCommentCase{"one_bank_one_tone",
                             {{1, u"Tones", {OpaqueForm('a', 4)}}},
                             "Contains a Collection of Tones in 1 Bank.\r\nBank 1: Tones (1 Tones)\r\n"},
        GeneratedCommentCase{"two_banks",
                             {{1, u"Tones", {OpaqueForm('a', 4), kEmptySlot}}, {2, u"FX Setups", {}}},
                             "Contains a Collection of Tones in 2 Banks.\r\nBank 1: Tones (2 Tones)\r\n"
                             "Bank 2: FX Setups (0 Tones)\r\n"},
        GeneratedCommentCase{"no_bank", {}, "Contains a Collection of Tones in 0 Banks.\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BundleFile, CommentsComeFromUnfoOrAnOldInfoList)
{
    // A character beyond U+FFFF is a surrogate pair in the file.
    ASSERT_EQ(bundle.Load(Write(BundleBytes(TwoBanks(), u"riff \U0001F3B8 here"))), kQvOK);
    EXPECT_EQ(bundle.QueryMetaData(kQvMetaTagComment), "riff \xF0\x9F\x8E\xB8 here");

    // An old file: "INFO" with an 8-bit comment in place of "UNFO".
    const std::string longComment(300, 'x');
    const std::vector<u8> old = QvIFFBytes()
                                    .Begin("FORM", "QvBA")
                                    .Chunk("HEAD", std::string(4, '\0'))
                                    .Begin("LIST", "INFO")
                                    .Chunk("ICMT", longComment)
                                    .End()
                                    .End()
                                    .Bytes();
    // This load replaces the one above, so its two banks must be gone. The comment's 300 bytes
    // exceed the limit, which makes the cut visible.
    ASSERT_EQ(bundle.Load(Write(old)), kQvOK);
    EXPECT_EQ(bundle.GetNumBanks(), 0u);
    EXPECT_EQ(bundle.QueryMetaData(kQvMetaTagComment), std::string(254, 'x').c_str())
        << "an old comment is read up to 254 bytes";
}

// --- Saving ---------------------------------------------------------------------

TEST_F(BundleFile, UnopenedBundleSavesByteForByte)
{
    const std::vector<u8> original = BundleBytes(TwoBanks(), u"a comment");
    // None of these forms can be built into a tone, so the copy can match only if their bytes are
    // taken from the loaded file.
    ASSERT_EQ(bundle.Load(Write(original)), kQvOK);
    ASSERT_EQ(bundle.SaveAs(PathOf("copy.qvb"), true), kQvOK);
    EXPECT_EQ(ReadBytes(folder / "copy.qvb"), original);
}

TEST_F(BundleFile, BuiltBundleWritesEmptySlotsAndCutsLongBankNames)
{
    // 40 characters keep 31; a pair that would pass the limit is left out
    // whole rather than split; one that fits is kept.
    const QvStringEx forty("0123456789012345678901234567890123456789");
    const QvStringEx pairAtLimit("012345678901234567890123456789\xF0\x9F\x8E\xB8");
    const QvStringEx pairInside("0123456789\xF0\x9F\x8E\xB8");
    // The limit counts UTF-16 units, and a pair takes two. pairAtLimit has 30 digits and a pair,
    // 32 units, so the pair goes and 30 remain; pairInside has 12 units and stays whole. The
    // record has room for 32 units, so a name cut to 31 still ends in a zero.
    ASSERT_EQ(bundle.CreateNewBank(1, forty), kQvOK);
    ASSERT_EQ(bundle.CreateNewBank(2, pairAtLimit), kQvOK);
    ASSERT_EQ(bundle.CreateNewBank(3, pairInside), kQvOK);
    QvDocPatch tone;
    // Setting slot 1 of a bank without slots makes slot 0 as well, hence the two empty forms in
    // the expected bytes.
    ASSERT_EQ(bundle.SetPatch(0, 1, tone, 1), kQvOK) << "tone 1 only: both slots stay empty in the file";
    bundle.SetMetaData(kQvMetaTagComment, "c");
    bundle.SetPathName(PathOf("new.qvb"));
    ASSERT_EQ(bundle.Save(), kQvOK);

    // The product id of a new bundle is 0.
    EXPECT_EQ(ReadBytes(folder / "new.qvb"), BundleBytes({{1, u"0123456789012345678901234567890", {kEmptySlot, kEmptySlot}},
                                                          {2, u"012345678901234567890123456789", {}},
                                                          {3, u"0123456789\U0001F3B8", {}}},
                                                         u"c", 0));

    // A second bundle reads the file, so the names checked here come from the file and not from
    // the strings passed in above.
    QvDocPatchLib again;
    ASSERT_EQ(again.Load(PathOf("new.qvb")), kQvOK);
    EXPECT_EQ(again.GetBankName(0), "0123456789012345678901234567890");
    EXPECT_EQ(again.GetBankName(1), "012345678901234567890123456789");
    EXPECT_EQ(again.GetBankName(2), pairInside);
    EXPECT_EQ(again.GetNumPatchesInBank(0), 2u);
}

TEST_F(BundleFile, CollectionLoadsButIsNeverWritten)
{
    const std::vector<u8> collection = BundleBytes(TwoBanks(), u"c", 0x30005, "QvCO", "FLDR");
    ASSERT_EQ(bundle.Load(Write(collection)), kQvOK);
    EXPECT_EQ(bundle.GetFileType(), kQvFileTypePatchCollection);
    EXPECT_EQ(bundle.GetNumBanks(), 2u);
    // Both ways of saving are refused, and the checks that follow show that the loaded file keeps
    // its bytes and the other path is not created.
    EXPECT_EQ(bundle.Save(), kQvDocErrCannotWrite);
    EXPECT_EQ(bundle.SaveAs(PathOf("other"), true), kQvDocErrCannotWrite);
    EXPECT_EQ(ReadBytes(folder / "bundle.qvb"), collection);
    EXPECT_FALSE(std::filesystem::exists(folder / "other"));
    EXPECT_EQ(FolderEntries(folder.Path()).size(), 1u) << "no temporary file is left";
}

// A save over the bundle's own file moves the unopened tones: afterwards the
// windows address the new file, so a second save copies the right bytes.
TEST_F(BundleFile, UnopenedTonesFollowEverySuccessfulSave)
{
    // In this file tone C starts at 382: 24 bytes of form head and "HEAD", 270 for bank "Tones",
    // then 88 for the second bank's list head and record. After "Tones" is removed and the bundle
    // saved, it starts at 112 in a file of 248 bytes, so a window still at 382 would lie past the
    // end.
    ASSERT_EQ(bundle.Load(Write(BundleBytes(TwoBanks(), u"c"))), kQvOK);
    ASSERT_EQ(bundle.RemoveBank(0), kQvOK);
    ASSERT_EQ(bundle.CreateNewBank(5, "Later"), kQvOK);
    ASSERT_EQ(bundle.Save(), kQvOK);
    const std::vector<u8> expected = BundleBytes({{9, u"Amp Setups", {kToneC}}, {5, u"Later", {}}}, u"c");
    EXPECT_EQ(ReadBytes(folder / "bundle.qvb"), expected);

    // Shift the tone again, then save under another name and over that.
    ASSERT_EQ(bundle.RemoveBank(1), kQvOK);
    ASSERT_EQ(bundle.CreateNewBank(4, "First"), kQvOK);
    // Tone C stays in the first bank and so at offset 112 here; what changes is the bank behind
    // it. Both saves have to find the tone in a file that the bundle has itself written.
    ASSERT_EQ(bundle.SaveAs(PathOf("moved.qvb"), true), kQvOK);
    ASSERT_EQ(bundle.Save(), kQvOK);
    EXPECT_EQ(ReadBytes(folder / "moved.qvb"),
              BundleBytes({{9, u"Amp Setups", {kToneC}}, {4, u"First", {}}}, u"c"));
}

TEST_F(BundleFile, FailedSaveLeavesTheWindowsOnTheOldFile)
{
    const std::vector<u8> original = BundleBytes(TwoBanks(), u"c");
    ASSERT_EQ(bundle.Load(Write(original)), kQvOK);
    ASSERT_EQ(bundle.RemoveBank(0), kQvOK);
    QvFailingReplace failing(kQvFsErrAccessDenied);
    bundle.SetStorage(failing);
    // The code given to the failing storage must come back from Save unchanged.
    ASSERT_EQ(bundle.Save(), kQvFsErrAccessDenied);
    EXPECT_EQ(ReadBytes(folder / "bundle.qvb"), original);
    EXPECT_EQ(FolderEntries(folder.Path()).size(), 1u) << "no temporary file is left";

    bundle.SetStorage(QvDocStorage::Instance());
    // The removal of bank 0 is still in effect after the failed save, and tone C must still be
    // read at offset 382 of the old file. Had its window moved to 112, where the save would have
    // put it, the copy would hold bytes of tone A.
    ASSERT_EQ(bundle.SaveAs(PathOf("copy.qvb"), true), kQvOK);
    EXPECT_EQ(ReadBytes(folder / "copy.qvb"), BundleBytes({{9, u"Amp Setups", {kToneC}}}, u"c"));
}

TEST_F(BundleFile, ShortWindowFailsTheSaveAndKeepsTheOldFile)
{
    std::vector<u8> original = BundleBytes(TwoBanks(), u"c");
    ASSERT_EQ(bundle.Load(Write(original)), kQvOK);
    // The file loses its end behind the bundle's back: tone C is cut short.
    original.resize(original.size() - 30);
    // The file had 430 bytes, with tone C from 382 to 408. Cut to 400, it holds 18 of the tone's
    // 26 bytes, so copying the tone runs into the end of the file.
    WriteBytes(folder / "bundle.qvb", original);
    EXPECT_EQ(bundle.Save(), kQvFileErrEndOfFile);
    EXPECT_EQ(ReadBytes(folder / "bundle.qvb"), original);
    EXPECT_EQ(FolderEntries(folder.Path()).size(), 1u) << "no temporary file is left";
}

// --- Damaged files -----------------------------------------------------------------

// Bytes of a bundle with one size or record changed.
struct DamageCase {
    const char* name;
    std::vector<u8> bytes;
};

// offset is that of the word itself; for a size that is four past the start of the chunk's head.
// The vector is taken by value, so the caller's good bytes stay intact for the next case.
std::vector<u8> WithWord(std::vector<u8> bytes, size_t offset, u32 value)
{
    for (int k = 0; k < 4; ++k)
        bytes[offset + size_t(k)] = u8(value >> (24 - 8 * k));
    return bytes;
}

std::vector<u8> OneBank(const std::string& form)
{
    return BundleBytes({{1, u"Tones", {form}}}, u"c");
}

// Offsets in OneBank: form head 0, "HEAD" 12, bank list 24, "BINF" 36, the
// slot's form 112.
constexpr size_t kBankList = 24;
constexpr size_t kSlotForm = 112;

// A bundle whose first bank ends in an empty slot, with that bank's list
// size made bytes short.
std::vector<u8> ShortFirstBank(u32 bytes)
{
    const std::vector<u8> good = BundleBytes({{7, u"Tones", {kToneA, kEmptySlot}}, {9, u"Amp Setups", {kToneC}}}, u"c");
    // Reads the two low bytes of the size, which is enough while the list stays under 65536 bytes;
    // here it is 152.
    const u32 listSize = u32(good[kBankList + 7]) | u32(good[kBankList + 6]) << 8;
    // The list really ends at 184, and its empty slot starts at 172. With 8 taken off it ends at
    // 176, four bytes into that slot, so a reader going on from there meets the slot's size word
    // as an id and "QvPA" as the size.
    return WithWord(good, kBankList + 4, listSize - bytes);
}

std::vector<DamageCase> DamageCases()
{
    const std::vector<u8> good = OneBank(kToneA);
    // In this file of 194 bytes the bank list states 140 and the form 186. The first case adds 2
    // to the form's size, which puts its end at 196, two bytes past the file.
    const u32 listSize = u32(good[kBankList + 7]) | u32(good[kBankList + 6]) << 8;
    const u32 formSize = u32(good[7]) | u32(good[6]) << 8;
    // A size below 4 has no room for the type word it must cover. The short bank record has 60
    // bytes in place of 68, and the short head 2 in place of 4. The collection case can reuse
    // listSize because its type words are as long as the bundle's, so offsets and sizes are the
    // same.
    return {
        {"form_past_the_file", WithWord(good, 4, formSize + 2)},
        {"form_size_below_4", WithWord(good, 4, 2)},
        {"bank_list_past_the_form", WithWord(good, kBankList + 4, listSize + 200)},
        {"bank_list_size_below_4", WithWord(good, kBankList + 4, 2)},
        {"slot_form_past_the_bank", WithWord(good, kSlotForm + 4, 2000)},
        {"slot_form_size_below_4", WithWord(good, kSlotForm + 4, 2)},
        {"short_bank_record",
         QvIFFBytes()
             .Begin("FORM", "QvBA")
             .Chunk("HEAD", std::string(4, '\0'))
             .Begin("LIST", "BANK")
             .Chunk("BINF", std::string(60, 'n'))
             .End()
             .End()
             .Bytes()},
        {"short_head",
         QvIFFBytes().Begin("FORM", "QvBA").Chunk("HEAD", std::string(2, '\0')).End().Bytes()},
        {"comment_past_its_list",
         QvIFFBytes()
             .Begin("FORM", "QvBA")
             .Chunk("HEAD", std::string(4, '\0'))
             .Begin("LIST", "UNFO")
             .ChunkStating("ICMT", 0x7FFFFFF0, "ab")
             .End()
             .End()
             .Bytes()},
        // Ends 8 bytes into its last (empty) slot: a walk from that end reads
        // "QvPA" as a size and would pass over the second bank, loading the
        // bundle without it.
        {"bank_list_ending_inside_its_last_slot", ShortFirstBank(8)},
        {"a_tone_file", QvIFFBytes().Begin("FORM", "QvPA").Chunk("PINF", std::string(76, '\0')).End().Bytes()},
        // Fails after its type was read.
        {"collection_folder_past_the_form",
         WithWord(BundleBytes({{1, u"Tones", {kToneA}}}, u"c", 0x30005, "QvCO", "FLDR"), kBankList + 4,
                  listSize + 200)},
    };
}

class BundleDamage : public testing::TestWithParam<DamageCase> {};

TEST_P(BundleDamage, FailsTheLoadAndLeavesTheBundleAsItWas)
{
    QvTempFolder folder;
    const std::vector<u8> good = BundleBytes(TwoBanks(), u"c");
    WriteBytes(folder / "b", good);
    QvDocPatchLib bundle;
    // A good bundle is loaded first, so that there is a state for the failed load to spoil.
    ASSERT_EQ(bundle.Load(QvStringEx((folder / "b").c_str())), kQvOK);
    WriteBytes(folder / "damaged", GetParam().bytes);
    EXPECT_EQ(bundle.Load(QvStringEx((folder / "damaged").c_str())), kQvDocErrBadFile);
    EXPECT_EQ(bundle.GetPathName(), QvStringEx((folder / "b").c_str()));
    // The last damage case is a collection, so an unchanged type here shows that what was read
    // before the failure was not kept.
    EXPECT_EQ(bundle.GetFileType(), kQvFileTypePatchBundle);
    ASSERT_EQ(bundle.GetNumBanks(), 2u);
    EXPECT_EQ(bundle.GetBankName(1), "Amp Setups");
    EXPECT_EQ(bundle.QueryMetaData(kQvMetaTagComment), "c");
    // A save after the failed load writes the first bundle back, not an
    // empty one over it.
    ASSERT_EQ(bundle.Save(), kQvOK);
    EXPECT_EQ(ReadBytes(folder / "b"), good);
}

INSTANTIATE_TEST_SUITE_P(Bundles, BundleDamage, testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(BundleFile, EveryCutFailsTheLoad)
{
    const std::vector<u8> whole = BundleBytes(TwoBanks(), u"comment");
    // The whole file has 442 bytes, and the loop tries lengths 0 to 441. A cut between chunks must
    // fail as well: at 408 the "UNFO" list is cleanly gone, but the form's size word still states
    // 434.
    for (size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        // Loading a good bundle before each cut gives the bank count below a known start,
        // independent of what the previous cut did.
        ASSERT_EQ(bundle.Load(Write(BundleBytes(TwoBanks(), u"x"))), kQvOK);
        EXPECT_EQ(bundle.Load(Write(std::vector<u8>(whole.begin(), whole.begin() + long(length)), "cut.qvb")),
                  kQvDocErrBadFile);
        EXPECT_EQ(bundle.GetNumBanks(), 2u);
    }
}

// --- Archive paths ---------------------------------------------------------------------

struct FindCase {
    const char* path;
    bool found;
    // The expected outputs. slot is -1 for a path that names a bank alone, and both are -1 when
    // the path is not accepted.
    i32 bank;
    i32 slot;
};

// The parameter comes through WithParamInterface because BundleFile is already a testing::Test;
// TestWithParam would bring in a second one.
class FindBankPatch : public BundleFile, public testing::WithParamInterface<FindCase> {};

TEST_P(FindBankPatch, NamesABankOrASlot)
{
    ASSERT_EQ(bundle.Load(Write(BundleBytes(TwoBanks(), u"c"))), kQvOK);
    // Starting at 99 shows that the call writes both outputs, also when it finds nothing.
    i32 bank = 99;
    i32 slot = 99;
    EXPECT_EQ(bundle.FindBankPatch(GetParam().path, bank, slot), GetParam().found);
    EXPECT_EQ(bank, GetParam().bank);
    EXPECT_EQ(slot, GetParam().slot);
}

// Bank names match without regard to case here, unlike in GetBankNamed, but ".qvt" must be lower
// case. With a name behind it the number is padded: "007-Lead.qvt" is found, "7-Lead.qvt" is not.
// Leading zeros do not mean octal: "012" is 12, not 10. The slot need not exist: bank 0 has three
// slots, yet 7 is returned. 2147483647 is the largest i32, while 4294967296 would wrap to 0 in 32
// bits and is refused.
INSTANTIATE_TEST_SUITE_P(Paths, FindBankPatch,
                         testing::Values(FindCase{"Tones", true, 0, -1}, FindCase{"tONES/", true, 0, -1},
                                         FindCase{"Tones/7", true, 0, 7}, FindCase{"Tones/007-Lead.qvt", true, 0, 7},
                                         FindCase{"AMP SETUPS/012-x-y.qvt", true, 1, 12},
                                         FindCase{"Tones/0", true, 0, 0},
                                         FindCase{"Tones/2147483647", true, 0, 2147483647},
                                         FindCase{"Tones/4294967296", false, -1, -1},
                                         FindCase{"Tones/7-Lead.qvt", false, -1, -1},
                                         FindCase{"Tones/007-Lead.QVT", false, -1, -1},
                                         FindCase{"Tones/abc-Lead.qvt", false, -1, -1},
                                         FindCase{"Tones/7a", false, -1, -1},
                                         FindCase{"Tones/1/2", false, -1, -1}, FindCase{"Nope/1", false, -1, -1},
                                         FindCase{"", false, -1, -1}));

// Everything an enumeration hands out, and a stop after a number of calls.
struct Listing {
    std::vector<std::tuple<std::string, std::string, bool>> items;
    // Far above the six items that the largest enumeration here gives, so it runs to its end
    // unless a test lowers this.
    size_t stopAfter = 1000;

    static bool Add(const QvStringEx& parent, const QvStringEx& name, bool folder, void* context)
    {
        // context must point to a Listing, as the cast cannot check it. The item is stored before
        // the count is compared, so with stopAfter 2 the second item is kept and the call that
        // brings it returns false.
        auto& listing = *static_cast<Listing*>(context);
        listing.items.emplace_back(static_cast<const char*>(parent), static_cast<const char*>(name), folder);
        return listing.items.size() < listing.stopAfter;
    }
};

TEST_F(BundleFile, EnumerationListsBanksAsFoldersAndSlotsAsFiles)
{
    const QvStringEx path = Write(BundleBytes(TwoBanks(), u"c"));
    ASSERT_EQ(bundle.Load(path), kQvOK);
    // The byte 0x7F divides the bundle's own path from the path inside it, and every parent handed
    // out starts with this root.
    const std::string root = std::string(static_cast<const char*>(path)) + "\x7F";

    Listing all;
    ASSERT_EQ(bundle.EnumDir("", true, &Listing::Add, &all), kQvOK);
    using Item = std::tuple<std::string, std::string, bool>;
    const std::vector<Item> expected{
        {root, "Tones", true},          {root + "Tones/", "000.qvt", false},
        {root + "Tones/", "001.qvt", false}, {root + "Tones/", "002.qvt", false},
        {root, "Amp Setups", true},     {root + "Amp Setups/", "000.qvt", false},
    };
    EXPECT_EQ(all.items, expected) << "tones that cannot be built are listed by number alone";

    Listing banks;
    ASSERT_EQ(bundle.EnumDir("", false, &Listing::Add, &banks), kQvOK);
    EXPECT_EQ(banks.items, (std::vector<Item>{expected[0], expected[4]}));

    Listing one;
    // The bank is asked for in lower case, but the item's parent carries the bank's own spelling.
    ASSERT_EQ(bundle.EnumDir("amp setups", false, &Listing::Add, &one), kQvOK);
    EXPECT_EQ(one.items, (std::vector<Item>{expected[5]}));

    // These stops fall on the first folder, on the first slot inside it and on the second folder,
    // so a refusal has to be honoured at both levels.
    for (const size_t stop : {1u, 2u, 5u}) {
        Listing stopped;
        stopped.stopAfter = stop;
        EXPECT_EQ(bundle.EnumDir("", true, &Listing::Add, &stopped), kQvErrCancelled) << stop;
        EXPECT_EQ(stopped.items.size(), stop);
    }
    Listing none;
    // EnumBank takes a bank alone: a path that goes on to a slot is refused just like an unknown
    // bank. A null callback, in contrast, is accepted.
    EXPECT_EQ(bundle.EnumBank("Tones/1", &Listing::Add, &none), kQvFsErrBadPath);
    EXPECT_EQ(bundle.EnumBank("Missing", &Listing::Add, &none), kQvFsErrBadPath);
    EXPECT_EQ(bundle.EnumBank("Tones", nullptr, nullptr), kQvOK);
    EXPECT_TRUE(none.items.empty());
}

TEST_F(BundleFile, BankNamesHandedOutAsPathPartsHoldNoSeparator)
{
    // Both "/" and 0x7F act as separators in the paths handed out, so each one in the name becomes
    // "_". The bundle has no path of its own yet, which is why the parent expected below starts
    // with 0x7F.
    ASSERT_EQ(bundle.CreateNewBank(1, "Live/Studio\x7F"), kQvOK);
    QvDocPatch tone;
    ASSERT_EQ(bundle.SetPatch(0, 0, tone, 1), kQvOK);
    Listing all;
    ASSERT_EQ(bundle.EnumDir("", true, &Listing::Add, &all), kQvOK);
    ASSERT_EQ(all.items.size(), 2u);
    EXPECT_EQ(std::get<1>(all.items[0]), "Live_Studio_");
    EXPECT_EQ(std::get<0>(all.items[1]), "\x7FLive_Studio_/");
    i32 bank = -1;
    i32 slot = -1;
    EXPECT_TRUE(bundle.FindBankPatch("live_studio_/0", bank, slot)) << "a name handed out finds its bank";
    EXPECT_EQ(bank, 0);
    EXPECT_EQ(bundle.GetDisplayName("Live_Studio_", false), "Live/Studio\x7F") << "the display name is the bank's";
}

TEST_F(BundleFile, BankEditsCheckTheirIndex)
{
    QvDocPatch tone;
    // There is no bank yet, so index 0 is out of range for these edits: a bank has to be created
    // before it can be filled, renamed or removed.
    EXPECT_EQ(bundle.SetPatch(0, 0, tone, 0), kQvErrInvalidParameter);
    EXPECT_EQ(bundle.AddPatchToBank(0, tone), kQvErrInvalidParameter);
    EXPECT_EQ(bundle.SetBankName(0, "x"), kQvErrInvalidParameter);
    EXPECT_EQ(bundle.RemoveBank(0), kQvErrInvalidParameter);
    EXPECT_FALSE(bundle.IsBankModified(0));

    ASSERT_EQ(bundle.CreateNewBank(1, "A"), kQvOK);
    ASSERT_EQ(bundle.CreateNewBank(2, "B"), kQvOK);
    // The tone goes in as number 0 of the slot, so the checks below find it under 0 and get none
    // under 1.
    ASSERT_EQ(bundle.SetPatch(1, 3, tone, 0), kQvOK);
    EXPECT_EQ(bundle.GetNumPatchesInBank(1), 4u) << "empty slots are appended up to the slot";
    EXPECT_NE(bundle.GetPatchPtr(1, 3, 0), nullptr);
    EXPECT_EQ(bundle.GetPatchPtr(1, 3, 1), nullptr) << "tone 1 was not set";
    EXPECT_EQ(bundle.GetPatchPtr(1, 2, 0), nullptr);
    ASSERT_EQ(bundle.AddPatchToBank(1, tone), kQvOK);
    EXPECT_EQ(bundle.GetNumPatchesInBank(1), 5u);
    ASSERT_EQ(bundle.SetBankName(0, "C"), kQvOK);
    // Removing a bank moves the later ones down by one, so "B" answers at index 0 afterwards. An
    // index kept from before a removal no longer names the same bank.
    ASSERT_EQ(bundle.RemoveBank(0), kQvOK);
    EXPECT_EQ(bundle.GetBankName(0), "B");
    ASSERT_EQ(bundle.RemoveAllBanks(), kQvOK);
    EXPECT_EQ(bundle.GetNumBanks(), 0u);
}

// --- The archive interface ----------------------------------------------------------------

// The archive base with nothing overridden.
class PlainArchive final : public QvFileArchive {};

TEST(FileArchive, AnswersOfTheBase)
{
    PlainArchive archive;
    QvStringEx path("a/b");
    u32 attrs = 0;
    u64 size = 0;
    const QvStringEx p("p");
    // The calls run in the order written while the table is built, so path has been through
    // GetTempFilePath before it is compared below. The loop then names the method whose answer
    // differs.
    const std::vector<std::pair<const char*, QvResult>> notImplemented{
        {"Initialize", archive.Initialize()},
        {"Uninitialize", archive.Uninitialize()},
        {"GetTempFilePath", archive.GetTempFilePath(p, p, path)},
        {"FileExists", archive.FileExists(p)},
        {"GetFileAttrs", archive.GetFileAttrs(p, &attrs)},
        {"DoDeleteFile", archive.DoDeleteFile(p)},
        {"MoveRenameFile", archive.MoveRenameFile(p, p)},
        {"DoCopyFile", archive.DoCopyFile(p, p)},
        {"FolderExists", archive.FolderExists(p)},
        {"GetFolderAttrs", archive.GetFolderAttrs(p, &attrs)},
        {"CreateFolder", archive.CreateFolder(p, p)},
        {"DeleteFolder", archive.DeleteFolder(p)},
        {"MoveRenameFolder", archive.MoveRenameFolder(p, p)},
        {"CopyFolder", archive.CopyFolder(p, p)},
        {"CalcFolderSize", archive.CalcFolderSize(p, &size)},
    };
    for (const auto& [name, result] : notImplemented)
        EXPECT_EQ(result, kQvErrNotImplemented) << name;
    EXPECT_EQ(path, "a/b");
    EXPECT_EQ(archive.MakeFullPath(path), kQvOK);
    EXPECT_EQ(path, "a/b");
    EXPECT_EQ(archive.GetFileName(), "");
    EXPECT_EQ(archive.GetDisplayName(path, true), "");
    // "/" is missing from the set for paths because it divides their parts; within a single name
    // it is illegal too, and "_" takes its place.
    EXPECT_EQ(archive.GetIllegalPathChars().chars, "\x7F");
    EXPECT_EQ(archive.GetIllegalNameChars().chars, "/\x7F");
    EXPECT_EQ(archive.GetIllegalNameChars().replacement, L'_');
}

TEST(FileArchive, ParsePathKeepsEveryPiece)
{
    // A path with n slashes gives n + 1 pieces, empty ones included: "/a//b/" has four slashes and
    // gives five. The last case has characters of several UTF-8 bytes; none of those bytes equals
    // "/", so splitting on bytes leaves them whole.
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases{
        {"", {""}},
        {"a", {"a"}},
        {"a/b", {"a", "b"}},
        {"a/", {"a", ""}},
        {"/a//b/", {"", "a", "", "b", ""}},
        {"B\xC3\xA4nk/007-\xE2\x82\xAC.qvt", {"B\xC3\xA4nk", "007-\xE2\x82\xAC.qvt"}},
    };
    QvArray<QvStringEx> parts(8, 8);
    // This entry must be gone after the first call, which expects exactly one empty piece. The
    // array is then reused from case to case, so a piece left from a longer path would show as
    // well.
    parts.Append("left over");
    for (const auto& [path, expected] : cases) {
        QvFileArchive::ParsePath(path, parts);
        std::vector<std::string> got;
        for (u32 k = 0; k < parts.GetCount(); ++k)
            got.emplace_back(static_cast<const char*>(*parts.Get(k)));
        EXPECT_EQ(got, expected) << path;
    }
}

}  // namespace
