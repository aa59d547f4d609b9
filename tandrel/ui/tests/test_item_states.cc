// How the updates list judges an entry for a device: installed version,
// state, whether it is listed, its column texts and icon, and the
// description of a selected row, over one table of devices and entries.
#include "QvTndrItemState.h"
#include "QvVersion.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

using SOFTWARE = QvTndrReleaseDB::SOFTWARE;
using Facts = QvTndrDeviceFacts;
namespace S = QvTndrItemState;

// Turns a version text into the packed u32 that entries and device facts carry, so the tables can
// state versions as the user sees them and still compare numbers.
u32 V(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version.GetVersion();
}

// An entry of type with releases of these versions, newest first; release
// ids count from 100, or 0 for all when noId.
SOFTWARE Entry(const char* name, u32 type, std::initializer_list<const char*> versions, bool noId = false)
{
    SOFTWARE entry;
    entry.name = name;
    entry.type = type;
    u32 id = 100;
    for (const char* version : versions) {
        QvTndrReleaseDB::RELEASE release;
        // The counter moves only when ids are wanted: two versions get 100 and 101, while noId
        // leaves 0 on each release, the case that must end in kNoReleaseId with "-" as the newest
        // text.
        release.id = noId ? 0 : id++;
        release.version = V(version);
        // The notes name their own version, so the description test can tell from the text which
        // release they came from.
        release.notes = "Notes of ";
        release.notes += version;
        // Nothing sorts the list here, so the caller's order decides which release sits at index
        // 0.
        entry.releases.Append(release);
    }
    return entry;
}

// Both firmware versions default to 1.00, so a row passes them only where they matter; the USB
// firmware row over USB gives 1.50 as the fifth argument. The driver and edition fields keep their
// defaults until WithDriver or WithEdition sets them.
Facts Device(u32 id, u32 attributes, bool connected, const char* firmware = "1.00", const char* usbFirmware = "1.00")
{
    Facts facts;
    facts.deviceId = id;
    facts.attributes = attributes;
    facts.connected = connected;
    facts.firmwareVersion = V(firmware);
    facts.usbFirmwareVersion = V(usbFirmware);
    return facts;
}

// The entry and device go into Decide; the other fields are what must come out. listed is its
// return value, state the status it leaves in the entry, and attention the flag that IconOf hands
// back beside the icon.
struct Row {
    const char* name;
    SOFTWARE entry;
    Facts device;
    bool listed;
    u32 state;
    const char* installed;
    const char* newest;
    u32 icon;
    bool attention;
};

// Works on a copy and returns it, so it can wrap Device inside a table row. The version is signed
// because a driver may report -1, which must read as "Unknown"; the row for an absent driver skips
// this helper and expects "No".
Facts WithDriver(Facts facts, i32 driver)
{
    facts.hasUSBDevice = true;
    facts.driverVersion = driver;
    return facts;
}

Facts WithEdition(Facts facts, u32 edition)
{
    facts.edition = edition;
    return facts;
}

// Rows combine these bits with |, as in kUSBMIDI | kBoot for a connected device that runs its boot
// code.
constexpr u32 kUSB = Facts::kAttrUSB;
constexpr u32 kMIDI = Facts::kAttrMIDI;
constexpr u32 kUSBMIDI = Facts::kAttrUSBMIDI;
constexpr u32 kBoot = Facts::kAttrBootCode;

