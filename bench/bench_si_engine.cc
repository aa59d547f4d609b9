// The SI engine against the floor of its link. Each case updates one device
// node behind a driver-served KEL Sorn500 whose driver link carries 100,000
// bytes/s both ways, at clock scale 1 (unless QUORVEL_TIME_SCALE says
// otherwise): one 256 KiB image of 1-, 2- or 4-byte elements in a node that
// takes up to 256 elements a chunk, written by tools/gen_si_archive.py.
//
// Ours: the clock time from the first stage-2 report of the update (just
// before the first chunk) to its last (after the last chunk's reply). Peer:
// the link's floor in the same run, from the node's byte counters: every
// SendChunk frame and its reply at 100,000 bytes/s. Target: ours / peer at
// most 1.1 for each word size. The counter chunk_bytes is the image data a
// chunk carried: a chunk smaller than the node allows shows there;
// sim_overslept_ms is how much longer than the link's time the node's sleeps
// lasted (the scheduler's wake-up latency, part of ours and not the engine's).
//
// j4m-save and j4m-restore: a KEL J4's 128 tone blocks saved to a memory
// file, and such a file restored, over the command channel on the same link,
// without a firmware run. Ours: the clock time from the first stage-16 (save)
// or stage-17 (restore) report to the last; the engine reports before each
// block, so that span holds 127 of the 128 blocks. Peer: every packet of
// the device memory both ways at 100,000 bytes/s, times 127 / 128. Target at
// most 1.1 each.
#include "QvBenchEngineRun.h"
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvClock.h"
#include "QvHWEngineFactory.h"
#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngine.h"
#include "QvHWUpdateOptions.h"
#include "QvSim.h"
#include "QvSimTestWorld.h"
#include "QvSyncEvent.h"
#include "QvTempFolder.h"
#include "SimKernelDriver.h"
#include "SimRDCIMemory.h"
#include "SimSINode.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr u32 kLinkBytesPerSecond = 100000;
constexpr u32 kImageBytes = 256 * 1024;
constexpr u32 kNodeMaxChunk = 256;
constexpr u32 kSornDeviceId = 0x140002;
constexpr u32 kNodeAddress = 0x10;
constexpr char kDeviceName[] = "sorn500";
// One update takes about 3 s of clock time; this bounds it in real time.
constexpr u32 kUpdateBoundMs = 600'000;

// The archive in its flash image and the world of the device, written by the
// generator into a scratch folder.
class SIFixture {
public:
    explicit SIFixture(u32 wordSize)
    {
        const std::vector<std::string> arguments = {QV_SOURCE_DIR "/tools/gen_si_archive.py",
                                                    "--layout",
                                                    "bench",
                                                    "--word-size",
                                                    std::to_string(wordSize),
                                                    "--image-bytes",
                                                    std::to_string(kImageBytes),
                                                    "--max-chunk",
                                                    std::to_string(kNodeMaxChunk),
                                                    "--link-bytes-per-second",
                                                    std::to_string(kLinkBytesPerSecond),
                                                    "--out",
                                                    folder.Path()};
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0) {
            error = "gen_si_archive.py failed";
            return;
        }
        scenario = QvReadTestFile(folder / "scenario.xml").value_or("");
        if (scenario.empty())
            error = "the generator wrote no scenario";
    }

    bool Ready() const { return error.empty(); }
    const std::string& Error() const { return error; }
    const std::string& Scenario() const { return scenario; }
    std::string ImagePath() const { return folder / "image.flash"; }

private:
    QvTempFolder folder;
    std::string scenario;
    std::string error;
};

// The clock times of the first and last reports of one stage, taken on the
// update thread, and the final result.
class StageTimes {
public:
    explicit StageTimes(u32 stage) : stage(stage) { static_cast<void>(finished.InitManualReset()); }

    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32, void* context)
    {
        auto* self = static_cast<StageTimes*>(context);
        std::lock_guard guard(self->mutex);
        if (kindOrResult != QvHWUPDATE_PROGRESS) {
            self->result = kindOrResult;
            static_cast<void>(self->finished.Fire());
            return;
        }
        if (stage != self->stage)
            return;
        const u64 now = QvClock::NowMs();
        if (!self->firstMs)
            self->firstMs = now;
        self->lastMs = now;
    }

    std::optional<QvResult> WaitForResult()
    {
        if (!finished.Wait(QvClock::GiveUpMs(kUpdateBoundMs)))
            return std::nullopt;
        std::lock_guard guard(mutex);
        return result;
    }

    u64 SpanMs()
    {
        std::lock_guard guard(mutex);
        return firstMs ? lastMs - *firstMs : 0;
    }

private:
    const u32 stage;
    std::mutex mutex;
    std::optional<u64> firstMs;
    u64 lastMs = 0;
    QvResult result = kQvErrFailure;
    QvSyncEvent finished;
};

