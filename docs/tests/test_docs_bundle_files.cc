// Tone bundles from the generator: what loads matches the generator's
// content listing, saves reproduce the file byte for byte (unopened, and with
// every tone opened), unopened tones survive saves over their own file, slot
// names and paths of real tones, and the generator's damaged bundles.
#include "QvDocFileType.h"
#include "QvDocPatch.h"
#include "QvDocPatchLib.h"
#include "QvFileSystem.h"
#include "QvTempFolder.h"
#include "support/QvFreshToneSettings.h"
#include "support/QvToneFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A file that cannot be opened gives an empty vector, because the iterators of a failed stream
// compare equal at once. A save that wrote no file therefore shows up as a byte difference and not
// as an error here.
std::vector<u8> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<u8>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Truncating matters where the path already holds a longer file. The stream closes on return, so a
// load that follows sees all the bytes.
void WriteBytes(const std::string& path, const std::vector<u8>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Where two files first differ, for failure messages.
std::string FirstDifference(const std::vector<u8>& got, const std::vector<u8>& expected)
{
    // The four-iterator form stops at the end of the shorter range, so neither side is read past
    // its end. If 10 bytes were got, 12 expected and the first 10 agree, the message reads "first
    // difference at offset 10 of 10 (expected 12)".
    const auto [left, right] = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    if (left == got.end() && right == expected.end())
        return "equal";
    return "first difference at offset " + std::to_string(left - got.begin()) + " of " +
           std::to_string(got.size()) + " (expected " + std::to_string(expected.size()) + ")";
}

// Copying into a std::string makes EXPECT_EQ compare characters and print both texts.
std::string Text(const QvStringEx& text)
{
    return static_cast<const char*>(text);
}

// The calendar pinned at the generator's save time and the process-wide tone
// settings as a fresh program has them; a copy of a fixture in a fresh folder.
class GeneratedBundle : public QvFreshToneTest {
protected:
    // The fixture is written under the given name and not under its own, so "collection.qvc" also
    // lands as "bundle.qvb" by default. A second copy with the same name overwrites the first, so
    // a test that needs two files at once must name one of them.
    QvStringEx Copy(const std::string& fixture, const char* name = "bundle.qvb")
    {
        WriteBytes(folder / name, ToneFixture(fixture));
        return PathOf(name);
    }
    // Builds the path only; the file need not exist, which is how save targets are named.
    QvStringEx PathOf(const char* name) const { return QvStringEx((folder / name).c_str()); }

    // Declared before the bundle, so it is destroyed after it. The bundle reads unopened tones
    // from files in this folder and must not outlive them.
    QvTempFolder folder;
    QvDocPatchLib bundle;
};

// --- Content ------------------------------------------------------------------

class BundleContent : public GeneratedBundle, public testing::WithParamInterface<const char*> {};

// The listing is the expected side throughout: bank records give names and slot counts, entry
// records say which slots are filled, and a tone record per filled slot gives its name and type.
TEST_P(BundleContent, LoadsWhatTheListingHolds)
{
    const std::vector<std::string> listing = ToneFixtureListing(GetParam());
    ASSERT_EQ(bundle.Load(Copy(GetParam())), kQvOK);
    EXPECT_FALSE(bundle.IsModified());
    EXPECT_EQ(bundle.GetFileType(), ListingNumber(ListingRecords(listing, "bundle").at(0), "type"));

    const std::vector<std::string> banks = ListingRecords(listing, "bank");
    ASSERT_EQ(bundle.GetNumBanks(), banks.size());
    for (const std::string& line : banks) {
        const u32 bank = std::stoul(*ListingField(line, "index"));
        EXPECT_EQ(Text(bundle.GetBankName(bank)), *ListingField(line, "name")) << line;
        EXPECT_EQ(bundle.GetNumPatchesInBank(bank), std::stoul(*ListingField(line, "slots"))) << line;
    }
    for (const std::string& line : ListingRecords(listing, "entry")) {
        const u32 bank = std::stoul(*ListingField(line, "bank"));
        const u32 slot = std::stoul(*ListingField(line, "slot"));
        QvDocPatch* tone = bundle.GetPatchPtr(bank, slot, 0);
        // An empty entry still takes up a slot number, but it has no tone whose name or type could
        // be compared, so a null pointer is all there is to check.
        if (line.find(" empty") != std::string::npos) {
            EXPECT_EQ(tone, nullptr) << line;
            continue;
        }
        ASSERT_NE(tone, nullptr) << line;
        // Bank 1, slot 0 gives the prefix "@1/0 tone". A filled entry without such a record makes
        // at(0) throw, which fails the test instead of skipping the tone.
        const std::string prefix = "@" + std::to_string(bank) + "/" + std::to_string(slot) + " tone";
        const std::string toneLine = ListingRecords(listing, prefix).at(0);
        EXPECT_EQ(Text(tone->GetPatchName()), *ListingField(toneLine, "name")) << line;
        EXPECT_EQ(tone->GetFileType(), ListingNumber(toneLine, "type")) << line;
        // Compares pointers, not contents: a second call that built a new tone would drop changes
        // made through the first pointer.
        EXPECT_EQ(bundle.GetPatchPtr(bank, slot, 0), tone) << "a built tone is kept";
    }
    const std::vector<std::string> comment = ListingRecords(listing, "text");
    // A listing without a text record says nothing about the comment, so the comparison is left
    // out for that fixture.
    if (!comment.empty()) {
        EXPECT_EQ(Text(bundle.QueryMetaData(kQvMetaTagComment)), *ListingField(comment.at(0), "value"));
    }
    // The check after the load ran before any tone was built; this one covers the building as
    // well, so it has to come after the loop.
    EXPECT_FALSE(bundle.IsModified()) << "building tones changes nothing";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BundleContent,
                         testing::Values("bundle.qvb", "bundle_one.qvb", "bundle_info.qvb", "collection.qvc",
                                         "bundle_odd_icmt.qvb", "bundle_lone_surrogate.qvb", "library_12.qvb"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores in a
                             // parameter name, so "library_12.qvb" becomes "library_12_qvb".
                             std::string name = info.param;
                             // The cast to unsigned char is needed because isalnum is undefined
                             // for negative char values.
                             for (char& c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_F(GeneratedBundle, OneBankOfOneToneGetsTheGeneratedComment)
{
    ASSERT_EQ(bundle.Load(Copy("bundle_one.qvb")), kQvOK);
    // The comment counts the banks and the tones in them, with a line break after each line, the
    // last included. Having it after a load does not count as an edit.
    EXPECT_EQ(Text(bundle.QueryMetaData(kQvMetaTagComment)),
              "Contains a Collection of Tones in 1 Bank.\r\nBank 1: Tones (1 Tones)\r\n");
    EXPECT_FALSE(bundle.IsModified());
}

TEST_F(GeneratedBundle, ToneIsReadFromTheFileWhenFirstAskedFor)
{
    const QvStringEx path = Copy("bundle.qvb");
    ASSERT_EQ(bundle.Load(path), kQvOK);
    // Rename the third tone on disk after the load: the bundle reads it only now.
    std::vector<u8> bytes = ToneFixture("bundle.qvb");
    // The name is stored with two bytes per character, high byte first, so each letter follows a
    // zero byte.
    const std::vector<u8> old{0, 'T', 0, 'h', 0, 'i', 0, 'r', 0, 'd'};
    auto at = std::search(bytes.begin(), bytes.end(), old.begin(), old.end());
    ASSERT_NE(at, bytes.end());
    // Index 1 is the low byte of the first character, turning "Third" into "Whird". The length
    // stays the same, so no size or position the bundle noted during the load goes stale.
    at[1] = 'W';
    WriteBytes(folder / "bundle.qvb", bytes);
    ASSERT_NE(bundle.GetPatchPtr(0, 2, 0), nullptr);
    EXPECT_EQ(Text(bundle.GetPatchPtr(0, 2, 0)->GetPatchName()), "Whird");
}

// --- Byte-exact saves ------------------------------------------------------------

// Their tones are in the form a tone writes (slots in ascending order, the
// fix-ups applied), so opening them all changes no byte.
class BundleRoundTrip : public GeneratedBundle, public testing::WithParamInterface<const char*> {};

// The same bundle is saved twice, by two different routes: first with no tone opened, so each is
// copied as stored, then with every tone built and writing itself. Both files must equal the
// fixture.
TEST_P(BundleRoundTrip, SavesTheBytesItWasLoadedFrom)
{
    const std::vector<u8> original = ToneFixture(GetParam());
    ASSERT_EQ(bundle.Load(Copy(GetParam())), kQvOK);
    ASSERT_EQ(bundle.SaveAs(PathOf("unopened.qvb"), true), kQvOK);
    const std::vector<u8> unopened = ReadBytes(folder / "unopened.qvb");
    // Comparing inside EXPECT_TRUE keeps a failure short: the message gives one offset, where
    // EXPECT_EQ would print from both byte vectors.
    EXPECT_TRUE(unopened == original) << "tones copied through their windows: " << FirstDifference(unopened, original);

    // Asking for a tone is what opens it, so the returned pointers are dropped. Empty slots return
    // null, which does no harm here. By now the bundle's file is "unopened.qvb", so the tones come
    // from the first save.
    for (u32 bank = 0; bank < bundle.GetNumBanks(); ++bank) {
        for (u32 slot = 0; slot < bundle.GetNumPatchesInBank(bank); ++slot)
            static_cast<void>(bundle.GetPatchPtr(bank, slot, 0));
    }
    ASSERT_EQ(bundle.SaveAs(PathOf("opened.qvb"), true), kQvOK);
    const std::vector<u8> opened = ReadBytes(folder / "opened.qvb");
    EXPECT_TRUE(opened == original) << "every tone written by itself: " << FirstDifference(opened, original);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, BundleRoundTrip,
                         testing::Values("bundle.qvb", "library_12.qvb"), [](const auto& info) {
                             // Cuts the name at the first dot, "library_12.qvb" to "library_12",
                             // so two fixtures that differ only in their extension would clash.
                             const std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// --- Saves over the bundle's own file -----------------------------------------------

TEST_F(GeneratedBundle, UnopenedTonesReadCorrectlyAfterSavingOverTheirFile)
{
    // Only the first tone is opened before the save. The others have no copy in memory, so after
    // the file is rewritten they can be found only if the bundle has taken up their new positions.
    ASSERT_EQ(bundle.Load(Copy("bundle.qvb")), kQvOK);
    // The first tone shrinks: every later form moves in the saved file.
    QvDocPatch* first = bundle.GetPatchPtr(0, 0, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(first->RemoveParam(0x30000, 0x3F000001));
    ASSERT_EQ(bundle.Save(), kQvOK);
    // This tone is asked for here for the first time. Reading it at its position in the old file
    // would give the wrong bytes, since the first tone is now shorter.
    ASSERT_NE(bundle.GetPatchPtr(0, 2, 0), nullptr);
    EXPECT_EQ(Text(bundle.GetPatchPtr(0, 2, 0)->GetPatchName()), "Third");
    ASSERT_NE(bundle.GetPatchPtr(1, 0, 0), nullptr);
    EXPECT_EQ(Text(bundle.GetPatchPtr(1, 0, 0)->GetPatchName()), "Amp A");

    QvDocPatchLib again;
    ASSERT_EQ(again.Load(PathOf("bundle.qvb")), kQvOK);
    // The added bank makes the saved file differ from the loaded one, and it is what the bank
    // count at the end looks for.
    ASSERT_EQ(again.CreateNewBank(3, "Spare"), kQvOK);
    ASSERT_EQ(again.SaveAs(PathOf("moved.qvb"), true), kQvOK);
    // Without its old file, the bundle reads and copies its unopened tones
    // from the file it was saved as.
    std::filesystem::remove(folder / "bundle.qvb");
    ASSERT_NE(again.GetPatchPtr(0, 2, 0), nullptr) << "read from the file the bundle was saved as";
    EXPECT_EQ(Text(again.GetPatchPtr(0, 2, 0)->GetPatchName()), "Third");
    // The tone in bank 1 is still unopened, so this save reads from the very file it replaces. The
    // old contents have to stay readable until the tone has been copied.
    ASSERT_EQ(again.Save(), kQvOK) << "a second save copies from the file the first wrote";
    ASSERT_NE(again.GetPatchPtr(1, 0, 0), nullptr) << "read from the file the second save wrote";
    EXPECT_EQ(Text(again.GetPatchPtr(1, 0, 0)->GetPatchName()), "Amp A");
    QvDocPatchLib reloaded;
    ASSERT_EQ(reloaded.Load(PathOf("moved.qvb")), kQvOK);
    // One row per bank and one column per slot, with null for an empty slot. The loop stops at
    // each bank's own slot count, so padding at the end of a row is not read.
    const char* const names[][3] = {{"First", nullptr, "Third"}, {"Amp A", nullptr, nullptr}};
    for (u32 bank = 0; bank < 2; ++bank) {
        for (u32 slot = 0; slot < reloaded.GetNumPatchesInBank(bank); ++slot) {
            QvDocPatch* tone = reloaded.GetPatchPtr(bank, slot, 0);
            if (names[bank][slot] == nullptr) {
                EXPECT_EQ(tone, nullptr) << bank << "/" << slot;
                continue;
            }
            ASSERT_NE(tone, nullptr) << bank << "/" << slot;
            EXPECT_EQ(Text(tone->GetPatchName()), names[bank][slot]);
        }
    }
    _QvVALUE32EX value{};
    // The parameter was removed through another bundle object, before two further saves, so its
    // absence shows that the shortened tone was carried along as it stood.
    EXPECT_FALSE(reloaded.GetPatchPtr(0, 0, 0)->GetParam(0x30000, 0x3F000001, value)) << "the change was saved";
    EXPECT_EQ(reloaded.GetNumBanks(), 3u);
}

// --- Tones in banks -----------------------------------------------------------------

TEST_F(GeneratedBundle, IsBankModifiedFollowsItsOpenedTones)
{
    ASSERT_EQ(bundle.Load(Copy("bundle.qvb")), kQvOK);
    EXPECT_FALSE(bundle.IsBankModified(0)) << "no tone opened";
    ASSERT_NE(bundle.GetPatchPtr(0, 2, 0), nullptr);
    EXPECT_FALSE(bundle.IsBankModified(0)) << "opened, unchanged";
    EXPECT_FALSE(bundle.IsModified());
    ASSERT_TRUE(bundle.GetPatchPtr(0, 2, 0)->UnloadModel(0x30001));
    // The order of these four checks matters. Changing a tone does not mark the bundle by itself:
    // IsModified is still false after the query for bank 1, and turns true only once
    // IsBankModified has looked at bank 0, which holds the changed tone.
    EXPECT_FALSE(bundle.IsBankModified(1));
    EXPECT_FALSE(bundle.IsModified());
    EXPECT_TRUE(bundle.IsBankModified(0));
    EXPECT_TRUE(bundle.IsModified()) << "the bundle is marked with its bank";
}

TEST_F(GeneratedBundle, SettingASlotToItsOwnToneChangesNothing)
{
    ASSERT_EQ(bundle.Load(Copy("bundle.qvb")), kQvOK);
    QvDocPatch* tone = bundle.GetPatchPtr(0, 0, 0);
    ASSERT_NE(tone, nullptr);
    const u32 models = tone->GetModelCount();
    // With no models at the start, the count compared below would also match a tone that had been
    // emptied.
    ASSERT_GT(models, 0u);
    // The argument refers to the tone already in that slot, so clearing the slot before copying
    // would destroy the source.
    ASSERT_EQ(bundle.SetPatch(0, 0, *bundle.GetPatchPtr(0, 0, 0), 0), kQvOK);
    EXPECT_EQ(bundle.GetPatchPtr(0, 0, 0)->GetModelCount(), models);
    EXPECT_EQ(Text(bundle.GetPatchPtr(0, 0, 0)->GetPatchName()), "First");
}

TEST_F(GeneratedBundle, SlotFilesCarryTheToneNamesAndFindTheirSlots)
{
    const QvStringEx path = Copy("bundle.qvb");
    ASSERT_EQ(bundle.Load(path), kQvOK);
    QvDocPatch slash;
    // Both the slash and the byte 7F separate parts of a bundle path, as the parent text below
    // shows, so this name would break a path if it were used unchanged.
    slash.SetEmbeddedPatchName("Left/Right\x7F");
    ASSERT_EQ(bundle.AddPatchToBank(1, slash), kQvOK);

    struct Seen {
        std::vector<std::string> names;
        std::string parent;
        // The context pointer carries the Seen object, as a static function has no instance of its
        // own. Texts are copied out during the call; the parent is overwritten each time, so the
        // last one remains.
        static bool Add(const QvStringEx& parent, const QvStringEx& name, bool, void* context)
        {
            auto& seen = *static_cast<Seen*>(context);
            seen.names.push_back(Text(name));
            seen.parent = Text(parent);
            return true;
        }
    };
    Seen tones;
    ASSERT_EQ(bundle.EnumBank("Tones", &Seen::Add, &tones), kQvOK);
    // A slot file name is the slot number from zero in three digits, then a dash and the tone
    // name. An empty slot is listed too, with its number alone.
    EXPECT_EQ(tones.names, (std::vector<std::string>{"000-First.qvt", "001.qvt", "002-Third.qvt"}));
    // The hex escape ends after 7F because T is not a hex digit.
    EXPECT_EQ(tones.parent, Text(path) + "\x7FTones/");
    Seen amps;
    ASSERT_EQ(bundle.EnumBank("Amp Setups", &Seen::Add, &amps), kQvOK);
    EXPECT_EQ(amps.names, (std::vector<std::string>{"000-Amp A.qvt", "001-Left_Right_.qvt"}))
        << "a name handed out holds no separator";

    struct PathCase {
        const char* path;
        const char* name;
    };
    // The cases are a full slot file name, a bank in other letter case with a bare slot number,
    // and a name with replaced characters. The display name is the tone's own, with its slash, not
    // the cleaned one from the path.
    for (const PathCase& item : {PathCase{"Tones/002-Third.qvt", "Third"}, PathCase{"tones/0", "First"},
                                 PathCase{"Amp Setups/001-Left_Right_.qvt", "Left/Right\x7F"}}) {
        QvDocPatch* tone = bundle.GetPatchPtr(item.path, 0);
        ASSERT_NE(tone, nullptr) << item.path;
        EXPECT_EQ(Text(tone->GetPatchName()), item.name);
        EXPECT_EQ(Text(bundle.GetDisplayName(item.path, false)), item.name);
    }
    EXPECT_EQ(bundle.GetPatchPtr("Tones/001.qvt", 0), nullptr);
    EXPECT_EQ(bundle.GetPatchPtr("Tones/1", 0), nullptr) << "an empty slot";
    EXPECT_EQ(bundle.GetPatchPtr("Tones", 0), nullptr) << "a bank";
    EXPECT_EQ(bundle.GetPatchPtr("Tones/9", 0), nullptr) << "past the bank";
    // A path that names just a bank displays the bank's name, and an unknown bank gives an empty
    // text instead of an error.
    EXPECT_EQ(Text(bundle.GetDisplayName("Amp Setups", false)), "Amp Setups");
    EXPECT_EQ(Text(bundle.GetDisplayName("Nowhere", false)), "");
}

// --- Damaged bundles ---------------------------------------------------------------------

class DamagedBundle : public GeneratedBundle, public testing::WithParamInterface<const char*> {};

TEST_P(DamagedBundle, FailsTheLoadAndLeavesTheBundleAsItWas)
{
    // The good bundle is stored under another name, so copying the damaged one to the default name
    // does not overwrite the file the bundle still refers to.
    ASSERT_EQ(bundle.Load(Copy("bundle.qvb", "good.qvb")), kQvOK);
    const u32 banks = bundle.GetNumBanks();
    const std::string comment = Text(bundle.QueryMetaData(kQvMetaTagComment));
    // Without at least one bank, a bundle cleared by the failed load would pass the count check
    // below.
    ASSERT_GT(banks, 0u);
    EXPECT_EQ(bundle.Load(Copy(GetParam())), kQvDocErrBadFile);
    EXPECT_EQ(bundle.GetNumBanks(), banks);
    EXPECT_EQ(Text(bundle.QueryMetaData(kQvMetaTagComment)), comment);
    EXPECT_EQ(Text(bundle.GetPathName()), Text(PathOf("good.qvb"))) << "the path stays";
}

// The name generator drops the 6 characters of "fault_" and the 4 of ".qvb":
// "fault_size_past_end.qvb" has 23 characters, and the 13 kept are "size_past_end".
INSTANTIATE_TEST_SUITE_P(Fixtures, DamagedBundle,
                         testing::Values("fault_size_past_end.qvb", "fault_bank_past_parent.qvb",
                                         "fault_bank_past_parent_in_file.qvb", "fault_slot_form_past_parent.qvb",
                                         "fault_form_size_below_4.qvb"),
                         [](const auto& info) { return std::string(info.param).substr(6, std::string(info.param).size() - 10); });

TEST_F(GeneratedBundle, ToneThatCannotBeReadLeavesItsSlotEmptyHanded)
{
    // The load succeeds although one tone is damaged, because a tone's contents are read only when
    // it is asked for. The failure stays with that slot, and a later slot still opens.
    ASSERT_EQ(bundle.Load(Copy("fault_short_pinf.qvb")), kQvOK);
    EXPECT_EQ(bundle.GetPatchPtr(0, 0, 0), nullptr);
    EXPECT_EQ(bundle.GetPatchPtr(0, 0, 0), nullptr) << "every call tries again";
    ASSERT_NE(bundle.GetPatchPtr(0, 2, 0), nullptr);
    EXPECT_EQ(Text(bundle.GetPatchPtr(0, 2, 0)->GetPatchName()), "Third");
}

}  // namespace
