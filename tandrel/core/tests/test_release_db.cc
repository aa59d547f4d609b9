/*
 * Loads XML release lists from fixture files into a release database and checks what it makes of
 * them for a given device and operating system. LoadXML reads a list and BuildLists names the
 * device; the software list is filled once both have happened, in either order, and the helpers
 * reduce it to plain ids so that order is compared along with content. Init sets the database's
 * own system and can be called again to test another one. The known hardware ids are shared by the
 * whole process rather than held by the database, so the fixture clears them before and after each
 * of its tests. Other tests call the fix-up walk, the version filter and the element search
 * directly, without a loaded database.
 */
#include "QvFile.h"
#include "QvKnownHardware.h"
#include "QvPinnedTimeZone.h"
#include "QvSystemUtils.h"
#include "QvTempFolder.h"
#include "QvTndrReleaseDB.h"
#include "QvXMLFactory.h"
#include "QvXMLParser.h"
#include "QvXMLTree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr u32 kNone = QvTndrReleaseDB::kNoDevice;
constexpr const char kWebHost[] = "www.quorvel.invalid";

QvStringEx Fixture(const char* name)
{
    return QvStringEx(QV_RELEASES_DIR "/") + name;
}

// Keeps the list's own order, so a comparison with the result also checks the sorting by version.
std::vector<u32> ReleaseIds(QvTndrReleaseDB::SOFTWARE& software)
{
    std::vector<u32> ids;
    for (u32 i = 0; i < software.releases.GetCount(); ++i)
        ids.push_back(software.releases.Get(i)->id);
    return ids;
}

std::vector<u32> Ids(QvArray<u32>& array)
{
    std::vector<u32> ids;
    for (u32 i = 0; i < array.GetCount(); ++i)
        ids.push_back(*array.Get(i));
    return ids;
}

// Reads the process-wide list through its index functions, in the order in which the ids were
// added.
std::vector<u32> KnownHardware()
{
    std::vector<u32> ids;
    for (u32 i = 0; i < GetKnownHardwareIDCount(); ++i)
        ids.push_back(GetKnownHardwareID(i));
    return ids;
}

// A database on this build's platform code (own OS id 24, "macOS Mojave"),
// with dates read in a zone that has summer time.
class ReleaseDBTest : public testing::Test {
protected:
    void SetUp() override
    {
        ClearKnownHardwareIDs();
        ASSERT_EQ(db.Init(kWebHost), kQvOK);
    }
    void TearDown() override { ClearKnownHardwareIDs(); }

    // The ids of the single title's releases, as listed.
    std::vector<u32> OnlyTitleReleases()
    {
        if (db.GetSoftwareCount() == 0)
            return {};
        // An EXPECT, because a fatal assertion cannot be used in a function that returns a value.
        // The empty case has already returned, so GetSoftware(0) exists here.
        EXPECT_EQ(db.GetSoftwareCount(), 1u);
        return ReleaseIds(*db.GetSoftware(0));
    }

    // Declared before the database, so the zone is pinned before the database is built and stays
    // pinned until it is destroyed. The expected dates below depend on it.
    QvPinnedTimeZone zone{QvPinnedTimeZone::kCentralEurope};
    QvTndrReleaseDB db;
};

// --- Fix-up ----------------------------------------------------------------------------------

// Every computed attribute of a tree after the fix-up walk, in document order.
void CollectComputed(QvXMLObject* element, std::vector<std::string>& out)
{
    // Takes a child's attributes before going down into it, which gives document order. The
    // element passed in is not examined itself, so attributes of the root would not show up.
    for (u32 i = 0; i < element->GetNumChildren(); ++i) {
        QvXMLObject* child = element->GetChild(i);
        for (int a = 0; a < child->GetNumAttributes(); ++a) {
            const QvStringEx key = child->GetAttributeKeyByIndex(a);
            if (key.Left(4) == "int_")
                out.push_back(std::string(child->GetType()) + " " + std::string(key) + "=" +
                              std::string(child->GetAttribute(key)));
        }
        CollectComputed(child, out);
    }
}