struct Measurement {
    double oursSeconds = 0;
    double peerSeconds = 0;
    double simOversleptMs = 0;
    std::map<std::string, double> counters;  // shown beside the row
};

// What the ours rows measured, by row name, for the peer rows.
std::map<std::string, std::vector<Measurement>>& Measured()
{
    static std::map<std::string, std::vector<Measurement>> measured;
    return measured;
}

// The program's USB device list over the world, for the length of a run.
class DeviceList {
public:
    DeviceList() { ok = manager.Initialize(PzDevice::kUpdaterAppId) == kQvOK; }
    ~DeviceList()
    {
        if (ok)
            manager.Terminate();
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    QvUSBDevice* First()
    {
        QvArray<QvUSBDevice*> devices(8, 8);
        manager.GetDeviceList(devices);
        return ok && devices.GetCount() > 0 ? *devices.Get(0) : nullptr;
    }

private:
    QvUSBDeviceManager manager;
    bool ok = false;
};

// What one run of the engine is given.
struct EngineRun {
    u32 deviceId = 0;
    std::string image;
    u32 options = 0;
    std::string loadPath;  // the tone paths, for the engines that take them
    std::string savePath;
};

// Runs the engine once in the running world, through its final report; the
// error text when it failed.
std::string RunEngine(const EngineRun& run, StageTimes& times)
{
    DeviceList list;
    QvHWEngineTransports transports;
    transports.usbDevice = list.First();
    if (transports.usbDevice == nullptr)
        return "the device is not listed";
    std::unique_ptr<QvHWUpdateEngine> updater = MakeFlashEngine(run.deviceId, transports);
    if (!updater)
        return "the factory made no engine";
    if (auto* paths = dynamic_cast<IQvHWTonePaths*>(updater.get()))
        paths->SetTonePaths(QvStringEx(run.loadPath.c_str()), QvStringEx(run.savePath.c_str()));
    if (std::string error = qvbench::LoadAndOpen(*updater, run.image); !error.empty())
        return error;
    return qvbench::RunUpdate(*updater, run.options, StageTimes::Callback, &times,
                              [&] { return times.WaitForResult(); });
}

// One update of the node; the error text when it failed.
std::string UpdateOnce(const SIFixture& fixture, Measurement& measurement)
{
    QvSimTestWorld sim(fixture.Scenario());
    if (!sim.Started())
        return "the simulated world did not start: " + sim.Error();
    StageTimes times(QvHWUPDATESTAGE_WRITING);
    EngineRun run;
    run.deviceId = kSornDeviceId;
    run.image = fixture.ImagePath();
    if (std::string error = RunEngine(run, times); !error.empty())
        return error;
    const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of(kDeviceName);
    if (!driver || driver->SINodes() == nullptr)
        return "the world has no SI node";
    const SimSINodes::NodeCounters counters = driver->SINodes()->Counters(kNodeAddress);
    if (counters.chunks == 0)
        return "the node took no chunk";
    measurement.oursSeconds = double(times.SpanMs()) / 1000;
    measurement.peerSeconds = double(counters.chunkBytes) / kLinkBytesPerSecond;
    measurement.counters["chunk_bytes"] = double(kImageBytes) / counters.chunks;
    measurement.simOversleptMs = double(driver->SINodes()->PacingOvershootMs());
    return {};
}

// The ours row: one measured run an iteration.
template <typename Fixture, typename Measure>
void OursRow(benchmark::State& state, const std::string& name, const Fixture& fixture, Measure measure)
{
    qvbench::TimeEachRun<Measurement>(state, fixture, measure, [&](const Measurement& measurement) {
        for (const auto& [counter, value] : measurement.counters)
            state.counters[counter] = value;
        state.counters["sim_overslept_ms"] = measurement.simOversleptMs;
        Measured()[name].push_back(measurement);
    });
}

void Ours(benchmark::State& state, u32 wordSize)
{
    const SIFixture fixture(wordSize);
    OursRow(state, "si" + std::to_string(wordSize), fixture,
            [&](Measurement& measurement) { return UpdateOnce(fixture, measurement); });
}

// The floor of the ours runs so far.
void Peer(benchmark::State& state, const std::string& name)
{
    std::vector<double> floors;
    for (const Measurement& run : Measured()[name])
        floors.push_back(run.peerSeconds);
    qvbench::FloorPeer(state, floors);
}

// --- The device memory file ---------------------------------------------------------

constexpr u32 kJ4DeviceId = 0xC0000;
constexpr u32 kJ4Blocks = 128;
constexpr u32 kBlockBytes = 4096;
constexpr char kJ4Name[] = "j4";

// A J4 whose memory starts from a file of numbered blocks, on the paced link,
// and a memory file of the same device to restore; both in a scratch folder.
class J4Fixture {
public:
    J4Fixture()
    {
        std::vector<char> blocks(size_t(kJ4Blocks + 1) * kBlockBytes);
        for (size_t i = 0; i < blocks.size(); ++i)
            blocks[i] = char(i * 7 / 4096 + i);
        std::ofstream(folder / "memory.bin", std::ios::binary).write(blocks.data(), std::streamsize(blocks.size()));
        // The memory file's header: "J4MM", the device id, the DSP version, 0; big-endian.
        const unsigned char header[16] = {'J', '4', 'M', 'M', 0, 0x0C, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
        std::ofstream restore(folder / "restore.j4m", std::ios::binary);
        restore.write(reinterpret_cast<const char*>(header), sizeof header);
        restore.write(blocks.data(), std::streamsize(size_t(kJ4Blocks) * kBlockBytes));
        restore.close();
        scenario = "<quorvel-sim>\n<device id=\"" + std::string(kJ4Name) +
                   "\">\n  <usb product=\"0x414A\" location=\"0x31000000\" name=\"KEL J4\" served=\"driver\"/>\n"
                   "  <driver unique-id=\"QV-J4-BENCH\" dsp-version=\"0x02000000\" memory-blocks=\"" +
                   (folder / "memory.bin") + "\" link-bytes-per-second=\"" + std::to_string(kLinkBytesPerSecond) +
                   "\"/>\n</device>\n</quorvel-sim>\n";
        const std::vector<std::string> arguments = {QV_SOURCE_DIR "/tools/make_flash_image.py", "--out",
                                                    folder / "image.flash", "--payload-size", "64"};
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0)
            error = "make_flash_image.py failed";
    }

