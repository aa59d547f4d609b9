// The decisions of update from a file and rollback without a display: the
// file dialog's filter by device id and software type through the engine
// table's engines built without transports, the flash rows the flash flow
// would refuse, the KELzr refusal, and the releases a rollback offers with
// their menu texts.
#include "IQvTndrEngineMaker.h"
#include "QvHWUpdateEngine.h"
#include "QvTndrFileRules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace Rules = QvTndrFileRules;

// Checks the rules of QvTndrFileRules by handing them plain values and comparing the text, flag or
// index list they return with literals. The filter cases go through FilterOf, which has the maker
// build a filter engine for a device id and software type, then passes that engine's description
// and extension to FilterText. The rollback cases build their release entry in memory with Entry.
// The tests share no changing state, so their order does not matter.
constexpr const char* kAllFiles = "All Files (*.*)|*.*||";

// A maker of nothing but the engine table's filter engines.
class FilterOnlyMaker : public IQvTndrEngineMaker {
public:
    // Both factories give null, so an engine that reaches FilterOf comes from the inherited
    // MakeFilterEngine, which this class leaves as it is.
    std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32, const QvTndrEngineSite*) override { return nullptr; }
    std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool, u16, const QvTndrEngineSite*) override
    {
        return nullptr;
    }
};

// The filter text the dialog would get, or nothing without an engine.
std::optional<std::string> FilterOf(u32 deviceID, u32 type)
{
    FilterOnlyMaker maker;
    std::unique_ptr<QvHWUpdateEngine> engine = maker.MakeFilterEngine(deviceID, type);
    // Kept apart from an engine that names no files: 0x30000 ends here with nothing, while 0x80009
    // has an engine and ends with the all files text.
    if (engine == nullptr)
        return std::nullopt;
    QvStringEx description;
    QvStringEx extension;
    engine->GetFileFilter(description, extension);
    return std::string(static_cast<const char*>(Rules::FilterText(description, extension)));
}

TEST(FileRulesTest, TheFilterTextNamesTheEnginesFilesThenAllFiles)
{
    // The extension is used twice, in the label and in the pattern: "vaf" gives "(*.vaf)" and then
    // "*.vaf".
    EXPECT_EQ(std::string(Rules::FilterText("GS70 Flash Files", "vaf")),
              "GS70 Flash Files (*.vaf)|*.vaf|All Files (*.*)|*.*||");
    // One empty half is enough to drop the engine's own pair and leave only all files.
    EXPECT_EQ(std::string(Rules::FilterText("", "vaf")), kAllFiles);
    EXPECT_EQ(std::string(Rules::FilterText("GS70 Flash Files", "")), kAllFiles);
}

