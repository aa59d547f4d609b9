// The MIDI flash engines against the floor of their link. Each case updates
// one engine's simulated flash device over a port pair paced at 3,125 bytes/s
// (31,250-baud MIDI), the device replying at once, at clock scale 0.1 (unless
// QUORVEL_TIME_SCALE says otherwise): a 61,440-byte code block and a
// 15,360-byte data block, in messages of 120 data bytes (253 on the wire;
// 252 in the older KEL form, whose engines walk the two as one image), made
// by tools/gen_midi_fixture.py without identity inquiries.
//
// Ours: the clock time of the block walks, each from its (2, 2, 0) report to
// its (2, 2, 100), summed. Peer: the link's floor in the same run, from the
// device's record of its traffic: every byte of the walks' messages and
// status replies, both ways, at 3,125 bytes/s, plus the pauses the protocol
// prescribes in place of a reply (Tessel IV's 30 ms after each message of a
// block that is not code) or after each message (TesselLive's 10 ms). Both in clock time (manual time). Target: ours /
// peer at most 1.1 for each engine. After the ratios come the stage-7 waits
// (the reboot waits after each mode switch), without a target. The counter
// waits_ms is what the update thread slept or waited out to a deadline during
// the walks, by the clock's ledger: an extra wait per message shows there.
#include "PzMIDI.h"
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvClock.h"
#include "QvHWEngineFactory.h"
#include "QvHWUpdateEngine.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDIDeviceIO.h"
#include "QvScopeExit.h"
#include "QvSim.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr double kTimeScale = 0.1;
constexpr u32 kLinkBytesPerSecond = 3125;
constexpr u32 kCodeBlockBytes = 61440;
constexpr u32 kDataBlockBytes = 15360;
constexpr u32 kDataBytesPerMessage = 120;
// A whole update takes about 80 s of clock time; this bounds it in real time.
constexpr auto kUpdateBound = std::chrono::minutes(10);

struct EngineCase {
    const char* name;  // also the fixture generator's engine name
    u32 deviceId;
    u32 stageSevenPrescribedMs;  // one mode switch's 50 progress pauses
    u32 unansweredPauseMs;       // after each message of a block that is not code; 0 when answered
    u32 dataPauseMs;             // after each data message
    u32 walks;                   // 1 for the engines that walk the whole image as one
    const char* inPort;          // the generator's port pair
    const char* outPort;
};

// The host's in port is the device's source, its out port the device's
// destination. An endpoint named as its device is listed by the device's name
// alone, as the Mini KEL's are.
constexpr char kHostIn[] = "Flash:Flash Out";
constexpr char kHostOut[] = "Flash:Flash In";
constexpr char kMiniKEL[] = "Mini KEL";

const EngineCase kEngines[] = {
    {"gs70", 0x150001, 50 * 200, 0, 0, 2, kHostIn, kHostOut},
    {"n7", 0xE0001, 50 * 200, 0, 0, 2, kHostIn, kHostOut},
    {"tessel4", 0x120000, 50 * 40, 30, 0, 2, kHostIn, kHostOut},
    {"tesselvalve", 0x120007, 50 * 200, 0, 0, 2, kHostIn, kHostOut},
    {"pdx", 0x110001, 50 * 200, 0, 0, 2, kHostIn, kHostOut},
    {"vexkelflash", 0x300, 0, 0, 0, 1, kHostIn, kHostOut},
    {"minikel", 0x600, 0, 0, 0, 1, kMiniKEL, kMiniKEL},
    {"tessellive", 0x140000, 50 * 200, 0, 10, 2, kHostIn, kHostOut},
};

// --- The fixture -------------------------------------------------------------------