TEST_F(ReleaseDBTest, FixUpAddsEachComputedAttributeAsEightHexDigits)
{
    QvFile file(Fixture("fixup.xml"));
    ASSERT_EQ(file.Open(true, 0, false, false), kQvOK);
    QvXMLFactoryFull factory;
    QvXMLObject* parsed = nullptr;
    ASSERT_GE(QvXMLParser::ParseStream(&file, &factory, parsed, true, true), 0);
    const std::unique_ptr<QvXMLObject> root(parsed);

    // The walk changes the tree in place: the callback writes its results as additional
    // attributes, which are then collected from the same tree.
    WalkXMLTree(root.get(), QvTndrReleaseDB::FixElemCallback, nullptr);

    std::vector<std::string> computed;
    CollectComputed(root.get(), computed);
    // Versions pack the major number into the top byte and the next two digits into four bits
    // each, so 2.01 gives 0x0201 in the upper half. Dates are local times turned into UTC seconds:
    // 0x5E1E47F0 is 1579042800, 23:00 UTC on 14 January 2020, which is midnight of the 15th in a
    // zone one hour ahead. Text that cannot be read gives 0 rather than no attribute.
    EXPECT_THAT(computed, ElementsAre("softwaredef int_type=0x00000003",   // "Flash", replacing 9
                                      "version int_version=0x02010000",    // 2.01
                                      "release_date int_date=0x5EFC5EA0",  // 10:00 UTC in summer time
                                      "os int_name=0x0000000B",            // "MAC OS X"
                                      "os int_name=0x00000000",            // "Linux"
                                      "version int_version=0x00000000",    // "nonsense"
                                      "release_date int_date=0x5E1EBF78",  // 07:30 UTC in winter
                                      "release_date int_date=0x5E1E47F0",  // no time: midnight
                                      "release_date int_date=0x00000000",  // no day
                                      "release_date int_date=0x00000000",  // month 13
                                      "release_date int_date=0x00000000",  // past 32 bits
                                      "release_date int_date=0x00000000",  // no number
                                      "softwaredef int_type=0x00000000",   // "firmware"
                                      "hw_os int_name=0x00000018"));       // "macOS Mojave"
}

// --- Device and OS match ---------------------------------------------------------------------

struct DeviceCase {
    const char* what;
    u32 device;
    // A second id whose releases are listed along with the device's own; kNone stands for no such
    // id.
    u32 extra;
    std::vector<u32> releases;  // highest version first
};

void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << c.what;
}

class ReleaseDeviceMatchTest : public ReleaseDBTest, public testing::WithParamInterface<DeviceCase> {};

// Ids are compared as eight-digit text without regard to letter case, which explains the rows.
// Releases 1 and 6 restrict no hardware and so appear in each row. An absent id still has the text
// 0xFFFFFFFF and so brings in release 3; for 0x70005 with the extra id 0x700001 neither is absent,
// so 3 drops out and 4 comes in.
TEST_P(ReleaseDeviceMatchTest, ListsTheReleasesForTheDevice)
{
    ASSERT_GE(db.LoadXML(Fixture("devices.xml")), 0);
    db.BuildLists(GetParam().device, GetParam().extra);
    EXPECT_EQ(OnlyTitleReleases(), GetParam().releases) << GetParam().what;
}

// Release 1 has an empty hardware list, 6 none; 2 names 0x190001 with six
// digits, 7 with six digits beside 0x0003000a; 3 names 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Devices, ReleaseDeviceMatchTest,
                         testing::Values(DeviceCase{"no extra id: 0xFFFFFFFF matches", 0x30002, kNone, {6, 3, 1}},
                                         DeviceCase{"letter case of the id text", 0x3000A, kNone, {7, 6, 3, 1}},
                                         DeviceCase{"short id never matches", 0x190001, kNone, {6, 5, 3, 1}},
                                         DeviceCase{"0x190015 lists as 0x190001", 0x190015, kNone, {6, 5, 3, 1}},
                                         DeviceCase{"extra id adds its releases", 0x70005, 0x700001, {6, 4, 1}},
                                         DeviceCase{
                                             "no device: its text 0xFFFFFFFF matches", kNone, 0x700001, {6, 4, 3, 1}}));