    bool Ready() const { return error.empty(); }
    const std::string& Error() const { return error; }
    const std::string& Scenario() const { return scenario; }
    std::string ImagePath() const { return folder / "image.flash"; }
    std::string SavePath() const { return folder / "saved.j4m"; }
    std::string RestorePath() const { return folder / "restore.j4m"; }

private:
    QvTempFolder folder;
    std::string scenario;
    std::string error;
};

struct ToneCase {
    const char* name;
    u32 options;
    u32 stage;
};

const ToneCase kToneCases[] = {
    {"j4m-save", QvHWUPDATEOPTION_NOCODE | QvHWUPDATEOPTION_SAVEPATCHES, QvHWUPDATESTAGE_SAVINGPATCHES},
    {"j4m-restore", QvHWUPDATEOPTION_NOCODE | QvHWUPDATEOPTION_USEOTHERPATCHES, QvHWUPDATESTAGE_LOADINGPATCHES},
};

std::string ToneOnce(const ToneCase& tone, const J4Fixture& fixture, Measurement& measurement)
{
    QvSimTestWorld sim(fixture.Scenario());
    if (!sim.Started())
        return "the simulated world did not start: " + sim.Error();
    StageTimes times(tone.stage);
    EngineRun run;
    run.deviceId = kJ4DeviceId;
    run.image = fixture.ImagePath();
    run.options = tone.options;
    run.loadPath = fixture.RestorePath();
    run.savePath = fixture.SavePath();
    if (std::string error = RunEngine(run, times); !error.empty())
        return error;
    const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of(kJ4Name);
    if (!driver || driver->RDCIMemory() == nullptr)
        return "the world has no device memory";
    const SimRDCIMemory::Counters counters = driver->RDCIMemory()->GetCounters();
    if (counters.requests != kJ4Blocks)
        return "the device memory took " + std::to_string(counters.requests) + " requests, not 128";
    measurement.oursSeconds = double(times.SpanMs()) / 1000;
    measurement.peerSeconds =
        double(counters.bytesIn + counters.bytesOut) * (kJ4Blocks - 1) / kJ4Blocks / kLinkBytesPerSecond;
    measurement.simOversleptMs = double(driver->RDCIMemory()->PacingOvershootMs());
    return {};
}

void ToneOurs(benchmark::State& state, const ToneCase& tone)
{
    const J4Fixture fixture;
    OursRow(state, tone.name, fixture, [&](Measurement& measurement) { return ToneOnce(tone, fixture, measurement); });
}

[[maybe_unused]] const bool registered = [] {
    for (const u32 wordSize : {1u, 2u, 4u}) {
        const std::string name = "si" + std::to_string(wordSize);
        benchmark::RegisterBenchmark((name + ":ours").c_str(), Ours, wordSize)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((name + ":peer").c_str(), Peer, name)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    for (const ToneCase& tone : kToneCases) {
        benchmark::RegisterBenchmark((std::string(tone.name) + ":ours").c_str(), ToneOurs, tone)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(tone.name) + ":peer").c_str(), Peer, std::string(tone.name))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QUORVEL_TIME_SCALE") == nullptr)
        QvClock::SetTimeScale(1);
    QvSim::Register();
    return qvbench::QvBenchMain(argc, argv);
}