// The engine's image and the scenario of its device on a paced port pair,
// written by the generator into a scratch folder; the device's dump lands
// there too.
class EngineFixture {
public:
    explicit EngineFixture(const EngineCase& engine)
    {
        const std::filesystem::path tools = std::filesystem::path(__FILE__).parent_path().parent_path() / "tools";
        char deviceId[16];
        std::snprintf(deviceId, sizeof deviceId, "0x%X", engine.deviceId);
        const std::vector<std::string> arguments = {(tools / "gen_midi_fixture.py").string(),
                                                    "--engine",
                                                    engine.name,
                                                    "--device-id",
                                                    deviceId,
                                                    "--block",
                                                    "0:" + std::to_string(kCodeBlockBytes),
                                                    "--block",
                                                    "2:" + std::to_string(kDataBlockBytes),
                                                    "--data-bytes",
                                                    std::to_string(kDataBytesPerMessage),
                                                    "--out",
                                                    folder.Path()};
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0) {
            error = "gen_midi_fixture.py failed";
            return;
        }
        // The generator's port pair, paced as the world's MIDI link.
        std::string text = QvReadTestFile(folder / "scenario.xml").value_or("");
        const std::string port = "destination=\"";
        const size_t at = text.find(port);
        const size_t end = at == std::string::npos ? at : text.find('"', at + port.size());
        if (end == std::string::npos) {
            error = "the generated scenario has no port pair";
            return;
        }
        text.insert(end + 1, " link-bytes-per-second=\"" + std::to_string(kLinkBytesPerSecond) + "\"");
        scenario = text;
    }

    bool Ready() const { return error.empty(); }
    const std::string& Error() const { return error; }
    const std::string& Scenario() const { return scenario; }
    std::string ImagePath() const { return folder / "image.flash"; }
    std::string DumpFile(const char* name) const { return folder / (std::string("dump/") + name); }

private:
    QvTempFolder folder;
    std::string scenario;
    std::string error;
};

// --- The update thread's reports ---------------------------------------------------------

// Records, on the update thread, the clock time and the ledger at the reports
// that bound the walks and the stage-7 waits, and lets the benchmark thread
// wait for the final report.
class UpdateTimes {
public:
    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stageOrFailed, u32 percent, void* context)
    {
        static_cast<UpdateTimes*>(context)->Report(kindOrResult, stageOrFailed, percent);
    }

    // The final result, or nothing when the update did not end in time.
    std::optional<QvResult> WaitForResult()
    {
        std::unique_lock<std::mutex> hold(mutex);
        if (!ended.wait_for(hold, kUpdateBound, [&] { return result.has_value(); }))
            return std::nullopt;
        return result;
    }

    struct Totals {
        u64 walkMs = 0;             // clock time inside the walks
        u64 walkWaitsMs = 0;        // of it slept or waited out, by the ledger
        u64 stageSevenMs = 0;       // from each switch's first stage-7 report to the next walk
        u64 stageSevenSleptMs = 0;  // of it slept, by the ledger
        u32 walks = 0;
        u32 switches = 0;
    };
    Totals Read() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return totals;
    }

private:
    // A clock time with the thread's ledger at that moment.
    struct Mark {
        u64 ms;
        QvClock::Ledger ledger;
    };

    void Report(i32 kindOrResult, u32 stage, u32 percent)
    {
        const Mark now{QvClock::NowMs(), QvClock::ThisThreadLedger()};
        std::lock_guard<std::mutex> hold(mutex);
        if (kindOrResult != QvHWUPDATE_PROGRESS) {
            result = kindOrResult;
            ended.notify_all();
            return;
        }
        if (stage == QvHWUPDATESTAGE_REINITIALIZING && !switchStart) {
            switchStart = now;
            ++totals.switches;
        } else if (stage == QvHWUPDATESTAGE_WRITING && percent == 0 && !walkStart) {
            // The first (2, 2, 0) of a block: its first messages may report 0 again.
            if (switchStart) {
                totals.stageSevenMs += now.ms - switchStart->ms;
                totals.stageSevenSleptMs += now.ledger.sleptMs - switchStart->ledger.sleptMs;
            }
            switchStart.reset();
            walkStart = now;
        } else if (stage == QvHWUPDATESTAGE_WRITING && percent == 100 && walkStart) {
            totals.walkMs += now.ms - walkStart->ms;
            totals.walkWaitsMs += Waited(now.ledger) - Waited(walkStart->ledger);
            ++totals.walks;
            walkStart.reset();
        }
    }

    static u64 Waited(const QvClock::Ledger& ledger) { return ledger.sleptMs + ledger.timedOutMs; }

    mutable std::mutex mutex;
    std::condition_variable ended;
    std::optional<QvResult> result;
    std::optional<Mark> walkStart;
    std::optional<Mark> switchStart;
    Totals totals;
};

