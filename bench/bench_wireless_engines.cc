// The wireless update engines against the floor of their link. Each case
// updates one simulated unit behind its USB pass-thru, whose HID reports are
// paced at 64,000 bytes/s both ways, at clock scale 0.1 (unless
// QUORVEL_TIME_SCALE says otherwise), from an update file that
// tools/gen_wireless_fixture.py writes: a first-generation controller's
// 32 KiB MCU image, a receiver's 64 KiB FPGA image, a second-generation unit's
// 16 KiB logic part and its 32 KiB MCU image.
//
// Ours: the clock time of the case's stage (2 writing, 18 FPGA, 19 logic
// device), from its first progress report to its last. Peer: the link's
// floor over the same span: both 64-byte reports of every exchange the unit
// took in it at 64,000 bytes/s, plus the pause between writing and reading of
// each exchange (20 ms first generation, 5 ms second) and the waits the
// protocol puts inside the stage (2000 ms after the erase command 'E'). Both in
// clock time (manual time). Target: ours / peer at most 1.1 for each case.
#include "QvBenchEngineRun.h"
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvClock.h"
#include "QvHWEngineFactory.h"
#include "QvHWUpdateEngine.h"
#include "QvSim.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "SimUsbBus.h"
#include "usb/QvUSBDevice_ClassComp.h"
#include "usb/QvUSBINFO.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr double kTimeScale = 0.1;
constexpr u32 kLinkBytesPerSecond = 64000;
constexpr u32 kReportBytes = 64;
constexpr u32 kEraseWaitMs = 2000;
// An update takes well under a minute of clock time; this bounds it in real time.
constexpr auto kUpdateBound = std::chrono::minutes(10);

struct WirelessCase {
    const char* name;
    u32 deviceId;
    u16 product;  // the pass-thru's USB product id
    std::vector<std::string> generate;
    u32 stage;
    u32 pauseMs;      // between writing a command and reading its answer
    u32 stageWaitMs;  // waits the protocol puts inside the stage
};

const WirelessCase kCases[] = {
    {"wl-mcu", 0x190014, 0x01A0, {"--mcu-bytes", "32768"}, 2, 20, kEraseWaitMs},
    {"wl-fpga", 0x190004, 0x01A0, {"--fpga-bytes", "65536"}, 18, 20, 0},
    {"r19-logic", 0x190016, 0x01B4, {"--logic-bytes", "16384,16", "--mcu-bytes", "2900"}, 19, 5, 0},
    {"r19-mcu", 0x190016, 0x01B4, {"--mcu-bytes", "32768"}, 2, 5, kEraseWaitMs},
};

// The generator's update file, world and built-in images in a scratch folder.
class WirelessFixture {
public:
    explicit WirelessFixture(const WirelessCase& unit)
    {
        char id[16];
        std::snprintf(id, sizeof id, "0x%X", unit.deviceId);
        std::vector<std::string> arguments = {QV_SOURCE_DIR "/tools/gen_wireless_fixture.py",
                                              "--unit",
                                              id,
                                              "--out",
                                              folder.Path(),
                                              "--link-bytes-per-second",
                                              std::to_string(kLinkBytesPerSecond)};
        arguments.insert(arguments.end(), unit.generate.begin(), unit.generate.end());
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0) {
            error = "gen_wireless_fixture.py failed";
            return;
        }
        scenario = QvReadTestFile(folder.Path() + "/scenario.xml").value_or("");
        if (scenario.empty())
            error = "the generator wrote no scenario";
    }

    bool Ready() const { return error.empty(); }
    const std::string& Error() const { return error; }
    const std::string& Scenario() const { return scenario; }
    std::string Path(const char* name) const { return folder.Path() + "/" + name; }

private:
    QvTempFolder folder;
    std::string scenario;
    std::string error;
};