// Only 0x190015 is replaced here; its neighbour 0x190014 is kept as given. No list is loaded, so
// the device is remembered even when there is nothing to build.
TEST_F(ReleaseDBTest, BuildListsKeepsTheSharedWirelessUnitUnderOneId)
{
    db.BuildLists(0x190015, kNone);
    EXPECT_EQ(db.GetCurrentDeviceId(), 0x190001u);
    db.BuildLists(0x190014, kNone);
    EXPECT_EQ(db.GetCurrentDeviceId(), 0x190014u);
}

TEST_F(ReleaseDBTest, ReleaseHardwareIdsAreReadAsNumbers)
{
    ASSERT_GE(db.LoadXML(Fixture("devices.xml")), 0);
    db.BuildLists(0x3000A, kNone);
    ASSERT_EQ(OnlyTitleReleases().front(), 7u);
    // Matching goes by text but the stored ids are numbers: the six-digit 0x190001 that never
    // matches a device is still read with its full value.
    EXPECT_THAT(Ids(db.GetSoftware(0)->releases.Get(0)->hardwareIds), ElementsAre(0x190001u, 0x3000Au));
}

struct OSCase {
    int platformCode;
    std::vector<u32> releases;
};

void PrintTo(const OSCase& c, std::ostream* os)
{
    *os << "platform code " << c.platformCode;
}

class ReleaseOSMatchTest : public ReleaseDBTest, public testing::WithParamInterface<OSCase> {};

// Release 1 lists "Mac OS X" alone, 2 with "Mac OS Lion", 3 "macOS Mojave", 4
// Mojave twice, 5 has no OS list, 6 "Windows 7", 7 an empty one.
TEST_P(ReleaseOSMatchTest, ListsTheReleasesForTheSystem)
{
    // SetUp has already called Init for this build's own system; this second call replaces that
    // system before the list is loaded and built.
    ASSERT_EQ(db.Init(kWebHost, GetParam().platformCode), kQvOK);
    ASSERT_GE(db.LoadXML(Fixture("os.xml")), 0);
    db.BuildLists(0x30002, kNone);
    EXPECT_EQ(OnlyTitleReleases(), GetParam().releases) << "platform code " << GetParam().platformCode;
}

// Unlike a missing or empty hardware list, a missing or empty OS list matches none of these
// systems: releases 5 and 7 are in no row. Release 4 names Mojave twice and is still listed once.
// "Mac OS X" by itself covers each Mac row, but beside a more specific name it does not: release 2
// is listed for Lion and not for codes 31 or 17.
INSTANTIATE_TEST_SUITE_P(OwnSystems, ReleaseOSMatchTest,
                         testing::Values(OSCase{QvSystemUtils::kOSVersionCode, {4, 3, 1}},  // Mojave
                                         OSCase{23, {2, 1}},                                // Lion
                                         OSCase{31, {1}},                                   // newer than Mojave
                                         OSCase{17, {1}},                                   // older than Jaguar
                                         OSCase{13, {6}},                                   // Windows 7
                                         OSCase{12, {}}));                                  // Windows Vista

TEST_F(ReleaseDBTest, OwnOSIdFollowsThePlatformCode)
{
    EXPECT_EQ(db.GetOwnOSId(), 24u) << "this build counts as macOS Mojave";
    // Codes 16, 17 and 31 share id 18, which is not the id 11 that the name "Mac OS X" gets in a
    // list. The match test above shows that 17 and 31 are still offered the release naming "Mac OS
    // X" alone.
    const std::pair<int, u32> cases[] = {{6, 1},   {9, 4},   {11, 4},  {15, 8}, {16, 18},
                                         {17, 18}, {18, 12}, {30, 24}, {31, 18}};
    for (const auto& [code, osId] : cases) {
        ASSERT_EQ(db.Init(kWebHost, code), kQvOK);
        EXPECT_EQ(db.GetOwnOSId(), osId) << "platform code " << code;
    }
}

// --- Software list ---------------------------------------------------------------------------

