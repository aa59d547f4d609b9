// The release database's dispatch addresses, its newer-updater answer, the
// list named on the command line and the list built into the bundle.
#include "IQvFile.h"
#include "QvFakeReleaseHost.h"
#include "QvFileSystem.h"
#include "QvKnownHardware.h"
#include "QvNetwork.h"
#include "QvTempFolder.h"
#include "QvTndrReleaseDB.h"
#include "QvXMLParser.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Init is given only the host name; the scheme and the page path are added by the database.
constexpr const char kBase[] = "https://www.quorvel.invalid/dispatch/tandrel.html";
constexpr const char kCommon[] = "appid=2097217542&deviceid=";

// The stream is closed when the function returns, so the text is on disk before the caller loads
// the file.
void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Ids come back in the order they are held, and the tests compare whole vectors, so order and
// duplicates matter as well as content.
std::vector<u32> KnownHardware()
{
    std::vector<u32> ids;
    for (u32 i = 0; i < GetKnownHardwareIDCount(); ++i)
        ids.push_back(GetKnownHardwareID(i));
    return ids;
}

// No network is set up here: these tests cover what the database does from its host and from local
// files. The database keeps a pointer to host, so host is declared before it and is destroyed
// after it.
class ReleaseWebTest : public testing::Test {
protected:
    void SetUp() override
    {
        host.cacheFolder = folder.Path() + "/";
        db.SetHost(&host);
        ASSERT_EQ(db.Init("www.quorvel.invalid"), kQvOK);
    }

    QvTempFolder folder;
    QvFakeReleaseHost host;
    QvTndrReleaseDB db;
};

// ---- Addresses ----

struct AddressCase {
    const char* name;
    const char* page;
    // The meaning depends on the page: the release id for download, the product id for support.
    // Other pages leave it out, as the forgot case shows with 9.
    u32 number;
    // The two overloads differ only in the type of their third argument, so each case has to say
    // which one it means; text is read for one and value for the other.
    bool textForm;     // the overload with a text third argument
    const char* text;  // group, may be null
    u32 value;         // direct flag or serial number
    u32 device;        // BuildLists' device, kNoDevice for none
    const char* userId;
    const char* query;  // after the base and "?"
};

std::ostream& operator<<(std::ostream& out, const AddressCase& c)
{
    return out << c.name;
}

constexpr u32 kNone = QvTndrReleaseDB::kNoDevice;

// Pairs are expected in alphabetical order of their keys, with optional ones left out when empty.
// Numbers are decimal: 0x80005 appears as 524293. The shared wireless unit is the exception to a
// plain conversion, as 0x190015 is sent as 1638401, which is 0x190001. A serial of 1234 is padded
// to 00001234, zero adds no esn pair, and 0xFFFFFFFF must appear as 4294967295 and not as -1.
const AddressCase kAddressCases[] = {
    {"ReleasesBeforeScan", "releases", 0, true, nullptr, 0, kNone, "",
     "appid=2097217542&deviceid=4294967295&lang=en_US&page=releases"},
    {"EmptyGroupAddsNoPair", "releases", 0, true, "", 0, 0x80005, "",
     "appid=2097217542&deviceid=524293&lang=en_US&page=releases"},
    {"GroupWithSpace", "releases", 0, true, "Beta Team", 0, kNone, "",
     "appid=2097217542&deviceid=4294967295&group=Beta%20Team&lang=en_US&page=releases"},
    {"GroupCannotAddPairs", "releases", 0, true, "a&usid=x", 0, kNone, "",
     "appid=2097217542&deviceid=4294967295&group=a%26usid%3Dx&lang=en_US&page=releases"},
    {"GroupOutsideAscii", "releases", 0, true, "\xC3\xA9", 0, kNone, "",
     "appid=2097217542&deviceid=4294967295&group=%C3%A9&lang=en_US&page=releases"},
    {"ReleasesLoggedInOrder", "releases", 0, true, "Beta", 0, kNone, "u-42",
     "appid=2097217542&deviceid=4294967295&group=Beta&lang=en_US&page=releases&usid=u-42"},
    {"SharedWirelessUnit", "releases", 0, true, nullptr, 0, 0x190015, "",
     "appid=2097217542&deviceid=1638401&lang=en_US&page=releases"},
    {"DownloadDirect", "download", 77, false, nullptr, 1, kNone, "u-42",
     "action=direct&appid=2097217542&deviceid=4294967295&page=download&releaseid=77&usid=u-42"},
    {"DownloadBrowser", "download", 77, false, nullptr, 0, kNone, "",
     "action=browser&appid=2097217542&deviceid=4294967295&page=download&releaseid=77"},
    {"SupportOrder", "support", 0x80005, false, nullptr, 1234, 0x80005, "u-42",
     "appid=2097217542&deviceid=524293&esn=00001234&page=support&productid=524293&usid=u-42"},
    {"SupportNoSerial", "support", 0x80005, false, nullptr, 0, kNone, "",
     "appid=2097217542&deviceid=4294967295&page=support&productid=524293"},
    {"SupportHighSerialUnsigned", "support", 0x80005, false, nullptr, 0xFFFFFFFF, kNone, "",
     "appid=2097217542&deviceid=4294967295&esn=4294967295&page=support&productid=524293"},
    {"UserIdEscaped", "account", 0, false, nullptr, 0, kNone, "a b&c",
     "appid=2097217542&deviceid=4294967295&page=account&usid=a%20b%26c"},
    {"OtherPageCommonOnly", "forgot", 9, false, nullptr, 9, kNone, "",
     "appid=2097217542&deviceid=4294967295&page=forgot"},
};