// Records, on the update thread, the clock time and the unit's count of
// output reports at the case stage's first and last reports, and lets the
// benchmark thread wait for the final report.
class StageTimes {
public:
    explicit StageTimes(u32 stageIn) : stage(stageIn) {}

    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32, void* context)
    {
        static_cast<StageTimes*>(context)->Report(kindOrResult, stage);
    }

    std::optional<QvResult> WaitForResult()
    {
        std::unique_lock<std::mutex> hold(mutex);
        if (!ended.wait_for(hold, kUpdateBound, [&] { return result.has_value(); }))
            return std::nullopt;
        return result;
    }

    struct Span {
        u64 ms = 0;
        u64 exchanges = 0;
        bool seen = false;
    };
    Span Read() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return {last.ms - first.ms, last.reports - first.reports, seen};
    }

private:
    struct Mark {
        u64 ms = 0;
        u64 reports = 0;
    };

    void Report(i32 kindOrResult, u32 reported)
    {
        const Mark now{QvClock::NowMs(), SimUsbBus::Current() ? SimUsbBus::Current()->OutputCount("unit") : 0};
        std::lock_guard<std::mutex> hold(mutex);
        if (kindOrResult != QvHWUPDATE_PROGRESS) {
            result = kindOrResult;
            ended.notify_all();
            return;
        }
        if (reported != stage)
            return;
        if (!seen)
            first = now;
        seen = true;
        last = now;
    }

    const u32 stage;
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::optional<QvResult> result;
    bool seen = false;
    Mark first;
    Mark last;
};

struct Measurement {
    double oursSeconds = 0;
    double peerSeconds = 0;
};

// The floors the ours runs measured, by case.
std::map<std::string, std::vector<double>>& Floors()
{
    static std::map<std::string, std::vector<double>> floors;
    return floors;
}

// Runs one update of the case's unit; the error text when it failed.
std::string UpdateOnce(const WirelessCase& unit, const WirelessFixture& fixture, Measurement& measurement)
{
    StageTimes times(unit.stage);
    QvSimTestWorld sim(fixture.Scenario());
    if (!sim.Started())
        return "the simulated world did not start: " + sim.Error();
    QvUSBINFO info;
    info.vendorId = 0x0582;
    info.productId = unit.product;
    info.locationId = 0x14200000;
    QvUSBDevice_ClassComp device(info);
    QvHWEngineTransports transports;
    transports.usbDevice = &device;
    transports.resourcesFolder = QvStringEx(fixture.Path("resources").c_str());
    std::unique_ptr<QvHWUpdateEngine> updater = MakeFlashEngine(unit.deviceId, transports);
    if (!updater)
        return "the factory made no engine";
    if (std::string error = qvbench::LoadAndOpen(*updater, fixture.Path("image.wuf")); !error.empty())
        return error;
    if (std::string error =
            qvbench::RunUpdate(*updater, 0, StageTimes::Callback, &times, [&] { return times.WaitForResult(); });
        !error.empty())
        return error;
    const StageTimes::Span span = times.Read();
    if (!span.seen || span.exchanges == 0)
        return "the update did not report its stage";
    measurement.oursSeconds = double(span.ms) / 1000;
    const double exchangeSeconds = double(2 * kReportBytes) / kLinkBytesPerSecond + double(unit.pauseMs) / 1000;
    measurement.peerSeconds = double(span.exchanges) * exchangeSeconds + double(unit.stageWaitMs) / 1000;
    return {};
}

void Ours(benchmark::State& state, const WirelessCase& unit)
{
    const WirelessFixture fixture(unit);
    qvbench::TimeEachRun<Measurement>(
        state, fixture, [&](Measurement& measurement) { return UpdateOnce(unit, fixture, measurement); },
        [&](const Measurement& measurement) { Floors()[unit.name].push_back(measurement.peerSeconds); });
}

// The floor of the ours runs so far.
void Peer(benchmark::State& state, const WirelessCase& unit)
{
    qvbench::FloorPeer(state, Floors()[unit.name]);
}

[[maybe_unused]] const bool registered = [] {
    for (const WirelessCase& unit : kCases)
        qvbench::RegisterManualPair(unit.name, Ours, Peer, unit);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QUORVEL_TIME_SCALE") == nullptr)
        QvClock::SetTimeScale(kTimeScale);
    QvSim::Register();
    return qvbench::QvBenchMain(argc, argv);
}