TEST_F(ReleaseDBTest, SoftwareListHoldsTitlesWithReleasesByType)
{
    // The device comes first here, so the load itself has to build the software list for the
    // device already set.
    db.BuildLists(0x80005, kNone);
    ASSERT_GE(db.LoadXML(Fixture("software.xml")), 0);

    ASSERT_EQ(db.GetSoftwareCount(), 3u);
    std::vector<std::string> titles;
    for (u32 i = 0; i < db.GetSoftwareCount(); ++i)
        titles.push_back(std::string(db.GetSoftware(i)->name));
    EXPECT_THAT(titles, ElementsAre("Driver", "Application", "Tool"));

    QvTndrReleaseDB::SOFTWARE& driver = *db.GetSoftware(0);
    EXPECT_EQ(driver.type, 1u);
    EXPECT_EQ(driver.installedVersion, 0u);
    EXPECT_EQ(driver.status, 3u);
    // Highest version first, so index 2 below is release 10, the oldest one, and index 0 is
    // release 12.
    EXPECT_THAT(ReleaseIds(driver), ElementsAre(12u, 11u, 10u));

    struct Expected {
        u32 action;
        u32 quitMode;
    };
    // One row for each release in listed order: 12, 11, 10. Letter case counts in the quit mode:
    // "true" gives 1 but "True" gives 0.
    const Expected modes[] = {{3, 2}, {1, 1}, {2, 0}};  // "link"/"prompt", "autorun"/"true", "SaveAs"/"True"
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(driver.releases.Get(i)->action, modes[i].action) << i;
        EXPECT_EQ(driver.releases.Get(i)->quitMode, modes[i].quitMode) << i;
    }
    QvTndrReleaseDB::RELEASE& first = *driver.releases.Get(2);
    // Version 1.10: major 1 in the top byte, then the digits 1 and 0 in four bits each.
    EXPECT_EQ(first.version, 0x01100000u);
    EXPECT_EQ(first.date, 1556661600u);  // 2019-05-01 00:00 summer time
    EXPECT_EQ(std::string(first.notes), "First driver");
    EXPECT_EQ(std::string(first.fileName), "driver-1.10.pkg");
    EXPECT_EQ(std::string(first.buildText), "b110");
    EXPECT_THAT(Ids(first.hardwareIds), ElementsAre(0x80005u, 0x80006u));

    // This release leaves its optional fields out: they read as 0 or empty and the release is
    // still listed. Its empty hardware list also shows that it was not tied to the device asked
    // for.
    QvTndrReleaseDB::RELEASE& newest = *driver.releases.Get(0);
    EXPECT_EQ(newest.date, 0u);
    EXPECT_TRUE(newest.notes.IsEmpty());
    EXPECT_TRUE(newest.fileName.IsEmpty());
    EXPECT_EQ(newest.hardwareIds.GetCount(), 0u);
    EXPECT_EQ(std::string(db.GetEULAText()), "Agreement of the full list.");
    // Highest version first: the largest id, then ids read as 0.
    EXPECT_THAT(ReleaseIds(*db.GetSoftware(2)), ElementsAre(0xFFFFFFFFu, 0u, 0u, 0u, 0u))
        << "4294967295, 4294967296, -1, 12ab, abc";
}

// The opposite order to the test before: the loaded list is kept but yields no titles until
// BuildLists names a device.
TEST_F(ReleaseDBTest, SoftwareListWaitsForADevice)
{
    ASSERT_GE(db.LoadXML(Fixture("software.xml")), 0);
    EXPECT_EQ(db.GetSoftwareCount(), 0u);
    db.BuildLists(0x80005, kNone);
    EXPECT_EQ(db.GetSoftwareCount(), 3u);
}

TEST_F(ReleaseDBTest, ListWithoutTitlesOrAgreementLoadsEmpty)
{
    db.BuildLists(0x80005, kNone);
    ASSERT_GE(db.LoadXML(Fixture("software.xml")), 0);
    ASSERT_FALSE(db.GetEULAText().IsEmpty());

    // A good load replaces the previous list as a whole, so titles and agreement text that the new
    // file lacks must disappear instead of lingering from the old one.
    EXPECT_GE(db.LoadXML(Fixture("no-software.xml")), 0);
    EXPECT_EQ(db.GetSoftwareCount(), 0u);
    EXPECT_TRUE(db.GetEULAText().IsEmpty());
}

// --- Failed loads ------------------------------------------------------------------------------

struct FailureCase {
    const char* what;
    QvResult result;
    QvStringEx path;
};