bool StartYes(u32, void*)
{
    return true;
}

// --- The device's record -------------------------------------------------------------

// The value of a member of the device's flat JSON (its manifest, a line of its
// event record) as it stands, a string's quotes removed; empty when missing.
std::string Member(const std::string& json, const std::string& name)
{
    const std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos)
        return {};
    at = json.find_first_not_of(' ', at + key.size());
    if (at == std::string::npos)
        return {};
    if (json[at] == '"') {
        const size_t end = json.find('"', at + 1);
        return json.substr(at + 1, end - at - 1);
    }
    return json.substr(at, json.find_first_of(",}\n", at) - at);
}

u64 Number(const std::string& text)
{
    return text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
}

// What the walks put on the link, from the device's event record, checked
// against its byte counters.
struct WalkTraffic {
    u64 bytes = 0;  // data messages in, status replies out
    u64 dataMessages = 0;
    u64 normalOperationMessages = 0;  // data messages that came outside boot code
    std::string error;
};

WalkTraffic ReadWalkTraffic(const EngineFixture& fixture)
{
    WalkTraffic traffic;
    const std::optional<std::string> manifest = QvReadTestFile(fixture.DumpFile("manifest.json"));
    const std::optional<std::string> events = QvReadTestFile(fixture.DumpFile("events.jsonl"));
    if (!manifest || !events) {
        traffic.error = "the device wrote no dump";
        return traffic;
    }
    u64 recordedIn = 0;
    u64 recordedOut = 0;
    std::istringstream lines(*events);
    for (std::string line; std::getline(lines, line);) {
        const std::string direction = Member(line, "dir");
        const std::string op = Member(line, "op");
        const u64 length = Number(Member(line, "length"));
        (direction == "in" ? recordedIn : recordedOut) += length;
        if (direction == "in" && op == "data") {
            if (!Member(line, "refused").empty() || !Member(line, "lost").empty() || !Member(line, "rebooted").empty())
                traffic.error = "the device did not store a data message: " + line;
            traffic.bytes += length;
            ++traffic.dataMessages;
            traffic.normalOperationMessages += Member(line, "mode") == "normal";
        } else if (direction == "out" && op == "status") {
            traffic.bytes += length;
        }
    }
    if (recordedIn != Number(Member(*manifest, "bytes_in")) || recordedOut != Number(Member(*manifest, "bytes_out")))
        traffic.error = "the event record does not hold every byte the device counted";
    const u64 expected = (kCodeBlockBytes + kDataBlockBytes) / kDataBytesPerMessage;
    if (traffic.error.empty() && traffic.dataMessages != expected)
        traffic.error = "the device took " + std::to_string(traffic.dataMessages) + " data messages, not " +
                        std::to_string(expected);
    return traffic;
}

// --- One update ---------------------------------------------------------------------

struct Measurement {
    double oursSeconds = 0;
    double peerSeconds = 0;
    UpdateTimes::Totals times;
};

// What the ours runs measured, for the peer and the stage-7 lines.
std::map<std::string, std::vector<Measurement>>& Measured()
{
    static std::map<std::string, std::vector<Measurement>> measured;
    return measured;
}

// The MIDI unit for the length of a case; both calls answer 0.
class MIDIUnit {
public:
    MIDIUnit() { static_cast<void>(PzMIDI::Init()); }
    ~MIDIUnit() { static_cast<void>(PzMIDI::Terminate()); }
    MIDIUnit(const MIDIUnit&) = delete;
    MIDIUnit& operator=(const MIDIUnit&) = delete;
};