class AddressTest : public ReleaseWebTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTest, BuildsSortedEscapedQuery)
{
    const AddressCase& c = GetParam();
    host.userId = c.userId;
    // The device in the address comes from the lists built here; passing kNone gives the
    // 4294967295 that is also sent before any scan.
    db.BuildLists(c.device, kNone);
    // A null text becomes a QvStringEx first, so the null and empty groups both go through the
    // text overload and must add no group pair.
    const QvStringEx address = c.textForm ? db.MakeTandrelURL(c.page, c.number, QvStringEx(c.text))
                                          : db.MakeTandrelURL(c.page, c.number, c.value);
    EXPECT_STREQ(address, (std::string(kBase) + "?" + c.query).c_str());
}

INSTANTIATE_TEST_SUITE_P(Pages, AddressTest, testing::ValuesIn(kAddressCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseWebTest, AddressIsTheSameWithANetworkObject)
{
    host.userId = "a b";
    const std::string without(db.MakeTandrelURL("releases", 0, QvStringEx("Beta Team")));
    // The network is created but not initialized: building an address needs no connection, and
    // both ways of escaping must give the same text.
    QvNetwork* network = QvNetwork::Create();
    ASSERT_NE(network, nullptr);
    host.network = network;
    const std::string with(db.MakeTandrelURL("releases", 0, QvStringEx("Beta Team")));
    // The host lets go of the pointer before the object is released, so the database cannot reach
    // it through the host afterwards.
    host.network = nullptr;
    QvNetwork::Release(network);
    EXPECT_EQ(with, without);
    EXPECT_EQ(without,
              std::string(kBase) + "?" + kCommon + "4294967295&group=Beta%20Team&lang=en_US&page=releases&usid=a%20b");
}

TEST_F(ReleaseWebTest, CommandLineHostBecomesHttpsBase)
{
    // A second Init replaces the host given in SetUp, and the port has to survive in the address.
    ASSERT_EQ(db.Init("localhost:8443"), kQvOK);
    EXPECT_STREQ(db.GetDispatchBase(), "https://localhost:8443/dispatch/tandrel.html");
}

// ---- Newer updater ----

std::string Release(const char* id, const char* version, const char* os = "macOS Mojave")
{
    // The default system is one the updater accepts; the case that names Windows 7 shows a release
    // being passed over for its system.
    return std::string("<release id=\"") + id + "\"><version>" + version + "</version><os_list><os name=\"" + os +
           "\"/></os_list></release>";
}

std::string Title(const char* name, const std::string& releases)
{
    return std::string("<softwaredef name=\"") + name + "\" type=\"app\"><release_list>" + releases +
           "</release_list></softwaredef>";
}

std::string List(const std::string& titles)
{
    return "<?xml version=\"1.0\"?><tandrel><softwaredef_list>" + titles + "</softwaredef_list></tandrel>";
}

// A second title beside the updater turns a required update into a recommended one.
const std::string kOther = Title("Quorvel Keyward", Release("90", "9.00"));

struct NewerCase {
    const char* name;
    std::string list;
    u32 release;   // expected answer
    // The value -1 stands for an answer of no release, where the caller's flag must keep whatever
    // it held.
    int required;  // the flag after the call: 0, 1, or -1 untouched
};

std::ostream& operator<<(std::ostream& out, const NewerCase& c)
{
    return out << c.name;
}

// The host's own version counts as at least 1.00 and below 1.20, since 1.00 is not offered and
// 1.20 is. The first newer release in list order wins, not the highest: release 6 at 1.20 is
// chosen ahead of release 7 at 1.90. An id of 0 would read as no release, so that entry is skipped
// and 8 is answered. Two updater titles give no answer at all.
const NewerCase kNewerCases[] = {
    {"RequiredWhenUpdaterAlone", List(Title("Quorvel Tandrel", Release("5", "1.50"))), 5, 1},
    {"RecommendedBesideOthers", List(Title("Quorvel Tandrel", Release("5", "1.50")) + kOther), 5, 0},
    {"EarlierNewerReleaseWins", List(Title("Quorvel Tandrel", Release("6", "1.20") + Release("7", "1.90")) + kOther), 6,
     0},
    {"IdZeroSkipped", List(Title("Quorvel Tandrel", Release("0", "1.90") + Release("8", "1.30")) + kOther), 8, 0},
    {"TitleInAnyCase", List(Title("QUORVEL tandrel", Release("5", "1.50")) + kOther), 5, 0},
    {"NotNewerGivesNothing", List(Title("Quorvel Tandrel", Release("5", "1.00")) + kOther), 0, -1},
    {"NoAcceptedOSGivesNothing", List(Title("Quorvel Tandrel", Release("5", "1.50", "Windows 7")) + kOther), 0, -1},
    {"TwoUpdaterTitlesGiveNothing",
     List(Title("Quorvel Tandrel", Release("5", "1.50")) + Title("Quorvel Tandrel", Release("6", "1.50"))), 0, -1},
    {"NoSoftwareList", "<?xml version=\"1.0\"?><tandrel><eula>x</eula></tandrel>", 0, -1},
};

class NewerTest : public ReleaseWebTest, public testing::WithParamInterface<NewerCase> {};

TEST_P(NewerTest, AnswersTheOfferedRelease)
{
    const NewerCase& c = GetParam();
    const std::string path = folder / "list.xml";
    WriteFile(path, c.list);
    ASSERT_EQ(db.LoadLocalXML(path.c_str()), kQvOK);
    // The flags start at opposite values, so a call that writes the flag makes them equal and a
    // call that leaves it alone keeps them apart. For RecommendedBesideOthers both end false; for
    // NotNewerGivesNothing they stay true and false.
    bool required = true;
    bool untouched = false;
    EXPECT_EQ(db.IsNewerTandrelAvailable(&required), c.release);
    EXPECT_EQ(db.IsNewerTandrelAvailable(&untouched), c.release);
    if (c.required >= 0) {
        EXPECT_EQ(required, c.required == 1);
        EXPECT_EQ(untouched, c.required == 1);
    } else {
        EXPECT_TRUE(required);
        EXPECT_FALSE(untouched);
    }
    // The flag is optional: a null pointer must give the same release.
    EXPECT_EQ(db.IsNewerTandrelAvailable(nullptr), c.release);
}

INSTANTIATE_TEST_SUITE_P(Lists, NewerTest, testing::ValuesIn(kNewerCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReleaseWebTest, NoListNoUpdater)
{
    bool required = true;
    // With no list loaded the answer is 0 and the flag is not written.
    EXPECT_EQ(db.IsNewerTandrelAvailable(&required), 0u);
    EXPECT_TRUE(required);
}

TEST_F(ReleaseWebTest, WithoutAHostNothingIsFetchedOrLoaded)
{
    // This database never gets SetHost, so it has neither a network nor a cache or built-in path.
    // Allowing the fallback therefore changes nothing, and the list loaded earlier stays in use.
    QvTndrReleaseDB alone;
    ASSERT_EQ(alone.Init("www.quorvel.invalid"), kQvOK);
    const std::string previous = folder / "previous.xml";
    WriteFile(previous, "<tandrel><eula>Previous</eula></tandrel>");
    ASSERT_EQ(alone.LoadLocalXML(previous.c_str()), kQvOK);
    for (const bool fallback : {false, true}) {
        EXPECT_EQ(alone.UpdateFromServer(nullptr, 0, fallback), kQvTndrErrNoNetwork);
        EXPECT_STREQ(alone.GetEULAText(), "Previous");
        EXPECT_FALSE(alone.IsServerListLoaded());
    }
}

// ---- The command line's list ----

TEST_F(ReleaseWebTest, LocalListLeavesCacheAndServerFlag)
{
    const std::string cache = folder / "default.cfg";
    // The file sits where the host's cache folder points, and its text is not a list, so
    // overwriting it would be seen at the end.
    WriteFile(cache, "cached");
    const std::string path = folder / "local.xml";
    WriteFile(path, "<tandrel><hardwaredef_list><hardwaredef midi_id=\"0x00080005\"><hw_os_list><hw_os "
                    "name=\"macOS Mojave\"/></hw_os_list></hardwaredef></hardwaredef_list><eula>L</eula></tandrel>");
    // The known ids outlive each database, so ids from earlier tests have to go before the exact
    // comparison below.
    ClearKnownHardwareIDs();
    ASSERT_EQ(db.LoadLocalXML(path.c_str()), kQvOK);
    EXPECT_STREQ(db.GetEULAText(), "L");
    EXPECT_EQ(KnownHardware(), std::vector<u32>{0x80005});
    EXPECT_FALSE(db.IsServerListLoaded());
    std::ifstream in(cache);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "cached");
}

TEST_F(ReleaseWebTest, LocalListFailuresKeepThePreviousList)
{
    const std::string good = folder / "good.xml";
    WriteFile(good, "<tandrel><eula>Previous</eula></tandrel>");
    ASSERT_EQ(db.LoadLocalXML(good.c_str()), kQvOK);
    const std::string fifo = folder / "fifo";
    // Opening a fifo for reading normally blocks until a writer appears, and none does here. The
    // load must refuse it with an error, or the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string wrongRoot = folder / "wrong.xml";
    // This file is well formed but has another root, and it is refused with the same code as
    // broken XML.
    WriteFile(wrongRoot, "<other/>");
    EXPECT_EQ(db.LoadLocalXML(folder.Path().c_str()), kQvFileErrOpen);
    EXPECT_EQ(db.LoadLocalXML(fifo.c_str()), kQvFileErrOpen);
    EXPECT_EQ(db.LoadLocalXML(wrongRoot.c_str()), kQvErrXMLNotWellFormed);
    EXPECT_LT(db.LoadLocalXML((folder / "missing.xml").c_str()), 0);
    // One check after all four failures is enough, since any of them dropping the list would still
    // show here.
    EXPECT_STREQ(db.GetEULAText(), "Previous");
}

// ---- The bundle's list ----

TEST_F(ReleaseWebTest, BuiltInListAcceptsEverySupportedDevice)
{
    // At the project's own version the built-in list must offer no newer updater.
    host.ownVersion = QvFakeReleaseHost::Packed(QV_PROJECT_VERSION);
    ClearKnownHardwareIDs();
    ASSERT_GE(db.LoadLocalXML(QV_BUILTIN_LIST), 0);
    const std::span<const u32> supported = GetSupportedHardwareIDs();
    // The count is pinned, so a newly supported device needs both this number and the built-in
    // list changed. The comparison below also requires the list to name the devices in the same
    // order as the supported table.
    EXPECT_EQ(supported.size(), 99u);
    EXPECT_EQ(KnownHardware(), std::vector<u32>(supported.begin(), supported.end()));
    bool required = false;
    EXPECT_EQ(db.IsNewerTandrelAvailable(&required), 0u);
    // An older updater would be offered the bundle's version, never as required.
    host.ownVersion = QvFakeReleaseHost::Packed("0.50");
    EXPECT_EQ(db.IsNewerTandrelAvailable(&required), 1u);
    EXPECT_FALSE(required);
    // The text is returned with the $PRODUCT placeholder still in it, so replacing it is left to
    // the caller.
    const std::string eula(db.GetEULAText());
    EXPECT_NE(eula.find("$PRODUCT"), std::string::npos);
}

}  // namespace