// A file of elements nested one deeper than the XML tree takes.
QvStringEx WriteTooDeepList(const QvTempFolder& folder)
{
    std::string text = "<tandrel>";
    // The root element counts as a level as well, so kMaxDepth nested elements inside it make a
    // depth of kMaxDepth + 1, the smallest that is refused.
    for (u32 i = 0; i < QvXMLParser::kMaxDepth; ++i)
        text += "<a>";
    for (u32 i = 0; i < QvXMLParser::kMaxDepth; ++i)
        text += "</a>";
    text += "</tandrel>";
    const std::string path = folder / "deep.xml";
    std::FILE* file = std::fopen(path.c_str(), "w");
    // Not fatal, since the function has to return a path. If the file could not be made, the load
    // then reports it as not found instead of malformed, and the caller's check fails too.
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    return path.c_str();
}

TEST_F(ReleaseDBTest, FailedLoadsKeepThePreviousList)
{
    // Must outlive the loads below, because the file that is nested too deep is written into it.
    const QvTempFolder folder;
    const FailureCase cases[] = {
        {"wrong root", kQvErrXMLNotWellFormed, Fixture("wrong-root.xml")},
        {"malformed", kQvErrXMLNotWellFormed, Fixture("malformed.xml")},
        {"too deep", kQvErrXMLNotWellFormed, WriteTooDeepList(folder)},
        {"missing", kQvFileErrNotFound, Fixture("missing.xml")},
    };
    db.BuildLists(0x80005, kNone);
    ASSERT_GE(db.LoadXML(Fixture("software.xml")), 0);

    // The list is not loaded again between the cases, so each failure must leave it whole for the
    // next. Titles and agreement text are both checked, as a load that failed halfway could have
    // replaced just one of them.
    for (const FailureCase& c : cases) {
        EXPECT_EQ(db.LoadXML(c.path), c.result) << c.what;
        ASSERT_EQ(db.GetSoftwareCount(), 3u) << c.what;
        EXPECT_EQ(std::string(db.GetSoftware(0)->name), "Driver") << c.what;
        EXPECT_EQ(std::string(db.GetEULAText()), "Agreement of the full list.") << c.what;
    }
    // The kept list still builds.
    db.BuildLists(0x80006, kNone);
    // Four titles where the earlier device had three: the lists are built anew for another device,
    // which needs the kept XML content and not just the software list already made from it.
    EXPECT_EQ(db.GetSoftwareCount(), 4u);
}

// --- Known hardware ----------------------------------------------------------------------------

std::vector<u32> SupportedIds()
{
    struct Family {
        u32 family;
        std::vector<u32> models;
    };
    // Both ends are included, so range(0x00, 0x1D) gives 30 models.
    auto range = [](u32 first, u32 last) {
        std::vector<u32> models;
        for (u32 m = first; m <= last; ++m)
            models.push_back(m);
        return models;
    };
    // Both generations of wireless units, the second's link unit last.
    const std::vector<u32> wireless = range(0x00, 0x1D);
    const Family families[] = {
        {0x00, {0x100, 0x200, 0x300, 0x400, 0x500, 0x600}},
        {0x03, range(0x01, 0x0B)},
        {0x07, {0x00, 0x01, 0x02, 0x04, 0x05, 0x06}},
        {0x08, range(0x00, 0x0E)},
        {0x0C, range(0x00, 0x02)},
        {0x0E, {0x01, 0x02}},
        {0x11, {0x01, 0x02}},
        {0x12, range(0x00, 0x08)},
        {0x14, range(0x00, 0x06)},
        {0x15, range(0x00, 0x04)},
        {0x17, {0x06, 0x07}},
        {0x19, wireless},
        {0x70, {0x01}},
    };
    std::vector<u32> ids;
    for (const Family& f : families) {
        // The family goes into the upper 16 bits and the model into the lower ones: family 0x19
        // with model 0x1D gives 0x19001D. Family 0 leaves just the model, such as 0x100.
        for (const u32 model : f.models)
            ids.push_back(f.family << 16 | model);
    }
    return ids;
}