// Runs one update of the engine's device; the error text when it failed.
std::string UpdateOnce(const EngineCase& engine, const EngineFixture& fixture, Measurement& measurement)
{
    UpdateTimes times;
    {
        QvSimTestWorld sim(fixture.Scenario());
        if (!sim.Started())
            return "the simulated world did not start: " + sim.Error();
        QvMIDIDeviceIO link(kQvMIDISysExRingSize);
        const QvStringEx out = engine.outPort;
        const QvStringEx in = engine.inPort;
        if (link.AttachSysIOPorts(&out, &in) != kQvOK)
            return "the port pair cannot be attached";
        QvHWEngineTransports transports;
        transports.midiLink = &link;
        std::unique_ptr<QvHWUpdateEngine> updater = MakeFlashEngine(engine.deviceId, transports);
        if (!updater)
            return "the factory made no engine";
        if (updater->LoadFlashFile(fixture.ImagePath().c_str()) != kQvOK)
            return "the image does not load";
        if (QvFailed(updater->Open(QvHWUpdateEngine::kUnknownDevice)))
            return "the engine does not open";
        if (updater->StartUpdate(0, StartYes, nullptr, UpdateTimes::Callback, &times) != 1)
            return "the update does not start";
        const std::optional<QvResult> result = times.WaitForResult();
        if (!result)
            return "the update did not end in time";  // the engine's destructor waits for it still
        // The times are taken; closing only says goodbye to the device.
        static_cast<void>(updater->Close());
        if (*result != kQvOK) {
            char text[64];
            std::snprintf(text, sizeof text, "the update failed: 0x%08X", u32(*result));
            return text;
        }
    }
    const WalkTraffic traffic = ReadWalkTraffic(fixture);
    if (!traffic.error.empty())
        return traffic.error;
    measurement.times = times.Read();
    if (measurement.times.walks != engine.walks)
        return "the update did not report " + std::to_string(engine.walks) + " whole walks";
    measurement.oursSeconds = double(measurement.times.walkMs) / 1000;
    measurement.peerSeconds = double(traffic.bytes) / kLinkBytesPerSecond +
                              double(traffic.normalOperationMessages * engine.unansweredPauseMs) / 1000 +
                              double(traffic.dataMessages * engine.dataPauseMs) / 1000;
    return {};
}

// --- Cases ---------------------------------------------------------------------------

void Ours(benchmark::State& state, const EngineCase& engine)
{
    const EngineFixture fixture(engine);
    if (!fixture.Ready()) {
        state.SkipWithError(fixture.Error().c_str());
        return;
    }
    MIDIUnit unit;
    for (auto _ : state) {
        Measurement measurement;
        const std::string error = UpdateOnce(engine, fixture, measurement);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(measurement.oursSeconds);
        state.counters["waits_ms"] = double(measurement.times.walkWaitsMs);
        Measured()[engine.name].push_back(measurement);
    }
}

// The floor of the ours runs so far, one iteration each.
void Peer(benchmark::State& state, const EngineCase& engine)
{
    std::vector<double> floors;
    for (const Measurement& run : Measured()[engine.name])
        floors.push_back(run.peerSeconds);
    qvbench::ReportFloor(state, floors);
}

// --- The engines that pack or pace their own messages -------------------------------------

// The Pianetta keyboard (closed and open loop, a 32,767-byte image) and the
// Osmar amplifier (the code phase, 61,440 bytes in 253-byte messages) on the
// same paced link. Ours: the clock time of the transfer, from the keyboard's
// (2, 2, 0) to its (2, 2, 100), or from the amplifier's start (without
// detection) to its last report. Peer: the link floor from the device's event
// record: every piece (and each acknowledgement in closed loop) at 3,125
// bytes/s, plus the 50 ms window after each open-loop piece or the 2 × (n / 3)
// ms pause after each amplifier piece of n bytes.
struct OwnMessagesCase {
    const char* name;
    std::vector<std::string> generate;  // the generator's arguments
    u32 deviceId;
    u32 options;
    // The closed loop's 139-byte pieces and their acknowledgements fill 47 of
    // the 50 ms window on this link: the case runs at clock scale 1, where a
    // busy machine's delays do not overrun the rest.
    double timeScale = 0;
};

const OwnMessagesCase kOwnMessagesCases[] = {
    {"pianetta-closed", {"--engine", "pianetta", "--size", "32767"}, 0x170006, 0, 1.0},
    {"pianetta-open", {"--engine", "pianetta", "--size", "32767", "--open-loop"}, 0x170006, 0},
    {"osmar-code",
     {"--engine", "osmar", "--phase", "code", "--code-bytes", "61440", "--message-bytes", "253"},
     0x30008,
     QvHWUPDATEOPTION_UPSECT_CODE | QvHWUPDATEOPTION_NODETECT},
};

constexpr u32 kOpenLoopWindowMs = 50;
constexpr u64 kOsmarLongestPiece = 128;

