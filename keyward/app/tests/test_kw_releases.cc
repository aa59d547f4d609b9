// The release list reader on files: the cached, built-in and missing lists,
// broken lists, the operating-system match, the supported models, the
// software list, the dispatch addresses and the cache's replacement.
#include "KwEventLog.h"
#include "QvClockScale.h"
#include "QvScopedFaults.h"
#include "QvSecretsMemory.h"
#include "QvTempFolder.h"
#include "QvTndrCore.h"
#include "QvTndrDevice.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

std::string Data(const char* name)
{
    return std::string(QV_KW_TEST_DATA_DIR) + "/" + name;
}

// The ids come from QvTndrDevice's static functions, not from a core, so they can outlast a
// terminated core. Table order is kept, and the expectations compare whole vectors, so a reordered
// list fails as well as a wrong one.
std::vector<u32> Supported()
{
    std::vector<u32> ids;
    for (u32 i = 0; i < QvTndrDevice::GetSupportedDeviceCount(); ++i)
        ids.push_back(QvTndrDevice::GetSupportedDevice(i));
    return ids;
}

class KwReleases : public QvClockScaleTest {
protected:
    // A core without network whose built-in list is builtin.
    void Start(const std::string& builtin)
    {
        // The factory returns null, so anything that needs the server has no network to use. On a
        // second Start the new core is built before the assignment destroys the old one; the tests
        // therefore terminate the old one through TearDown first.
        core = std::make_unique<QvTndrCore>(std::make_shared<qvsecrets::MemoryStore>(), [] { return nullptr; });
        QvTC_OPTIONS options;
        options.callback = &KwEventLog::Record;
        options.context = &log;
        options.httpHost = "www.quorvel.invalid";
        // Callers may pass a temporary as builtin, which makes this pointer good until Start
        // returns and no longer. Init has to run inside this method for that reason.
        options.defaultListPath = builtin.c_str();
        // The third argument is the application id, which the dispatch addresses print in decimal:
        // 0x7D010007 is 2097217543. Changing it here means changing the number expected in
        // DispatchAddressesSortAndEscapeTheirKeys.
        ASSERT_EQ(core->Init("Keyward", 0x01000000, 0x7D010007, options), kQvOK);
    }
    void TearDown() override
    {
        // The pointer is null when a test stops before Start. The core is terminated but not
        // released, because the next Start replaces it, and the framework runs this method once
        // more after the test body.
        if (core)
            static_cast<void>(core->Terminate());
    }
    std::string CachePath() const { return home.Home() + "/xdg-data/Quorvel/TandrelCore/default.cfg"; }
    void PutCache(const char* fixture)
    {
        // copy_file creates no directories, so the cache's folder has to exist first. Overwriting
        // matters in the first test, where a padded cache is still in place when the broken one is
        // put there.
        std::filesystem::create_directories(std::filesystem::path(CachePath()).parent_path());
        std::filesystem::copy_file(Data(fixture), CachePath(), std::filesystem::copy_options::overwrite_existing);
    }
    static std::string ReadAll(const std::string& path)
    {
        // A file that cannot be opened gives an empty string instead of an error.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Members are destroyed in reverse order: core goes first, while the log it holds as callback
    // context and the home folder with its files still exist. Keep core last.
    QvTempHome home{QvTempHome::Xdg::kSet};
    KwEventLog log;
    std::unique_ptr<QvTndrCore> core;
};

TEST_F(KwReleases, InitTakesTheCacheElseTheBuiltInElseNothing)
{
    // The two fixtures share no id, so the supported ids tell which list was taken: 0x140002
    // stands for the cache, 0x80004 and 0x30005 for the built-in list.
    PutCache("releases_other.cfg");
    Start(Data("releases_basic.cfg"));
    EXPECT_EQ(Supported(), (std::vector<u32>{0x140002}));
    TearDown();

    std::filesystem::remove(CachePath());
    Start(Data("releases_basic.cfg"));
    EXPECT_EQ(Supported(), (std::vector<u32>{0x80004, 0x30005}));
    TearDown();

    // A good list past the bound is refused unread: the built-in one stands in.
    std::string padded = ReadAll(Data("releases_other.cfg"));
    // The spaces go in before the closing tag, so the list stays well-formed and its size is the
    // one thing wrong with it. The padding alone equals the bound, and the original text pushes
    // the file past it.
    padded.insert(padded.rfind("</tandrel>"), std::string(QvTndrReleaseDB::kLargestListBytes, ' '));
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before Start reads it.
    std::ofstream(CachePath()) << padded;
    Start(Data("releases_basic.cfg"));
    EXPECT_EQ(Supported(), (std::vector<u32>{0x80004, 0x30005}));
    TearDown();

    PutCache("releases_broken.cfg");
    // The ids of the previous start are still in the static table, and a start that finds no
    // usable list would leave them there. Clearing them lets the emptiness below show that nothing
    // was loaded.
    QvTndrDevice::ClearSupportedDevices();
    Start(Data("no_such_list.cfg"));
    EXPECT_FALSE(core->GetReleaseDB().HasList());
    EXPECT_TRUE(Supported().empty());
}

TEST_F(KwReleases, BrokenListOrWrongRootKeepsThePrevious)
{
    Start(Data("releases_basic.cfg"));
    for (const char* bad : {"releases_broken.cfg", "releases_wrong_root.cfg", "no_such_list.cfg"}) {
        // A failed load must change neither the device table nor the software list. Both are
        // checked after each bad file, so damage done by one of them is pinned to its name.
        EXPECT_TRUE(QvFailed(core->GetReleaseDB().LoadXML(Data(bad).c_str()))) << bad;
        EXPECT_EQ(Supported(), (std::vector<u32>{0x80004, 0x30005})) << bad;
        EXPECT_EQ(core->GetReleaseDB().GetSoftware().size(), 2u) << bad;
    }
    EXPECT_EQ(core->GetReleaseDB().LoadXML(Data("releases_wrong_root.cfg").c_str()), kQvReleaseErrBadRoot);
    // The log has been recording since Init, so this covers the successful built-in load as well
    // as the failed ones: neither kind raises the loaded event.
    EXPECT_TRUE(log.OfType(kQvTC_EventReleasesLoaded).empty());
}

TEST_F(KwReleases, OperatingSystemMatchOfHardwareDefinitions)
{
    Start("");
    // The whole table below is written for this id. Asserting it first stops the test here if the
    // system is read differently, instead of failing single rows for no visible reason.
    ASSERT_EQ(core->GetReleaseDB().GetOSID(), 24u);  // macOS Mojave, as the system code 30 reads
    const struct {
        const char* osList;
        bool matches;
    } cases[] = {
        {"<hw_os name=\"Mac OS X\"/>", true},                                 // a lone generic list
        {"<hw_os name=\"Mac OS X\"/><hw_os name=\"Mac OS Tiger\"/>", false},  // generic with another release
        {"<hw_os name=\"Mac OS X\"/><hw_os name=\"macOS Mojave\"/>", true},   // generic with this release
        {"<hw_os name=\"macOS Mojave\"/>", true},                             // this release alone
        {"<hw_os name=\"Mac OS Tiger\"/>", false},                            // another release alone
        {"<hw_os name=\"Mac OS X\"/><hw_os name=\"Windows 10\"/>", true},     // one Mac entry: still lone
        {"<hw_os name=\"Windows 10\"/>", false},
        {"", false},  // an empty list matches nothing
    };
    QvTempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder / "list.cfg";
        // midi_id is read as hexadecimal without a prefix, so "80007" becomes 0x80007. The file is
        // rewritten on each pass, and each load replaces the result of the one before.
        std::ofstream(path) << "<tandrel><hardwaredef_list><hardwaredef midi_id=\"80007\"><hw_os_list>" << c.osList
                            << "</hw_os_list></hardwaredef></hardwaredef_list></tandrel>";
        ASSERT_EQ(core->GetReleaseDB().LoadXML(path.c_str()), kQvOK);
        // Without a counting definition the list holds the default model.
        EXPECT_EQ(Supported(), (std::vector<u32>{c.matches ? 0x80007u : 0x30002u})) << c.osList;
    }
}

