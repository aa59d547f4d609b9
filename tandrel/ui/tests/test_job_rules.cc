// The main window's job decisions without a display: the rows the Update
// command keeps and their order, the intermediate flash release, download or
// dispatch, the download percent, the stage texts, and jobs that keep their
// own copies of the release database's entries.
#include "QvTndrJob.h"
#include "QvTndrJobRules.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Positions = std::vector<size_t>;

// The results are positions in the input, not states: {1, 0, 4, 2, 3} loses positions 1 and 2 and
// gives {0, 3, 4}. State 4 is always dropped in these rows. State 0 survives only in the last
// place, so {0, 4} gives nothing: the 0 goes because a row follows it, even though that row goes
// too.
TEST(JobRulesTest, TheUpdateCommandKeepsRowsThatNeedWork)
{
    struct Row {
        const char* name;
        std::vector<u32> states;
        Positions kept;
    } rows[] = {
        {"a category drops up-to-date and unreachable rows", {1, 0, 4, 2, 3}, {0, 3, 4}},
        {"a single up-to-date row is reinstalled", {0}, {0}},
        {"a category of up-to-date rows keeps its last", {0, 0, 0}, {2}},
        {"an up-to-date row before the last usable one goes", {0, 4}, {}},
        {"unreachable rows alone leave nothing", {4, 4}, {}},
        {"an unknown version or a missing release id stays", {3, 5}, {0, 1}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QvTndrJobRules::KeptCandidates(row.states), row.kept);
    }
}

// The result again holds positions. In {4, 3, 1, 2, 3} the type 1 entry is at 2 and the type 2
// entry at 3; the two of type 3 keep their order as 1 and 4, and type 4 comes last from 0.
TEST(JobRulesTest, JobsRunDriversFirstThenFirmwareThenApplications)
{
    // Application, flash, driver, USB, flash: whatever the list order.
    EXPECT_EQ(QvTndrJobRules::OrderByType({4, 3, 1, 2, 3}), (Positions{2, 3, 1, 4, 0}));
    EXPECT_EQ(QvTndrJobRules::OrderByType({}), Positions{});
}

// Versions are given packed, 0x01100000 being 1.10, and are kept in the order passed. The id is
// the upper half of the version, here 0x0110, so a release can be recognised by either.
QvTndrReleaseDB::SOFTWARE Entry(u32 type, std::vector<u32> versions)
{
    QvTndrReleaseDB::SOFTWARE entry;
    entry.name = "Flash Memory";
    entry.type = type;
    for (const u32 version : versions) {
        QvTndrReleaseDB::RELEASE release;
        release.id = version >> 16;
        release.version = version;
        entry.releases.Append(release);
    }
    return entry;
}