class OwnMessagesFixture {
public:
    explicit OwnMessagesFixture(const OwnMessagesCase& engine)
    {
        const std::filesystem::path tools = std::filesystem::path(__FILE__).parent_path().parent_path() / "tools";
        std::vector<std::string> arguments = {(tools / "gen_midi_fixture.py").string(), "--out", folder.Path()};
        arguments.insert(arguments.end(), engine.generate.begin(), engine.generate.end());
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0) {
            error = "gen_midi_fixture.py failed";
            return;
        }
        std::string text = QvReadTestFile(folder / "scenario.xml").value_or("");
        const std::string port = "destination=\"Dev In\"";
        const size_t at = text.find(port);
        if (at == std::string::npos) {
            error = "the generated scenario has no port pair";
            return;
        }
        text.insert(at + port.size(), " link-bytes-per-second=\"" + std::to_string(kLinkBytesPerSecond) + "\"");
        scenario = text;
    }

    bool Ready() const { return error.empty(); }
    const std::string& Error() const { return error; }
    const std::string& Scenario() const { return scenario; }
    std::string ImagePath() const { return folder / "image.flash"; }
    std::string DumpFile(const char* name) const { return folder / (std::string("dump/") + name); }

private:
    QvTempFolder folder;
    std::string scenario;
    std::string error;
};

// The clock time from the transfer's first report (or the start) to its last.
class TransferTimes {
public:
    explicit TransferTimes(bool fromStart) : start(fromStart ? std::optional<u64>(QvClock::NowMs()) : std::nullopt) {}

    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32 percent, void* context)
    {
        auto& self = *static_cast<TransferTimes*>(context);
        const u64 now = QvClock::NowMs();
        std::lock_guard<std::mutex> hold(self.mutex);
        if (kindOrResult != QvHWUPDATE_PROGRESS) {
            self.result = kindOrResult;
            self.ended.notify_all();
        } else if (!self.start && stage == QvHWUPDATESTAGE_WRITING && percent == 0) {
            self.start = now;
        } else if (percent == 100 && self.start) {
            self.transferMs = now - *self.start;
        }
    }

    std::optional<QvResult> WaitForResult()
    {
        std::unique_lock<std::mutex> hold(mutex);
        if (!ended.wait_for(hold, kUpdateBound, [&] { return result.has_value(); }))
            return std::nullopt;
        return result;
    }

    u64 TransferMs() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return transferMs;
    }

private:
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::optional<QvResult> result;
    std::optional<u64> start;
    u64 transferMs = 0;
};

// The floor of the transfer from the device's event record, in seconds.
std::optional<double> OwnMessagesFloor(const OwnMessagesCase& engine, const OwnMessagesFixture& fixture)
{
    const std::optional<std::string> events = QvReadTestFile(fixture.DumpFile("events.jsonl"));
    if (!events)
        return std::nullopt;
    const bool openLoop = std::string(engine.name) == "pianetta-open";
    u64 bytes = 0;
    u64 pausesMs = 0;
    bool piecesBegun = false;
    std::istringstream lines(*events);
    for (std::string line; std::getline(lines, line);) {
        const std::string direction = Member(line, "dir");
        const std::string op = Member(line, "op");
        const u64 length = Number(Member(line, "length"));
        if (direction == "in" && op == "piece") {
            piecesBegun = true;
            bytes += length;
            pausesMs += openLoop ? kOpenLoopWindowMs : 0;
        } else if (direction == "out" && op == "reply" && piecesBegun) {
            bytes += length;
        } else if (direction == "in" && op == "message") {
            bytes += length;
            for (u64 rest = length; rest > 0; rest -= std::min(rest, kOsmarLongestPiece))
                pausesMs += 2 * (std::min(rest, kOsmarLongestPiece) / 3);
        }
    }
    return double(bytes) / kLinkBytesPerSecond + double(pausesMs) / 1000;
}

std::map<std::string, std::vector<double>>& OwnMessagesFloors()
{
    static std::map<std::string, std::vector<double>> floors;
    return floors;
}