TEST_F(KwReleases, ReleaseDatesInEveryForm)
{
    Start("");
    const struct {
        const char* text;
        // Midnight of 2018-11-01 is 1541030400, and ten hours add 36000, which gives 1541066400.
        // The month 13 row lands on 2019-01-01: 1546300800 + 36000 = 1546336800.
        u32 seconds;  // local time, UTC here; 0 for a date that does not read
    } cases[] = {
        {"2018-11-01 10:00:00", 1541066400u},
        {"  2018-11-01 10:00:00\n", 1541066400u},  // trimmed first
        {"2018-11-01 10:00:00 CET", 1541066400u},  // the rest is not read
        {"2018-11-1 10:0:0", 1541066400u},         // one-digit fields
        {"2018-11-01  10:00:00", 1541066400u},     // more space between
        {"2018-11-0110:00:00", 1541066400u},       // none
        {"2018-13-01 10:00:00", 1546336800u},      // month 13 is the next January
        {"2018-11-01T10:00:00", 0u},
        {"2018-11-01", 0u},
        {"+2018-11-01 10:00:00", 0u},  // the sign takes a digit's place
        {"1969-12-31 23:59:59", 0u},   // before 1970
        {"", 0u},
    };
    QvTempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder / "list.cfg";
        // The system list names the running system, so the release passes the filter and the date
        // is the one thing that varies. An unreadable date does not drop the release: it stays in
        // the list with date 0.
        std::ofstream(path) << "<tandrel><softwaredef_list><softwaredef name=\"s\" type=\"app\"><release_list>"
                            << "<release id=\"1\"><release_date>" << c.text << "</release_date>"
                            << "<os_list><os name=\"macOS Mojave\"/></os_list></release>"
                            << "</release_list></softwaredef></softwaredef_list></tandrel>";
        ASSERT_EQ(core->GetReleaseDB().LoadXML(path.c_str()), kQvOK);
        const std::vector<QvTndrReleaseDB::SOFTWARE> software = core->GetReleaseDB().GetSoftware();
        ASSERT_EQ(software.size(), 1u) << c.text;
        ASSERT_EQ(software[0].releases.size(), 1u) << c.text;
        EXPECT_EQ(software[0].releases[0].date, c.seconds) << c.text;
    }
}

