// The server-assisted USB update end to end: the engine, its proxy and the
// secure element's access object over a driver-served device of the
// simulated world, and the program's Tolvex session over TLS against the
// Tolvex stand-in (origin.py --tolvex). The device and the stand-in start
// from copies of one store written by tools/gen_stelko_fixture.py, so the
// stand-in authenticates the device by its identity area and then writes
// the image through the session; tools/check_fw_dump.py compares the
// device's store with the fixture's truth afterwards. A connection dropped
// mid-update, the device unplugged or restarting mid-transfer each end with
// a clear error, the device lock free and the image not whole; the next run
// writes it. A dropped answer to the query is asked again, a corrupted
// read-back written again; a release the server does not have is refused
// before anything is written; a byte flipped after the device took it is
// found by the checker alone.
#include "QvHWUpdateEngineTolvexUSB.h"

#include "QvCaptureSink.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"
#include "QvListedUsbDevice.h"
#include "QvNetCodes.h"
#include "QvNetworkMac.h"
#include "QvQuietTolvexApp.h"
#include "QvSecretsMemory.h"
#include "QvSimTestWorld.h"
#include "QvStandInServer.h"
#include "QvStelkoHW.h"
#include "QvTempFolder.h"
#include "QvTolvexCodes.h"
#include "QvTrace.h"
#include "QvWaitUntil.h"
#include "support/QvEngineReports.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// What the build's fixture was written with (--esn, --version, --address).
constexpr u32 kEsn = 0x0A0B0C0D;
constexpr u16 kProduct = 0x4650;
constexpr u32 kImageAddress = 0x1000;
constexpr u32 kImageBytes = 12 * 1024;
const std::string kFixture = QV_STELKO_FIXTURE_DIR;
// The server's answer to a query for firmware it does not have (result byte 8).
constexpr QvResult kNoSuchFirmware = QvFailureCode(0x8000301Cu);

struct CheckerRun {
    int status = -1;
    std::string output;
};

class TolvexUSBEndToEndTest : public QvDeviceTimeScaleTest {
protected:
    void SetUp() override
    {
        QvSetConsoleTrace(false);
        // The device's and the server's copies of the store, and the rest of
        // the fixture beside the stand-in's settings, which name them.
        std::filesystem::create_directory(folder.Path() + "/device");
        for (const char* name : {"image.bin", "standin.json", "manifest.json", "store.bin"})
            std::filesystem::copy_file(kFixture + "/" + name, folder.Path() + "/" + name);
        std::filesystem::copy_file(kFixture + "/store.bin", folder.Path() + "/server-store.bin");
        std::filesystem::copy_file(kFixture + "/store.bin", DeviceStore());

        world.emplace(R"(<quorvel-sim>
<device id="unit">
  <usb product="0x4650" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK"/>
  <secure-element esn="0x0A0B0C0D" version="1.05" iop-version="0.31" iop-checksum="0x1234"
                  link-bytes-per-second="4000" reboot-ms="500" image=")" +
                      DeviceStore() + R"("/>
)" + DeviceFaults() + R"(
</device>
</quorvel-sim>
)");
        ASSERT_TRUE(world->Started()) << world->Error();
        ASSERT_EQ(manager.Initialize(PzDevice::kUpdaterAppId), kQvOK);
        QvUSBDevice* device = Product(kProduct);
        ASSERT_NE(device, nullptr);
        hw.emplace(device, 10);

        const std::string certs = QV_TEST_CERTS_DIR;
        ASSERT_TRUE(origin.Start(QvStandInScript("origin.py"),
                                 {"--port", "0", "--tls-port", "0", "--cert", certs + "/localhost.pem", "--key",
                                  certs + "/localhost.key", "--tolvex", folder.Path() + "/standin.json", "--time-scale",
                                  std::to_string(kQvDeviceTimeScale)}));
        network.SetProxy("", 0, false);
        ASSERT_EQ(network.Init(nullptr), kQvOK);
        session.emplace(&network, "TNDR", 0x03900000, 3, 60);
        const std::string url = "tolvexs://localhost:" + std::to_string(origin.TlsPort()) + "/tolvex/";
        ASSERT_EQ(session->Initialize(url.c_str()), kQvOK);
    }
    void TearDown() override
    {
        if (session)
            static_cast<void>(session->UnInitialize());
        session.reset();
        hw.reset();
        manager.Terminate();
        static_cast<void>(network.UnInit());
    }