std::string UpdateOwnMessages(const OwnMessagesCase& engine, const OwnMessagesFixture& fixture, double& oursSeconds)
{
    const double previousScale = QvClock::GetTimeScale();
    if (engine.timeScale != 0)
        QvClock::SetTimeScale(engine.timeScale);
    const QvScopeExit restoreScale([previousScale] { QvClock::SetTimeScale(previousScale); });
    std::optional<TransferTimes> times;
    {
        QvSimTestWorld sim(fixture.Scenario());
        if (!sim.Started())
            return "the simulated world did not start: " + sim.Error();
        QvMIDIDeviceIO link(kQvMIDISysExRingSize);
        const QvStringEx out = "Dev:Dev In";
        const QvStringEx in = "Dev:Dev Out";
        if (link.AttachSysIOPorts(&out, &in) != kQvOK)
            return "the port pair cannot be attached";
        QvHWEngineTransports transports;
        transports.midiLink = &link;
        std::unique_ptr<QvHWUpdateEngine> updater = MakeFlashEngine(engine.deviceId, transports);
        if (!updater)
            return "the factory made no engine";
        if (updater->LoadFlashFile(fixture.ImagePath().c_str()) != kQvOK)
            return "the image does not load";
        if (QvFailed(updater->Open(QvHWUpdateEngine::kUnknownDevice)))
            return "the engine does not open";
        times.emplace((engine.options & QvHWUPDATEOPTION_NODETECT) != 0);
        if (updater->StartUpdate(engine.options, StartYes, nullptr, TransferTimes::Callback, &*times) != 1)
            return "the update does not start";
        const std::optional<QvResult> result = times->WaitForResult();
        if (!result)
            return "the update did not end in time";
        static_cast<void>(updater->Close());
        if (*result != kQvOK) {
            char text[64];
            std::snprintf(text, sizeof text, "the update failed: 0x%08X", u32(*result));
            return text;
        }
    }
    const std::optional<double> floor = OwnMessagesFloor(engine, fixture);
    if (!floor)
        return "the device wrote no dump";
    OwnMessagesFloors()[engine.name].push_back(*floor);
    oursSeconds = double(times->TransferMs()) / 1000;
    return {};
}

void OwnMessagesOurs(benchmark::State& state, const OwnMessagesCase& engine)
{
    const OwnMessagesFixture fixture(engine);
    if (!fixture.Ready()) {
        state.SkipWithError(fixture.Error().c_str());
        return;
    }
    MIDIUnit unit;
    for (auto _ : state) {
        double oursSeconds = 0;
        const std::string error = UpdateOwnMessages(engine, fixture, oursSeconds);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.SetIterationTime(oursSeconds);
    }
}

void OwnMessagesPeer(benchmark::State& state, const OwnMessagesCase& engine)
{
    qvbench::ReportFloor(state, OwnMessagesFloors()[engine.name]);
}

void PrintStageSevenWaits()
{
    for (const EngineCase& engine : kEngines) {
        const auto runs = Measured().find(engine.name);
        if (runs == Measured().end() || runs->second.empty())
            continue;
        const UpdateTimes::Totals& times = runs->second.back().times;
        std::printf("stage-7 %s: %u switches, slept %llu ms (prescribed %u ms), %llu ms of clock time from the "
                    "first stage-7 report to the next walk\n",
                    engine.name, times.switches, static_cast<unsigned long long>(times.stageSevenSleptMs),
                    times.switches * engine.stageSevenPrescribedMs,
                    static_cast<unsigned long long>(times.stageSevenMs));
    }
}

[[maybe_unused]] const bool registered = [] {
    for (const EngineCase& engine : kEngines) {
        benchmark::RegisterBenchmark((std::string(engine.name) + ":ours").c_str(), Ours, engine)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(engine.name) + ":peer").c_str(), Peer, engine)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    for (const OwnMessagesCase& engine : kOwnMessagesCases) {
        benchmark::RegisterBenchmark((std::string(engine.name) + ":ours").c_str(), OwnMessagesOurs, engine)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string(engine.name) + ":peer").c_str(), OwnMessagesPeer, engine)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    if (std::getenv("QUORVEL_TIME_SCALE") == nullptr)
        QvClock::SetTimeScale(kTimeScale);
    static_cast<void>(QvClock::KeepLedger(true));
    QvSim::Register();
    const int status = qvbench::QvBenchMain(argc, argv);
    PrintStageSevenWaits();
    return status;
}