TEST_F(ReleaseDBTest, KnownHardwareTakesOnlySupportedIdsOnce)
{
    const std::vector<u32> supported = SupportedIds();
    // Guards the expected table itself, so that a slip in it is not mistaken for a fault in the
    // supported list; the index checks below also rely on 99.
    ASSERT_EQ(supported.size(), 99u);
    EXPECT_THAT(GetSupportedHardwareIDs(), ElementsAreArray(supported));

    // Ids beside the table, among them the one past the wireless units.
    for (const u32 id : {0x0u, 0x30000u, 0x70003u, 0x19001Eu, 0x700000u, 0xFFFFFFFFu})
        AddKnownHardwareID(id);
    EXPECT_THAT(KnownHardware(), IsEmpty());

    // Adding in reverse shows that the list keeps the order of arrival instead of the table's
    // order, and adding each id twice shows that a repeat is ignored.
    for (auto it = supported.rbegin(); it != supported.rend(); ++it) {
        AddKnownHardwareID(*it);
        AddKnownHardwareID(*it);
    }
    EXPECT_THAT(KnownHardware(), ElementsAreArray(supported.rbegin(), supported.rend()));
    EXPECT_TRUE(IsKnownHardwareID(0x700001));
    EXPECT_TRUE(IsKnownHardwareID(0x190016));
    EXPECT_TRUE(IsKnownHardwareID(0x19001D));
    EXPECT_FALSE(IsKnownHardwareID(0x19001E));
    // The valid indexes are 0 to 98, so 99 is the first one past the end. Such an index is
    // answered with 0xFFFFFFFF, which is not a supported id.
    EXPECT_EQ(GetKnownHardwareID(99), 0xFFFFFFFFu);
    EXPECT_EQ(GetKnownHardwareID(0xFFFFFFFF), 0xFFFFFFFFu);

    ClearKnownHardwareIDs();
    EXPECT_EQ(GetKnownHardwareIDCount(), 0u);
}

TEST_F(ReleaseDBTest, HardwareListTakesTheListedHardwareForThisSystem)
{
    db.BuildHardwareList();  // no list: nothing changes
    EXPECT_THAT(KnownHardware(), IsEmpty());

    ASSERT_GE(db.LoadXML(Fixture("hardware.xml")), 0);
    EXPECT_THAT(KnownHardware(), IsEmpty()) << "loading leaves the list to the caller";
    db.BuildHardwareList();
    EXPECT_THAT(KnownHardware(), ElementsAre(0x80005u, 0x190001u, 0x30002u));

    ASSERT_GE(db.LoadXML(Fixture("no-software.xml")), 0);
    db.BuildHardwareList();
    // The hardware list is made afresh: 0x80005 and 0x190001 from the previous list are gone and
    // 0x30002 is not added twice.
    EXPECT_THAT(KnownHardware(), ElementsAre(0x30002u));
}

// --- Thinning and dated releases ---------------------------------------------------------------

TEST(ReleaseThinning, KeepReleasesSinceKeepsNewerOnesInOrder)
{
    struct Case {
        u32 since;
        std::vector<u32> kept;
    };
    const Case cases[] = {
        {0, {4, 1, 3, 2}},    {0x02150000, {4, 1, 3}},  // one equal version stays
        {0x02150001, {4, 1}}, {0x80000000, {4}},        // compared unsigned
        {0xFFFFFFFF, {}},
    };
    // Highest version first with the ids out of order, so a result sorted by id would be noticed.
    // With since at 0x80000000 only release 4 is as high; compared as signed numbers that limit
    // would be the lowest value there is, and all four would stay.
    const std::pair<u32, u32> releases[] = {{4, 0x90000000}, {1, 0x03000000}, {3, 0x02150000}, {2, 0x02000000}};
    for (const Case& c : cases) {
        QvTndrReleaseDB::SOFTWARE software;
        for (const auto& [id, version] : releases) {
            QvTndrReleaseDB::RELEASE release;
            release.id = id;
            release.version = version;
            software.releases.Append(release);
        }
        // Filters the list in place. For 0x02150001, release 3 at 0x02150000 is one too low and
        // goes, and so does release 2, leaving 4 and 1.
        software.KeepReleasesSince(c.since);
        EXPECT_EQ(ReleaseIds(software), c.kept) << std::hex << c.since;
    }
}