    std::string DeviceStore() const { return folder.Path() + "/device/store.bin"; }
    // The fault switches of the simulated device (scenario <fault> lines).
    virtual std::string DeviceFaults() const { return {}; }

    QvUSBDevice* Product(u16 product) { return QvListedUsbDevice(manager, product); }

    std::unique_ptr<QvHWUpdateEngineTolvexUSB> MakeEngine()
    {
        auto engine =
            std::make_unique<QvHWUpdateEngineTolvexUSB>(std::make_unique<QvTolvexUSBSession>(*session), &*hw, &app);
        engine->SetReleaseVersion(QvVersion(0x01100000));
        return engine;
    }

    // One update as the USB firmware flow runs it: open, start, wait for
    // the final report (running during first, while the update runs), close.
    std::vector<Report> Update(QvHWUpdateEngineTolvexUSB& engine, const std::function<void(Reports&)>& during = {})
    {
        EXPECT_EQ(engine.Open(0), kQvOK);
        Reports reports;
        EXPECT_EQ(engine.StartUpdate(0, &ConfirmAll, nullptr, &Reports::Record, &reports), 1);
        if (during)
            during(reports);
        std::vector<Report> all = reports.Wait();
        static_cast<void>(engine.Close());  // what it answers for an unplugged device is not at stake here
        return all;
    }

    // The stand-in's answer line; a failure when it refused the command.
    std::string Control(const std::string& line)
    {
        const std::optional<std::string> answer = origin.Control(line, 10'000);
        EXPECT_TRUE(answer.has_value() && answer->find("\"ok\": true") != std::string::npos)
            << line << " -> " << answer.value_or("(none)");
        return answer.value_or("");
    }

    // tools/check_fw_dump.py on the device's store: 0 intact, 1 not.
    CheckerRun CheckStore()
    {
        CheckerRun run;
        QvChildProcess checker;
        if (!checker.Start(QV_PYTHON, {QV_FW_DUMP_CHECKER, folder.Path(), folder.Path() + "/device"}))
            return run;
        while (const std::optional<std::string> line = checker.ReadLine(30'000))
            run.output += *line + "\n";
        const std::optional<int> status = checker.Reap(30'000);
        if (status && WIFEXITED(*status))
            run.status = WEXITSTATUS(*status);
        return run;
    }

    // A new engine's run after a failed one: success, the image whole.
    void RunAgainToTheWholeImage()
    {
        std::unique_ptr<QvHWUpdateEngineTolvexUSB> again = MakeEngine();
        const std::vector<Report> reports = Update(*again);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), (Report{0, 0, 100}));
        const CheckerRun check = CheckStore();
        EXPECT_EQ(check.status, 0) << check.output;
    }

    // The bytes of the image's region in a store file.
    static std::vector<u8> FirmwareRegion(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<u8> store{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (store.size() < kImageAddress + kImageBytes)
            return {};
        return {store.begin() + kImageAddress, store.begin() + kImageAddress + kImageBytes};
    }

    static bool Has(const std::vector<Report>& reports, const Report& wanted)
    {
        return std::find(reports.begin(), reports.end(), wanted) != reports.end();
    }
    // The server has begun to write: a stage-6 percent above 0.
    static bool Writing(const std::vector<Report>& reports)
    {
        return std::any_of(reports.begin(), reports.end(), [](const Report& report) {
            return report.stage == QvHWUpdateEngineTolvexUSB::kStageAccess && report.percent > 0;
        });
    }

    QvTempFolder folder;
    std::optional<QvSimTestWorld> world;
    QvUSBDeviceManager manager;
    std::optional<QvStelkoHW> hw;
    QvQuietTolvexApp app;
    QvNetworkMac network{std::make_shared<qvsecrets::MemoryStore>()};
    QvStandInServer origin;
    std::optional<QvTolvexSystem> session;
};

TEST_F(TolvexUSBEndToEndTest, TheStandInAuthenticatesTheDeviceAndWritesTheImage)
{
    // Plain writes, then the same image again with every block verified.
    for (const char* script : {"write", "write-verified"}) {
        SCOPED_TRACE(script);
        Control(std::string(R"({"cmd": "config", "access_script": ")") + script + "\"}");
        std::unique_ptr<QvHWUpdateEngineTolvexUSB> engine = MakeEngine();
        const std::vector<Report> reports = Update(*engine);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), (Report{0, 0, 100}));
        EXPECT_TRUE(Has(reports, {QvHWUPDATE_PROGRESS, QvHWUpdateEngineTolvexUSB::kStageQuery, 0}));
        EXPECT_TRUE(Writing(reports));
        const CheckerRun check = CheckStore();
        EXPECT_EQ(check.status, 0) << check.output;
        // Every device answer the stand-in checked matched its own copy,
        // and the device reported no failure.
        const std::string model = Control(R"({"cmd": "model"})");
        EXPECT_NE(model.find("\"failed\": 0"), std::string::npos) << model;
        EXPECT_NE(model.find("\"reports\": []"), std::string::npos) << model;
        EXPECT_FALSE(hw->IsTolvexLocked());
    }
}

TEST_F(TolvexUSBEndToEndTest, ADroppedConnectionFailsClearlyAndTheNextRunWritesTheImage)
{
    // The image goes in three answers of four blocks; the device's answer
    // to the second (after the two of the authentication and the first of
    // the image) is read and never answered.
    Control(R"({"cmd": "fault", "fault": "close-before", "tags": ["AUTH", "RRSP"], "after": 3})");
    {
        std::unique_ptr<QvHWUpdateEngineTolvexUSB> engine = MakeEngine();
        const std::vector<Report> reports = Update(*engine);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), (Report{kQvNetErrDisconnected, 1, 0}));
    }
    const CheckerRun partial = CheckStore();
    EXPECT_EQ(partial.status, 1) << partial.output;

    // The device stays usable: the lock is free, so a plain access of
    // this or another object reads the device.
    EXPECT_FALSE(hw->IsTolvexLocked());
    QvStelkoHW other(Product(kProduct), 10);
    ASSERT_EQ(other.Open(), kQvOK);
    EXPECT_EQ(other.GetESN(true), kEsn);
    u8 first[8] = {};
    u32 count = 0;
    EXPECT_EQ(other.ReadFirmware(kImageAddress, first, sizeof first, count, nullptr, nullptr, false), kQvOK);
    ASSERT_EQ(other.Close(), kQvOK);

    RunAgainToTheWholeImage();
}