TEST(ItemStateTest, EachEntryGetsItsStateTextsAndIconForTheDevice)
{
    // Some rows differ in one fact to fix a boundary. For device 0x300 with 2.60 on offer,
    // firmware 2.00 and 2.50 is not listed, while 1.99 and 2.51 is, so the hidden range includes
    // both ends. Boot code makes the version unknown even though the device facts give 1.10, the
    // newest release. An unknown firmware version asks for attention, an unknown driver version
    // does not.
    const Row rows[] = {
        {"flash equal over USB MIDI", Entry("Flash Memory", 3, {"1.10"}), Device(0x150001, kUSBMIDI, true, "1.10"),
         true, S::kUpToDate, "1.10", "1.10", S::kIconUpToDate, false},
        {"flash older over MIDI", Entry("Flash Memory", 3, {"1.10"}), Device(0x150001, kMIDI, true, "1.00"), true,
         S::kOlder, "1.00", "1.10", S::kIconCaution, true},
        {"flash in boot code", Entry("Flash Memory", 3, {"1.10"}), Device(0x150001, kUSBMIDI | kBoot, true, "1.10"),
         true, S::kVersionUnknown, "Unknown", "1.10", S::kIconCaution, true},
        {"flash not connected", Entry("Flash Memory", 3, {"1.10"}), Device(0x150001, kMIDI, false), true,
         S::kNotOverThisConnection, "-", "1.10", S::kIconOther, false},
        {"flash without release id", Entry("Flash Memory", 3, {"1.10"}, true), Device(0x150001, kMIDI, true), true,
         S::kNoReleaseId, "1.00", "-", S::kIconOther, false},
        {"USB firmware over MIDI only", Entry("USB Firmware", 2, {"2.00"}), Device(0x30002, kMIDI, true), true,
         S::kNotOverThisConnection, "-", "2.00", S::kIconOther, false},
        {"USB firmware over USB", Entry("USB Firmware", 2, {"2.00"}), Device(0x30002, kUSB, true, "1.00", "1.50"), true,
         S::kOlder, "1.50", "2.00", S::kIconCaution, true},
        {"driver absent", Entry("Driver", 1, {"1.2.3"}), Device(0x30002, kUSB, true), true, S::kNotInstalled, "No",
         "1.2.3", S::kIconCaution, true},
        {"driver reporting -1", Entry("Driver", 1, {"1.2.3"}), WithDriver(Device(0x30002, kUSB, true), -1), true,
         S::kVersionUnknown, "Unknown", "1.2.3", S::kIconOther, false},
        {"driver current", Entry("Driver", 1, {"1.2.3"}),
         WithDriver(Device(0x30002, kUSB, true), static_cast<i32>(V("1.2.3"))), true, S::kUpToDate, "1.2.3", "1.2.3",
         S::kIconUpToDate, false},
        {"internal tool", Entry("Tool", 5, {"1.00"}), Device(0x30002, kUSB, true), true, S::kNotInstalled, "No", "1.00",
         S::kIconNotInstalled, false},
        {"data", Entry("Data", 6, {"3.5"}), Device(0x30002, kUSB, true), true, S::kNotInstalled, "No", "3.50",
         S::kIconNotInstalled, false},
        {"application not installed", Entry("No Such Program Here", 4, {"1.0"}), Device(0x30002, kUSB, true), true,
         S::kNotInstalled, "No", "1.00", S::kIconNotInstalled, false},
        {"0x300 at 2.00 not listed", Entry("Flash Memory", 3, {"2.60"}), Device(0x300, kMIDI, true, "2.00"), false,
         S::kOlder, "2.00", "2.60", S::kIconCaution, true},
        {"0x300 at 2.50 not listed", Entry("Flash Memory", 3, {"2.60"}), Device(0x300, kMIDI, true, "2.50"), false,
         S::kOlder, "2.50", "2.60", S::kIconCaution, true},
        {"0x300 at 2.51 listed", Entry("Flash Memory", 3, {"2.60"}), Device(0x300, kMIDI, true, "2.51"), true,
         S::kOlder, "2.51", "2.60", S::kIconCaution, true},
        {"0x300 at 1.99 listed", Entry("Flash Memory", 3, {"2.60"}), Device(0x300, kMIDI, true, "1.99"), true,
         S::kOlder, "1.99", "2.60", S::kIconCaution, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Decide writes the status into the entry and may remove releases from it, so it needs a
        // copy it can change; the table is const.
        SOFTWARE entry = row.entry;
        ASSERT_TRUE(S::IsListable(entry));
        // Decide must run before the checks below, because they read the status it stores. A row
        // that is not listed still gets its state, texts and icon, as the 0x300 rows show with
        // kOlder.
        EXPECT_EQ(S::Decide(entry, row.device), row.listed);
        EXPECT_EQ(entry.status, row.state);
        EXPECT_STREQ(S::InstalledText(entry), row.installed);
        EXPECT_STREQ(S::NewestText(entry), row.newest);
        // Starts as the opposite of the expected value, so an IconOf that never sets the flag
        // fails the check.
        bool attention = !row.attention;
        EXPECT_EQ(S::IconOf(entry, attention), row.icon);
        EXPECT_EQ(attention, row.attention);
    }
}

// The special editions of the modelling guitar keep only the releases from
// 2.21.1 on; other editions keep all.
TEST(ItemStateTest, TheLyrantEditionsSixAndSevenKeepReleasesFrom2211)
{
    // Edition 5 is the control case: it keeps all four releases, while 6 and 7 keep only 2.30 and
    // 2.21.1. The device has 2.21, older than 2.30 in either case, so the status is kOlder for all
    // three.
    for (const u32 edition : {5u, 6u, 7u}) {
        SCOPED_TRACE(edition);
        SOFTWARE entry = Entry("Flash Memory", 3, {"2.30", "2.21.1", "2.21", "2.10"});
        EXPECT_TRUE(S::Decide(entry, WithEdition(Device(0x70005, kUSBMIDI, true, "2.21"), edition)));
        EXPECT_EQ(entry.releases.GetCount(), edition == 5 ? 4u : 2u);
        EXPECT_EQ(entry.status, S::kOlder);
    }
    // The filter leaves this entry without releases, so it is not listed, although 2.10 is newer
    // than the device's 2.00.
    SOFTWARE old = Entry("Flash Memory", 3, {"2.10"});
    EXPECT_FALSE(S::Decide(old, WithEdition(Device(0x70005, kUSBMIDI, true, "2.00"), 6)));
}

// Each entry breaks one rule only: the first has a valid type but no release, the others have a
// release but a type outside 1 to 6.
TEST(ItemStateTest, EntriesOfOtherTypesOrWithoutReleasesAreNotListable)
{
    EXPECT_FALSE(S::IsListable(Entry("Nothing", 3, {})));
    EXPECT_FALSE(S::IsListable(Entry("Other", 7, {"1.00"})));
    EXPECT_FALSE(S::IsListable(Entry("Other", 0, {"1.00"})));
}

TEST(ItemStateTest, VersionTextsFollowTheEntryType)
{
    // Quorvel Edit and firmware show the build; other programs, tools and
    // data do not; drivers show three digits.
    const struct {
        const char* name;
        u32 type;
        const char* version;
        const char* text;
    } rows[] = {
        {"Quorvel Edit", 4, "2.10.3", "2.10.3"}, {"Other Program", 4, "2.10.3", "2.10"},
        {"Flash Memory", 3, "2.10.3", "2.10.3"}, {"USB Firmware", 2, "1.05b", "1.05b"},
        {"Tool", 5, "2.10.3", "2.10"},           {"Driver", 1, "1.2.3", "1.2.3"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Decide is not called first, so the newest text must come from the name, type and release
        // without a status.
        EXPECT_STREQ(S::NewestText(Entry(row.name, row.type, {row.version})), row.text);
    }
}

// state is passed straight to DescriptionOf, and category says whether the row stands for a group
// or a single item. action goes into the release, where 3 selects the web page text.
struct TextRow {
    const char* name;
    u32 type;
    u32 state;
    bool category;
    u32 action;
    std::string text;
};

TEST(ItemStateTest, TheDescriptionFollowsStateTypeAndRowKind)
{
    // Matches what Entry writes for version 1.10, after a blank line. Item rows that can be
    // updated or are up to date end with it, group rows do not; the tool row shows nothing else,
    // so its text begins with the two line breaks.
    const std::string notes = "\n\nNotes of 1.10";
    const std::string willUpdate = "Clicking the 'Update Selection' button will update this selected item.";
    const TextRow rows[] = {
        {"up to date row", 3, 0, false, 0, "This item is up to date." + notes},
        {"up to date category", 3, 0, true, 0, "All items in this group are up to date."},
        {"older firmware row", 3, 1, false, 0, willUpdate + notes},
        {"older firmware category", 3, 1, true, 0,
         "There are items in this group that are out of date. Clicking the 'Update Selection' button will update "
         "any items that are out of date."},
        {"application row", 4, 2, false, 0, willUpdate + notes},
        {"application link row", 4, 2, false, 3,
         "Clicking the 'Update Selection' button will bring you to a web page containing a download link for this "
         "update." +
             notes},
        {"application category", 4, 5, true, 0,
         "There are items in this group that are out of date. Select the item you wish to update and click the "
         "'Update Selection' button."},
        {"tool row", 5, 2, false, 0, notes},
        {"tool category", 5, 2, true, 0, ""},
        {"unknown row", 3, 3, false, 0, "This item is installed, but its version could not be determined."},
        {"unknown category", 3, 3, true, 0, ""},
        {"USB firmware over MIDI", 2, 4, false, 0,
         "This item can only be upgraded using a USB connection.  If you are currently connected using MIDI cables, "
         "please connect the USB cable and click the 'Change Device...' button, or restart Quorvel Tandrel."},
        {"flash not connected", 3, 4, false, 0,
         "To update this item, you must be connected to the device using a USB connection (if available) or "
         "standard MIDI cables.\n\nIf you are using USB, make sure you have upgraded to the latest USB firmware "
         "before attempting this update, and that no other Quorvel applications are accessing the device."},
        {"driver not over this connection", 1, 4, false, 0, ""},
        {"category not over this connection", 3, 4, true, 0, ""},
    };
    for (const TextRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The version must stay 1.10 to match the expected notes. The entry's own status is left
        // alone, since the state under test is an argument.
        SOFTWARE entry = Entry("Item", row.type, {"1.10"});
        // Entry leaves action unset, so it is written into the first release, the only one here.
        entry.releases.Get(0)->action = row.action;
        EXPECT_EQ(std::string(S::DescriptionOf(&entry, row.state, row.category)), row.text);
    }
    // Without an entry the result must be an empty string and not a null pointer, which
    // EXPECT_STREQ would tell apart.
    EXPECT_STREQ(S::DescriptionOf(nullptr, 1, false), "");
}

}  // namespace