TEST_F(ReleaseDBTest, ReleasesSinceADateAreReportedOnceEach)
{
    EXPECT_EQ(db.GetMostRecentReleaseDate(), 0u);
    QvArray<u32> releaseIds(8, 8);
    QvArray<u32> hardwareIds(8, 8);
    // Old contents in both arrays show that the call empties them first, even when no list is
    // loaded. The cases below reuse the same arrays and rely on this.
    releaseIds.Append(99);
    hardwareIds.Append(99);
    db.GetReleasesSince(0, releaseIds, hardwareIds);
    EXPECT_THAT(Ids(releaseIds), IsEmpty()) << "no list";
    EXPECT_THAT(Ids(hardwareIds), IsEmpty());

    ASSERT_GE(db.LoadXML(Fixture("since.xml")), 0);
    // 23:00 UTC on 31 December 2019, since local time is one hour ahead in winter. BuildLists is
    // never called in this test: these dates come from the loaded list without a device.
    EXPECT_EQ(db.GetMostRecentReleaseDate(), 1577833200u);  // 2020-01-01 00:00 local

    struct Case {
        u32 since;
        std::vector<u32> releases;
        std::vector<u32> hardware;
    };
    // A release without an id cannot be reported itself, but its hardware still is: from
    // 1550000000 on there is no release id and yet 0x30003 remains. The last case uses the newest
    // date itself, which is no longer after the limit.
    const Case cases[] = {
        {0, {1, 2}, {0x30001, 0x30002, 0x30003, 0x30004}},
        {1300000000, {2}, {0x30002, 0x30003, 0x30004}},  // 2011
        {1550000000, {}, {0x30003}},                     // 2019: only the release without id
        {1577833200, {}, {}},                            // strictly after
    };
    for (const Case& c : cases) {
        db.GetReleasesSince(c.since, releaseIds, hardwareIds);
        EXPECT_EQ(Ids(releaseIds), c.releases) << c.since;
        EXPECT_EQ(Ids(hardwareIds), c.hardware) << c.since;
    }
}

// --- Collecting children -----------------------------------------------------------------------

TEST(ReleaseElements, GetAllElementsMatchesNameWithCaseAndValueWithout)
{
    const char text[] = R"(<l><os name="Mac OS X"/><OS name="Mac OS X"/><os name="MAC OS X"/><os/><os name="x"/></l>)";
    QvXMLFactoryFull factory;
    QvXMLObject* parsed = nullptr;
    // The size leaves out the array's closing null character, which is not part of the XML.
    ASSERT_GE(QvXMLParser::ParseMemory(text, sizeof text - 1, &factory, parsed, true, true), 0);
    const std::unique_ptr<QvXMLObject> list(parsed);

    QvArray<QvXMLObject*> found(8, 8);
    // Children 0 and 2 match, as the case of the value is ignored. Child 1 has the same value but
    // is named "OS", and element names are compared with case.
    QvTndrReleaseDB::GetAllElements(list.get(), "os", "name", "mac os x", found, false);
    ASSERT_EQ(found.GetCount(), 2u);
    EXPECT_EQ(*found.Get(0), list->GetChild(0));
    EXPECT_EQ(*found.Get(1), list->GetChild(2));

    // The last argument keeps what the array already holds, so the one new match is added behind
    // the two earlier ones. With false, as in the other calls, the array is emptied first.
    QvTndrReleaseDB::GetAllElements(list.get(), "os", "name", "", found, true);  // the one without a name
    ASSERT_EQ(found.GetCount(), 3u);
    EXPECT_EQ(*found.Get(2), list->GetChild(3));

    // Without an attribute name, each "os" child matches whatever its attributes: children 0, 2, 3
    // and 4. The "OS" element still stays out.
    QvTndrReleaseDB::GetAllElements(list.get(), "os", "", "", found, false);
    EXPECT_EQ(found.GetCount(), 4u);
    // A null parent has no matches, but the array is emptied all the same, so the four earlier
    // pointers do not remain.
    QvTndrReleaseDB::GetAllElements(nullptr, "os", "", "", found, false);
    EXPECT_EQ(found.GetCount(), 0u);
}

}  // namespace