TEST_F(TolvexUSBEndToEndTest, AnUnplugMidTransferFailsClearlyAndARunAfterTheReplugWritesTheImage)
{
    {
        std::unique_ptr<QvHWUpdateEngineTolvexUSB> engine = MakeEngine();
        const std::vector<Report> reports = Update(*engine, [this](Reports& soFar) {
            EXPECT_TRUE(QvWaitUntil([&] { return Writing(soFar.Snapshot()); }, 60'000));
            EXPECT_TRUE(world->World().Unplug("unit"));
        });
        ASSERT_FALSE(reports.empty());
        // The session's device error: a write or the read after it, as the
        // unplug falls.
        EXPECT_THAT(reports.back().kind, testing::AnyOf(kQvTolvexErrDeviceWrite, kQvTolvexErrDeviceRead));
        EXPECT_EQ(reports.back().stage, 1u);
    }
    EXPECT_FALSE(hw->IsTolvexLocked());
    const CheckerRun partial = CheckStore();
    EXPECT_EQ(partial.status, 1) << partial.output;

    ASSERT_TRUE(world->World().Plug("unit"));
    ASSERT_TRUE(QvWaitUntil([this] { return hw->IsPresent(); }, 60'000));
    RunAgainToTheWholeImage();
}

TEST_F(TolvexUSBEndToEndTest, ADroppedAnswerToTheQueryIsAskedAgainAndTheImageWritten)
{
    // The query is read and the connection closed without an answer: the
    // session sends it once more and the update goes on.
    Control(R"({"cmd": "fault", "fault": "close-before", "tags": ["TNDR", "GTFW"]})");
    std::unique_ptr<QvHWUpdateEngineTolvexUSB> engine = MakeEngine();
    const std::vector<Report> reports = Update(*engine);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), (Report{0, 0, 100}));
    const CheckerRun check = CheckStore();
    EXPECT_EQ(check.status, 0) << check.output;
    size_t queries = 0;
    for (const QvStandInRecord& record : origin.Records()) {
        queries += std::count_if(record.humps.begin(), record.humps.end(), [](const QvStandInHump& hump) {
            return hump.system == "TNDR" && hump.command == "GTFW";
        });
    }
    EXPECT_EQ(queries, 2u);
}

TEST_F(TolvexUSBEndToEndTest, AVersionTheServerDoesNotHaveIsRefusedAndNothingIsWritten)
{
    // The fixture's server has 1.10 only.
    std::unique_ptr<QvHWUpdateEngineTolvexUSB> engine = MakeEngine();
    engine->SetReleaseVersion(QvVersion(0x01200000));
    const std::vector<Report> reports = Update(*engine);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().kind, kNoSuchFirmware);
    EXPECT_FALSE(Writing(reports));
    EXPECT_EQ(FirmwareRegion(DeviceStore()), FirmwareRegion(kFixture + "/store.bin"));
    EXPECT_FALSE(hw->IsTolvexLocked());

    // The version it has still goes through.
    RunAgainToTheWholeImage();
}

// Faults of the device itself, one run each.
enum class Outcome {
    kIntact,          // the update succeeds and the store holds the image
    kFailsThenAgain,  // a device error; once the device is back a new run is intact
    kCheckerCatches,  // the update succeeds, the checker finds the store wrong
};

struct DeviceFaultCase {
    const char* name;
    const char* faults;
    const char* script;
    Outcome outcome;
    const char* trace;  // a line the run must trace, or null
};

// Block transfers are counted by the element in 8-byte pieces from the
// first on (authentication included), so these land inside the image:
// the 80th piece read is a read-back of the first block's second half,
// the 700th piece written lies in the sixth block, and piece 513 ends with
// the image's eighth byte.
const DeviceFaultCase kDeviceFaults[] = {
    {"CorruptedReadBackIsWrittenAgain", R"(<fault kind="se-corrupt-read" value="80"/>)", "write-verified",
     Outcome::kIntact, "Error verifying firmware write... Retrying...\n"},
    {"RebootMidTransfer", R"(<fault kind="se-reboot-after" value="700"/>)", "write", Outcome::kFailsThenAgain, nullptr},
    {"ByteFlippedAfterAcknowledging", R"(<fault kind="se-flip" value="513"/>)", "write", Outcome::kCheckerCatches,
     nullptr},
};

class TolvexUSBDeviceFaultTest : public TolvexUSBEndToEndTest, public testing::WithParamInterface<DeviceFaultCase> {
protected:
    std::string DeviceFaults() const override { return GetParam().faults; }
};

TEST_P(TolvexUSBDeviceFaultTest, EndsAsTheFaultAllows)
{
    const DeviceFaultCase& fault = GetParam();
    Control(std::string(R"({"cmd": "config", "access_script": ")") + fault.script + "\"}");
    QvCaptureSink trace;
    {
        std::unique_ptr<QvHWUpdateEngineTolvexUSB> engine = MakeEngine();
        const std::vector<Report> reports = Update(*engine);
        ASSERT_FALSE(reports.empty());
        if (fault.outcome == Outcome::kFailsThenAgain) {
            EXPECT_THAT(reports.back().kind, testing::AnyOf(kQvTolvexErrDeviceWrite, kQvTolvexErrDeviceRead));
            EXPECT_EQ(reports.back().stage, 1u);
        } else {
            EXPECT_EQ(reports.back(), (Report{0, 0, 100}));
        }
    }
    EXPECT_FALSE(hw->IsTolvexLocked());
    if (fault.trace != nullptr) {
        EXPECT_THAT(trace.Text(), testing::HasSubstr(fault.trace));
    }
    const CheckerRun check = CheckStore();
    EXPECT_EQ(check.status, fault.outcome == Outcome::kIntact ? 0 : 1) << check.output;
    if (fault.outcome == Outcome::kCheckerCatches) {
        // Only the flipped byte differs, and the server saw nothing wrong.
        EXPECT_THAT(check.output, testing::HasSubstr("first at offset 7"));
        const std::string model = Control(R"({"cmd": "model"})");
        EXPECT_NE(model.find("\"failed\": 0"), std::string::npos) << model;
    }
    if (fault.outcome == Outcome::kFailsThenAgain) {
        // The device restarts by itself and comes back; the fault does not recur.
        ASSERT_TRUE(QvWaitUntil([this] { return hw->IsPresent(); }, 60'000));
        RunAgainToTheWholeImage();
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, TolvexUSBDeviceFaultTest, testing::ValuesIn(kDeviceFaults),
                         [](const testing::TestParamInfo<DeviceFaultCase>& info) { return info.param.name; });

}  // namespace