TEST_F(KwReleases, ReleasesCountByTheirFirstListsOfEachKind)
{
    Start("");
    const char* const mojave = "<os_list><os name=\"macOS Mojave\"/></os_list>";
    const struct {
        // These elements are placed inside the release, between its two filename elements.
        std::string children;
        bool counts;
        // The expected ids stand in document order. Entries with no id or with id 0 are skipped,
        // so "80004", other, "0", "c0001" leaves 0x80004 and 0xC0001. Skipped ids do not block a
        // release, but a list whose children include no hardware element does.
        std::vector<u32> hardware;
    } cases[] = {
        {mojave, true, {}},  // no hardware list
        {std::string("<hardware_list/>") + mojave, true, {}},
        {std::string("<hardware_list><other/></hardware_list>") + mojave, false, {}},
        {std::string("<hardware_list><hardware/></hardware_list>") + mojave, true, {}},  // no id: none kept
        {std::string("<hardware_list><hardware midi_id=\"80004\"/><other/><hardware midi_id=\"0\"/>"
                     "<hardware midi_id=\"c0001\"/></hardware_list>") +
             mojave,
         true,
         {0x80004, 0xC0001}},
        {std::string("<hardware_list><other/></hardware_list><hardware_list><hardware midi_id=\"80004\"/>"
                     "</hardware_list>") +
             mojave,
         false,
         {}},
        {std::string("<hardware_list><hardware midi_id=\"80004\"/></hardware_list><hardware_list>"
                     "<hardware midi_id=\"80005\"/></hardware_list>") +
             mojave,
         true,
         {0x80004}},
        {"", false, {}},  // no operating-system list
        {std::string("<os_list><os name=\"Windows 10\"/></os_list>") + mojave, false, {}},
        {std::string(mojave) + "<os_list><os name=\"Windows 10\"/></os_list>", true, {}},
    };
    QvTempFolder folder;
    for (const auto& c : cases) {
        const std::string path = folder / "list.cfg";
        // The second filename comes after the lists and must not replace the first: repeated
        // elements follow the same rule as repeated lists.
        std::ofstream(path) << "<tandrel><softwaredef_list><softwaredef name=\"s\" type=\"app\"><release_list>"
                            << "<release id=\"1\"><filename>first</filename>" << c.children
                            << "<filename>second</filename></release>"
                            << "</release_list></softwaredef></softwaredef_list></tandrel>";
        ASSERT_EQ(core->GetReleaseDB().LoadXML(path.c_str()), kQvOK);
        const std::vector<QvTndrReleaseDB::SOFTWARE> software = core->GetReleaseDB().GetSoftware();
        ASSERT_EQ(software.size(), c.counts ? 1u : 0u) << c.children;
        // A software whose one release is filtered out disappears with it, so there is no
        // software[0] to look at.
        if (!c.counts)
            continue;
        ASSERT_EQ(software[0].releases.size(), 1u) << c.children;
        EXPECT_EQ(software[0].releases[0].hardware, c.hardware) << c.children;
        EXPECT_STREQ(software[0].releases[0].filename, "first") << c.children;
    }
}