// The expected number is an index into the entry's releases, or -1 for none. Of 1.10, 1.05 and
// 1.03 the answer is 1, the 1.05 release: the first in the list that is not past 1.05. A release
// of 1.01 does not qualify, being below the device's own 1.02.
TEST(JobRulesTest, A102DeviceOnItsUSBPortTakesTheIntermediateReleaseFirst)
{
    QvTndrDeviceFacts usb;
    usb.deviceId = 0x30002;
    usb.firmwareVersion = 0x01020000;
    usb.onMakersUSBPort = true;
    // The three variants below are copies of this accepted device with one fact changed, so each
    // -1 they produce has a single cause. Change a fact here and all of them change with it.
    QvTndrDeviceFacts midi = usb;
    midi.onMakersUSBPort = false;
    QvTndrDeviceFacts at103 = usb;
    at103.firmwareVersion = 0x01030000;
    QvTndrDeviceFacts other = usb;
    other.deviceId = 0x30003;
    struct Row {
        const char* name;
        QvTndrReleaseDB::SOFTWARE entry;
        QvTndrDeviceFacts device;
        i32 release;
    } rows[] = {
        {"1.10, 1.05, 1.03 take 1.05", Entry(3, {0x01100000, 0x01050000, 0x01030000}), usb, 1},
        {"1.10, 1.04, 1.03 take 1.04", Entry(3, {0x01100000, 0x01040000, 0x01030000}), usb, 1},
        {"1.10 and 1.01 have none", Entry(3, {0x01100000, 0x01010000}), usb, -1},
        {"a plain MIDI port", Entry(3, {0x01100000, 0x01050000}), midi, -1},
        {"firmware other than 1.02", Entry(3, {0x01100000, 0x01050000}), at103, -1},
        {"another device", Entry(3, {0x01100000, 0x01050000}), other, -1},
        {"newest not past 1.05", Entry(3, {0x01050000, 0x01030000}), usb, -1},
        {"USB firmware", Entry(2, {0x01100000, 0x01050000}), usb, -1},
        {"no releases", Entry(3, {}), usb, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(QvTndrJobRules::IntermediateRelease(row.entry, row.device), row.release);
    }
}

// Action 3 stops the download for types 1 and 4 but not for type 3. The server firmware attribute
// matters for type 2 only, where it turns a download into a dispatch; types 4 and 3 still download
// with it. Types 5 and 6 do not download.
TEST(JobRulesTest, DownloadOrDispatchFollowsTypeActionAndDevice)
{
    QvTndrDeviceFacts plain;
    QvTndrDeviceFacts fromServer;
    fromServer.attributes = QvTndrDeviceFacts::kAttrUSBFirmwareFromServer;
    struct Row {
        u32 type;
        u32 action;
        bool serverFirmware;
        bool download;
    } rows[] = {
        {1, 1, false, true}, {1, 2, false, true}, {1, 3, false, false}, {1, 0, false, true},
        {4, 1, true, true},  {4, 3, true, false}, {2, 0, false, true},  {2, 0, true, false},
        {3, 0, true, true},  {3, 3, false, true}, {5, 1, false, false}, {6, 0, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "type " << row.type << " action " << row.action << " 0x40 "
                                        << row.serverFirmware);
        EXPECT_EQ(QvTndrJobRules::DownloadsFirst(row.type, row.action, row.serverFirmware ? fromServer : plain),
                  row.download);
    }
}

TEST(JobRulesTest, ACompleteDownloadIsExactlyOneHundredPercent)
{
    // A total of zero must not be divided by; with nothing received either, the bar stays at 0.
    EXPECT_EQ(QvTndrJobRules::DownloadPercent(0, 0), 0);
    // Single precision made 99 of these.
    EXPECT_EQ(QvTndrJobRules::DownloadPercent(16777217, 16777217), 100);
    EXPECT_EQ(QvTndrJobRules::DownloadPercent(5 * 1024 * 1024, 5 * 1024 * 1024), 100);
    // One byte short is about 99.99998 percent and must be cut to 99, not rounded, so that 100
    // means the last byte has arrived.
    EXPECT_EQ(QvTndrJobRules::DownloadPercent(5 * 1024 * 1024 - 1, 5 * 1024 * 1024), 99);
    // Multiplying before dividing in unsigned long would wrap around here and give 0 instead of
    // 100.
    EXPECT_EQ(QvTndrJobRules::DownloadPercent(~0UL, ~0UL), 100);
    EXPECT_EQ(QvTndrJobRules::DownloadPercent(1, 3), 33);
}

TEST(JobRulesTest, ABodyOfUnknownLengthPulsesAndEndsWithItsConnection)
{
    // No Content-Length: the bar cannot say how far, and a failure after the
    // last byte is the file's, not the transfer's.
    EXPECT_EQ(QvTndrJobRules::DownloadPercent(5, 0), -1);
    struct Case {
        unsigned long done, total;
        bool reachedEnd;
    };
    // With a known total the end is reached when done equals it: 9 of 10 is not enough. With total
    // 0 a single received byte is enough, but 0 of 0 is not, since nothing has come yet.
    for (const Case& c : std::vector<Case>{
             {0, 0, false}, {5, 0, true}, {0, 10, false}, {9, 10, false}, {10, 10, true}, {~0UL, ~0UL, true}})
        EXPECT_EQ(QvTndrJobRules::DownloadReachedEnd(c.done, c.total), c.reachedEnd) << c.done << "/" << c.total;
}

// Numbers without a text, such as 12, 20 and -1, must give an empty string and not a null pointer.
// Stages 2 and 6 share one text.
TEST(JobRulesTest, EveryStageHasItsText)
{
    const std::vector<std::pair<i32, const char*>> texts = {
        {0, "Done."},
        {1, "Error."},
        {2, "Writing..."},
        {3, "Initializing..."},
        {4, "Connecting to Quorvel Server..."},
        {5, "Requesting Firmware..."},
        {6, "Writing..."},
        {7, "Reinitializing device...please wait"},
        {8, "Writing Model Defaults..."},
        {9, "Writing Factory Presets..."},
        {10, "Writing User Presets..."},
        {11, "Reading Existing Patches..."},
        {12, ""},
        {16, "Saving patches..."},
        {17, "Loading patches..."},
        {18, "Writing FPGA..."},
        {19, "Writing CPLD..."},
        {20, ""},
        {-1, ""},
    };
    for (const auto& [stage, text] : texts) {
        SCOPED_TRACE(stage);
        EXPECT_STREQ(QvTndrJobRules::StageText(stage), text);
    }
}

// A re-scan rebuilds the release database's lists while jobs wait: the jobs
// keep their names and releases.
TEST(JobRecordTest, AJobOutlivesTheEntryItWasMadeFrom)
{
    // Held by a pointer so that the test can destroy the entry while the job still exists.
    auto entry = std::make_unique<QvTndrReleaseDB::SOFTWARE>(Entry(3, {0x01100000}));
    // This refers into the entry's own list and dangles after the reset below, so the checks
    // compare with literals and do not read it.
    QvTndrReleaseDB::RELEASE& release = *entry->releases.Get(0);
    release.action = 2;
    release.quitMode = 1;
    release.fileName = "flash-1.10.syx";
    // Both pointers lead into the entry, so the job has to copy the software and the release,
    // strings included, while it is constructed.
    JOB job(JOB::kRelease, entry.get(), &release);
    entry.reset();
    // Stops the test before the checks below would go through a null pointer.
    ASSERT_TRUE(job.Software && job.Release);
    EXPECT_STREQ(job.Software->name, "Flash Memory");
    EXPECT_EQ(job.Software->type, 3u);
    // Entry made this id from the version: 0x01100000 shifted right by 16 bits.
    EXPECT_EQ(job.Release->id, 0x0110u);
    EXPECT_EQ(job.Release->version, 0x01100000u);
    EXPECT_EQ(job.Release->action, 2u);
    EXPECT_EQ(job.Release->quitMode, 1u);
    EXPECT_STREQ(job.Release->fileName, "flash-1.10.syx");
}

// The value after usid= becomes a single "*" up to the next & or the end of the address, so not
// even its length shows. Addresses without that field, and the empty one, come back unchanged.
TEST(JobRecordTest, TheAddressShownHidesTheUserId)
{
    struct Row {
        const char* address;
        const char* shown;
    } rows[] = {
        {"https://w/dispatch/tandrel.html?appid=1&usid=27182818284&page=download",
         "https://w/dispatch/tandrel.html?appid=1&usid=*&page=download"},
        {"https://w/d.html?usid=secret", "https://w/d.html?usid=*"},
        {"https://w/d.html?appid=1&page=download", "https://w/d.html?appid=1&page=download"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.address);
        EXPECT_STREQ(QvTndrReleaseDB::HideUserId(row.address), row.shown);
    }
}

}  // namespace