TEST(FileRulesTest, TheEngineOfTheDeviceAndTypeGivesTheFilter)
{
    struct Row {
        const char* name;
        u32 deviceID;
        u32 type;
        std::optional<std::string> filter;
    } rows[] = {
        {"a GS70's flash files", 0x150001, 3, "GS70 Flash Files (*.vaf)|*.vaf|All Files (*.*)|*.*||"},
        {"0x140000's USB row takes the USB engine's", 0x140000, 2,
         "KEL Sorn300/400 USB Firmware Files (*.usb)|*.usb|All Files (*.*)|*.*||"},
        {"0x140000's flash row takes the MIDI engine's", 0x140000, 3,
         "Sorn300/400 Flash Files (*.kzf)|*.kzf|All Files (*.*)|*.*||"},
        // The SI engine names its files only for a device it has detected.
        {"an engine without a description gives all files", 0x80009, 3, kAllFiles},
        {"0x30000 has no engine", 0x30000, 3, std::nullopt},
        {"0x70003 has no flash engine", 0x70003, 3, std::nullopt},
        {"0x70003 has no USB engine", 0x70003, 2, std::nullopt},
        {"a GS70 has no USB engine", 0x150001, 2, std::nullopt},
        {"a driver row has none", 0x150001, 1, std::nullopt},
        {"an application row has none", 0x150001, 4, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Two optionals are equal only when both are empty or both hold the same text, so a
        // missing engine cannot pass for the all files filter.
        EXPECT_EQ(FilterOf(row.deviceID, row.type), row.filter);
    }
}

TEST(FileRulesTest, FlashRowsTheFlashFlowRefusesAreKnownBeforeTheDialog)
{
    for (const u32 id : {0x30001u, 0x30004u, 0x700001u})
        EXPECT_TRUE(Rules::FlashFlowRefuses(id)) << std::hex << id;
    // No engine at all (no dialog either), or one the flash flow has.
    for (const u32 id : {0x30000u, 0x70003u, 0x150001u, 0x30002u, 0x70000u, 0x80009u})
        EXPECT_FALSE(Rules::FlashFlowRefuses(id)) << std::hex << id;
}

TEST(FileRulesTest, AKELzrAt102OverTheMakersUSBPortTakesNoFlashFile)
{
    // These facts meet every condition of the refusal. Each copy below changes a single one, so a
    // failure points at the condition that was lost.
    QvTndrDeviceFacts kelzr;
    kelzr.deviceId = 0x30002;
    kelzr.firmwareVersion = 0x01020000;
    kelzr.onMakersUSBPort = true;
    EXPECT_TRUE(Rules::RefusesFileOverUSB(3, kelzr));
    EXPECT_FALSE(Rules::RefusesFileOverUSB(2, kelzr));
    QvTndrDeviceFacts midi = kelzr;
    midi.onMakersUSBPort = false;
    EXPECT_FALSE(Rules::RefusesFileOverUSB(3, midi));
    QvTndrDeviceFacts newer = kelzr;
    // 1.03 is already accepted, so the refusal ends between 1.02 and this version.
    newer.firmwareVersion = 0x01030000;
    EXPECT_FALSE(Rules::RefusesFileOverUSB(3, newer));
    QvTndrDeviceFacts other = kelzr;
    other.deviceId = 0x30005;
    EXPECT_FALSE(Rules::RefusesFileOverUSB(3, other));
}

// The releases keep the order of the vector, so the indices RollbackCandidates returns can be read
// against a row's versions.
QvTndrReleaseDB::SOFTWARE Entry(u32 type, std::vector<u32> versions, u32 installed)
{
    QvTndrReleaseDB::SOFTWARE entry;
    entry.type = type;
    entry.installedVersion = installed;
    for (const u32 version : versions) {
        QvTndrReleaseDB::RELEASE release;
        release.version = version;
        entry.releases.Append(release);
    }
    return entry;
}

TEST(FileRulesTest, ARollbackOffersTheInstalledReleaseAndOlderOnes)
{
    // The candidates are positions, not versions: with 1.07 installed, 1.10 at 0 is newer, while
    // 1.05 at 1 and 1.00 at 2 are older, which gives 1 and 2.
    struct Row {
        const char* name;
        std::vector<u32> versions;
        u32 installed;
        std::vector<u32> candidates;
    } rows[] = {
        {"the installed release and every older one", {0x01100000, 0x01050000, 0x01000000}, 0x01100000, {0, 1, 2}},
        {"never a newer one", {0x01100000, 0x01050000, 0x01000000}, 0x01050000, {1, 2}},
        {"between releases", {0x01100000, 0x01050000, 0x01000000}, 0x01070000, {1, 2}},
        {"an unknown installed version offers nothing", {0x01100000, 0x01000000}, 0, {}},
        {"only releases of version 0 for an unknown one", {0x01000000, 0}, 0, {1}},
        // Unsigned: a high major is no negative number.
        {"versions above 0x7FFFFFFF compare unsigned", {0x90000000, 0x80000000, 0x01000000}, 0x80000000, {1, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A signed comparison would give only {1} in the last row: 0x80000000 would be the lowest
        // number of all, and 0x01000000 at index 2 would count as newer.
        EXPECT_EQ(Rules::RollbackCandidates(Entry(3, row.versions, row.installed)), row.candidates);
    }
}

TEST(FileRulesTest, FirmwareVersionsShowInFormZeroOthersInFormFour)
{
    // The bytes are major, minor, a third number and a letter, with the first two read as hex
    // digits: 0x02110064 is 2, 11, 0 and 'd'. Types 2 and 3 leave out a zero third number even
    // before a letter, giving "2.11d". Type 1 keeps it there, giving "2.11.0d", while type 4 still
    // shortens 0x01000000 to "1.00".
    struct Row {
        u32 version;
        u32 type;
        const char* text;
    } rows[] = {
        {0x01100000, 3, "1.10"},   {0x01050000, 2, "1.05"},  {0x01000000, 4, "1.00"},    {0x01100500, 3, "1.10.5"},
        {0x01100500, 4, "1.10.5"}, {0x02110064, 3, "2.11d"}, {0x02110064, 1, "2.11.0d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(std::string(Rules::RollbackItemText(row.version, row.type)), row.text);
    }
}

}  // namespace