TEST_F(KwReleases, SoftwareListIsFilteredAndSorted)
{
    Start(Data("releases_basic.cfg"));
    const std::vector<QvTndrReleaseDB::SOFTWARE> software = core->GetReleaseDB().GetSoftware();
    ASSERT_EQ(software.size(), 2u);
    EXPECT_STREQ(software[0].name, "Driver");
    EXPECT_EQ(software[0].type, 1u);
    ASSERT_EQ(software[0].releases.size(), 1u);
    EXPECT_EQ(software[0].releases[0].id, 22u);
    EXPECT_STREQ(software[1].name, "Tone Editor");
    EXPECT_EQ(software[1].type, 5u);
    ASSERT_EQ(software[1].releases.size(), 2u);
    // These references point into the local vector, which must not change while they are in use.
    // Releases run from the newest version to the oldest, so 12 stands before 11.
    const QvTndrReleaseDB::RELEASE& newer = software[1].releases[0];
    const QvTndrReleaseDB::RELEASE& older = software[1].releases[1];
    EXPECT_EQ(newer.id, 12u);  // no hardware list: let through
    EXPECT_EQ(newer.action, 1u);
    EXPECT_EQ(newer.appQuit, 2u);
    // This is 2019-01-02 03:04:05: 1546300800 for the start of the year, 86400 for one day and
    // 11045 for the time.
    EXPECT_EQ(newer.date, 1546398245u);
    EXPECT_TRUE(newer.hardware.empty());
    EXPECT_EQ(older.id, 11u);
    EXPECT_EQ(older.action, 3u);
    EXPECT_EQ(older.appQuit, 1u);
    EXPECT_EQ(older.date, 1541066400u);  // 2018-11-01 10:00:00 in local time (UTC here)
    EXPECT_EQ(older.hardware, (std::vector<u32>{0x80004}));
    EXPECT_STREQ(older.filename, "editor-1.2.dmg");
    EXPECT_STREQ(older.buildString, "b12");
    EXPECT_STREQ(older.notes, "Older");
    // The order of the two versions is what counts here, not how a version is packed into its
    // number.
    EXPECT_GT(newer.version, older.version);
}

TEST_F(KwReleases, QueriesOfTheSoftwareList)
{
    Start(Data("releases_basic.cfg"));
    QvTndrReleaseDB& db = core->GetReleaseDB();
    EXPECT_EQ(db.GetMostRecentReleaseDate(), 1546398245u);
    std::vector<u32> releases, devices;
    // The bound is exactly the date of release 11, which is left out: a release has to be later
    // than the given time, not equal to it.
    EXPECT_EQ(db.GetReleasesSince(1541066400, releases, devices), 1u);  // only the later one
    EXPECT_EQ(releases, (std::vector<u32>{12}));
    EXPECT_TRUE(devices.empty());
    releases.clear();
    // The same strict comparison leaves out release 22, whose date reads as 0 and is not later
    // than 0. Two of the three releases remain.
    EXPECT_EQ(db.GetReleasesSince(0, releases, devices), 2u);  // release 22 has no date
    EXPECT_EQ(releases, (std::vector<u32>{12, 11}));
    // Release 11 contributes its one device. Release 12 has no hardware list and adds nothing.
    EXPECT_EQ(devices, (std::vector<u32>{0x80004}));
    EXPECT_TRUE(db.ValidateOSID(24, false));
    EXPECT_FALSE(db.ValidateOSID(11, false));
    // The second argument lets 11 in but not 14, so it widens the match without accepting just any
    // id.
    EXPECT_TRUE(db.ValidateOSID(11, true));
    EXPECT_FALSE(db.ValidateOSID(14, true));
}

TEST_F(KwReleases, DispatchAddressesSortAndEscapeTheirKeys)
{
    Start("");
    QvTndrReleaseDB& db = core->GetReleaseDB();
    const std::string page = "https://www.quorvel.invalid/dispatch/tandrel.html?";
    const std::string base = page + "appid=2097217543";
    // Keys come out in alphabetical order, and a device of -1 is left out. In the group the space,
    // "&" and "=" become %20, %26 and %3D, since a bare "&" or "=" would split the value into
    // further parameters.
    EXPECT_EQ(std::string(db.MakeTandrelURL(-1, "defs", 0, 0, "Beta & Co=1")),
              base + "&group=Beta%20%26%20Co%3D1&lang=en_US&page=defs");
    EXPECT_EQ(std::string(db.MakeTandrelURL(-1, "defs", 0, 0, "")), base + "&lang=en_US&page=defs");
    // The page name decides what the two numbers mean. For "download" the first is the release id
    // and the second picks the action, 1 for direct and 0 for browser; the group "x" is dropped.
    EXPECT_EQ(std::string(db.MakeTandrelURL(5, "download", 42, 1, "x")),
              page + "action=direct&appid=2097217543&deviceid=5&page=download&releaseid=42");
    EXPECT_EQ(std::string(db.MakeTandrelURL(-1, "download", 42, 0, nullptr)),
              page + "action=browser&appid=2097217543&page=download&releaseid=42");
    // For "support" the numbers are the product id and the ESN, which is padded with zeros to
    // eight digits: 123 becomes 00000123.
    EXPECT_EQ(std::string(db.MakeTandrelURL(-1, "support", 7, 123, nullptr)),
              base + "&esn=00000123&page=support&productid=7");
    EXPECT_EQ(std::string(db.MakeTandrelURL(-1, "purchase", 9, 0, nullptr)), base + "&page=purchase&pbn=9");
    // The account page uses neither number nor the group, although all three are given.
    EXPECT_EQ(std::string(db.MakeTandrelURL(-1, "account", 9, 9, "g")), base + "&page=account");
}

TEST_F(KwReleases, DownloadWithoutNetworkAnswersAtOnce)
{
    Start("");
    // Starting succeeds even without a network. The failure arrives through the final event, so a
    // caller that checks this result alone would miss it.
    ASSERT_EQ(core->GetReleaseDB().StartUpdate("Beta", 0), kQvOK);
    const std::optional<KwEvent> final = log.WaitFinal(kQvTC_EventReleaseDownload);
    ASSERT_TRUE(final);
    EXPECT_EQ(final->code, kQvReleaseErrNoNetwork);
}

TEST_F(KwReleases, FailedCacheReplacementKeepsTheOldCache)
{
    PutCache("releases_other.cfg");
    Start("");
    const std::string before = ReadAll(CachePath());
    QvTempFolder downloads;
    const std::string fresh = downloads / "fresh.cfg";
    std::filesystem::copy_file(Data("releases_basic.cfg"), fresh);
    {
        // The hook fails a rename onto the cache file and lets others through by returning 0. It
        // lasts until the end of this block, so the second update below meets a working rename.
        QvScopedFaults faults({.beforeRename = [](const char*, const char* to) {
            return std::string(to).ends_with("default.cfg") ? EIO : 0;
        }});
        // The result is kQvOK although the cache could not be replaced: loading the new list is
        // what decides it.
        EXPECT_EQ(core->GetReleaseDB().UpdateFromFile(fresh.c_str(), true), kQvOK);
    }
    EXPECT_EQ(ReadAll(CachePath()), before);
    // The new list is loaded all the same, and nothing is left beside the cache.
    EXPECT_EQ(Supported(), (std::vector<u32>{0x80004, 0x30005}));
    // One event in all: the update raises it, while the load of the cache during Init does not.
    EXPECT_EQ(log.OfType(kQvTC_EventReleasesLoaded).size(), 1u);
    // Counting the folder's entries shows a leftover temporary file: the cache alone makes 1, and
    // a forgotten copy beside it would make 2.
    int files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(CachePath()).parent_path()))
        ++files;
    EXPECT_EQ(files, 1);

    // The downloaded file was taken either way.
    EXPECT_FALSE(std::filesystem::exists(fresh));
    // The first update consumed the file, so it is copied again. Without an overwrite option
    // copy_file throws if the target still exists.
    std::filesystem::copy_file(Data("releases_basic.cfg"), fresh);
    ASSERT_EQ(core->GetReleaseDB().UpdateFromFile(fresh.c_str(), true), kQvOK);
    EXPECT_EQ(ReadAll(CachePath()), ReadAll(Data("releases_basic.cfg")));
}

}  // namespace
