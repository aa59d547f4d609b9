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
#include "QvBenchEngineRun.h"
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
#include "SimFaultSwitches.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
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
        : EngineFixture("gen_midi_fixture.py",
                        {"--engine", engine.name, "--device-id", HexId(engine.deviceId), "--block",
                         "0:" + std::to_string(kCodeBlockBytes), "--block", "2:" + std::to_string(kDataBlockBytes),
                         "--data-bytes", std::to_string(kDataBytesPerMessage)})
    {
    }

    // The fixture of a generator in tools/ given these arguments and --out.
    EngineFixture(const std::string& generator, std::vector<std::string> arguments)
    {
        const std::filesystem::path tools = std::filesystem::path(QV_SOURCE_DIR) / "tools";
        arguments.insert(arguments.begin(), (tools / generator).string());
        arguments.insert(arguments.end(), {"--out", folder.Path()});
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0) {
            error = generator + " failed";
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
    static std::string HexId(u32 deviceId)
    {
        char text[16];
        std::snprintf(text, sizeof text, "0x%X", deviceId);
        return text;
    }

    QvTempFolder folder;
    std::string scenario;
    std::string error;
};

// --- The update thread's reports ---------------------------------------------------------

// The final report's result, for the benchmark thread to wait on. The
// recorders that derive from it guard their own fields with its mutex too.
class FinalResult {
public:
    // The final result, or nothing when the update did not end in time.
    std::optional<QvResult> WaitForResult()
    {
        std::unique_lock<std::mutex> hold(mutex);
        if (!ended.wait_for(hold, kUpdateBound, [&] { return result.has_value(); }))
            return std::nullopt;
        return result;
    }

protected:
    // With mutex held.
    void SetResultLocked(QvResult value)
    {
        result = value;
        ended.notify_all();
    }

    mutable std::mutex mutex;

private:
    std::condition_variable ended;
    std::optional<QvResult> result;
};

// Records, on the update thread, the clock time and the ledger at the reports
// that bound the walks and the stage-7 waits, and lets the benchmark thread
// wait for the final report.
class UpdateTimes : public FinalResult {
public:
    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stageOrFailed, u32 percent, void* context)
    {
        static_cast<UpdateTimes*>(context)->Report(kindOrResult, stageOrFailed, percent);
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
            SetResultLocked(kindOrResult);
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

    std::optional<Mark> walkStart;
    std::optional<Mark> switchStart;
    Totals totals;
};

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

// One update on a world of its own: the engine made for deviceId on the
// port pair, the image loaded, opened (which detects the device), then
// beforeStart with the world (an error text stops the run), then started
// with the options and the reports' receiver, whose waitForResult waits out
// the final report. The world ends, and the device writes its dump, before
// this returns. The error text when a step or the update failed.
struct EngineRun {
    std::string scenario;
    const char* outPort;
    const char* inPort;
    u32 deviceId;
    std::string image;
    u32 options;
    QvHWUpdateEngine::ProgressCallback callback;
    void* context;
    std::function<std::optional<QvResult>()> waitForResult;
    std::function<std::string(QvSimTestWorld& sim)> beforeStart;
};

std::string RunEngineUpdate(const EngineRun& run)
{
    QvSimTestWorld sim(run.scenario);
    if (!sim.Started())
        return "the simulated world did not start: " + sim.Error();
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    const QvStringEx out = run.outPort;
    const QvStringEx in = run.inPort;
    if (link.AttachSysIOPorts(&out, &in) != kQvOK)
        return "the port pair cannot be attached";
    QvHWEngineTransports transports;
    transports.midiLink = &link;
    std::unique_ptr<QvHWUpdateEngine> updater = MakeFlashEngine(run.deviceId, transports);
    if (!updater)
        return "the factory made no engine";
    if (std::string error = qvbench::LoadAndOpen(*updater, run.image); !error.empty())
        return error;
    if (run.beforeStart) {
        const std::string problem = run.beforeStart(sim);
        if (!problem.empty())
            return problem;
    }
    return qvbench::RunUpdate(*updater, run.options, run.callback, run.context, run.waitForResult);
}

// Runs one update of the engine's device; the error text when it failed.
std::string UpdateOnce(const EngineCase& engine, const EngineFixture& fixture, Measurement& measurement)
{
    UpdateTimes times;
    const std::string error =
        RunEngineUpdate({fixture.Scenario(), engine.outPort, engine.inPort, engine.deviceId, fixture.ImagePath(), 0,
                         UpdateTimes::Callback, &times, [&] { return times.WaitForResult(); }, nullptr});
    if (!error.empty())
        return error;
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
    const MIDIUnit unit;
    qvbench::TimeEachRun<Measurement>(
        state, fixture, [&](Measurement& measurement) { return UpdateOnce(engine, fixture, measurement); },
        [&](const Measurement& measurement) {
            state.counters["waits_ms"] = double(measurement.times.walkWaitsMs);
            Measured()[engine.name].push_back(measurement);
        });
}

void Peer(benchmark::State& state, const EngineCase& engine)
{
    std::vector<double> floors;
    for (const Measurement& run : Measured()[engine.name])
        floors.push_back(run.peerSeconds);
    qvbench::FloorPeer(state, floors);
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
        const std::filesystem::path tools = std::filesystem::path(QV_SOURCE_DIR) / "tools";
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
class TransferTimes : public FinalResult {
public:
    // Times from now rather than from the transfer's first report.
    void StartNow()
    {
        std::lock_guard<std::mutex> hold(mutex);
        start = QvClock::NowMs();
    }

    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32 percent, void* context)
    {
        auto& self = *static_cast<TransferTimes*>(context);
        const u64 now = QvClock::NowMs();
        std::lock_guard<std::mutex> hold(self.mutex);
        if (kindOrResult != QvHWUPDATE_PROGRESS) {
            self.SetResultLocked(kindOrResult);
        } else if (!self.start && stage == QvHWUPDATESTAGE_WRITING && percent == 0) {
            self.start = now;
        } else if (percent == 100 && self.start) {
            self.transferMs = now - *self.start;
        }
    }

    u64 TransferMs() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return transferMs;
    }

private:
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
    TransferTimes times;
    const std::string error =
        RunEngineUpdate({fixture.Scenario(), "Dev:Dev In", "Dev:Dev Out", engine.deviceId, fixture.ImagePath(),
                         engine.options, TransferTimes::Callback, &times, [&] { return times.WaitForResult(); },
                         [&](QvSimTestWorld&) {
                             // Without detection the transfer is timed from the start.
                             if ((engine.options & QvHWUPDATEOPTION_NODETECT) != 0)
                                 times.StartNow();
                             return std::string();
                         }});
    if (!error.empty())
        return error;
    const std::optional<double> floor = OwnMessagesFloor(engine, fixture);
    if (!floor)
        return "the device wrote no dump";
    OwnMessagesFloors()[engine.name].push_back(*floor);
    oursSeconds = double(times.TransferMs()) / 1000;
    return {};
}

void OwnMessagesOurs(benchmark::State& state, const OwnMessagesCase& engine)
{
    const OwnMessagesFixture fixture(engine);
    const MIDIUnit unit;
    qvbench::TimeEachRun<qvbench::OursSeconds>(state, fixture, [&](qvbench::OursSeconds& run) {
        return UpdateOwnMessages(engine, fixture, run.oursSeconds);
    });
}

void OwnMessagesPeer(benchmark::State& state, const OwnMessagesCase& engine)
{
    qvbench::FloorPeer(state, OwnMessagesFloors()[engine.name]);
}

// --- The segment engines: ZR-base and Lyrant ---------------------------------------------

// One code segment on the same paced link. The ZR-base engine (0x30002)
// erases a 64 KiB segment and writes it in messages of 64 words, pinging the
// device after each ("zr") or, with the ping never answered, pausing
// (length + 2) / 3 × 2 ms after each once the first ping has failed
// ("zr-safemode"). The Lyrant engine writes a 48 KiB segment in the older
// nibble form (0x70000, pieces of 192 bytes with (n + 2) / 3 × 2 ms after
// each) and a 64 KiB segment of runs and data in the compressed chunk form
// (0x70005 at 1.90, chunks of 0x4000 coded bytes sent in pieces of 512
// bytes, each chunk answered).
//
// Ours, in clock time: for the ZR-base engine from the start to its last
// (2, 2, 100) report (the test mode, the erase and its completion, every
// message and its ping or pause); for Lyrant from the open message to the
// tail's reply, that is from the start less the 2000 ms pause the engine
// takes before a compressed segment, to the first settling report less its
// 100 ms step. Peer: the floor in that window from the device's event
// record: every byte both ways at 3,125 bytes/s, plus the pauses the
// protocol prescribes (safe mode's after each data message, the older
// form's after each piece of 192 nibble bytes). The counter waits_ms is what
// the update thread slept or waited out to a deadline in the window, by the
// clock's ledger. After the ratios come Lyrant's settling reports, without a
// target. Every run checks that the device holds the segment afterwards.
enum class SegmentForm { kZRPing, kZRSafeMode, kLyrantOlder, kLyrantCompressed };

struct SegmentCase {
    const char* name;
    SegmentForm form;
    u32 deviceId;
    const char* deviceVersion;
    u32 fileMajor;
    u32 fileMinor;
    u32 segmentBytes;
    u32 options;            // beyond QvHWUPDATEOPTION_NODETECT
    u32 pauseBeforeOpenMs;  // prescribed before the window opens
    u32 settleStepMs;       // the first settling report's sleep; 0 for the ZR-base engine
};

const SegmentCase kSegmentCases[] = {
    {"zr", SegmentForm::kZRPing, 0x30002, "1.05", 1, 5, 0x10000, 0, 0, 0},
    {"zr-safemode", SegmentForm::kZRSafeMode, 0x30002, "1.05", 1, 5, 0x10000, 0, 0, 0},
    // Keeping the tones: no tone erase before the code.
    {"lyrant-older", SegmentForm::kLyrantOlder, 0x70000, "1.50", 1, 60, 0xC000, QvHWUPDATEOPTION_KEEPPATCHES, 0, 100},
    {"lyrant-compressed", SegmentForm::kLyrantCompressed, 0x70005, "1.90", 1, 90, 0x10000, 0, 2000, 100},
};

constexpr u32 kZRSegmentAt = 0x10000;  // a 64 KiB sector of the device's default map
constexpr u64 kZRWordsPerMessage = 64;
constexpr u64 kNibblePiece = 192;
constexpr u64 kSumNibbles = 6;
constexpr u64 kLyrantTaken = 0x7F;
// Bytes a guitar counts that its event record does not name: the detection's
// identity inquiry and brand query.
constexpr u64 kLyrantUnloggedBound = 64;

bool IsZR(const SegmentCase& segment)
{
    return segment.form == SegmentForm::kZRPing || segment.form == SegmentForm::kZRSafeMode;
}

// Seeded data with a run of 0x00 or 0xFF of 20 to 1,200 bytes every 1,536
// bytes: about a third of it runs, which the compressed form codes short.
std::vector<u8> RunsAndData(size_t size)
{
    std::vector<u8> bytes(size);
    u32 state = 0x2F6E2B1u;
    for (u8& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = u8(state >> 16);
    }
    for (size_t at = 700, n = 0; at < size; at += 1536, ++n) {
        const size_t run = std::min<size_t>(20 + (n * 397) % 1181, size - at);
        std::fill_n(bytes.begin() + std::ptrdiff_t(at), run, u8(n % 2 == 0 ? 0xFF : 0x00));
    }
    return bytes;
}

// The image and the world of one case: for the ZR-base engine made by
// tools/gen_zr_fixture.py with one code record, for Lyrant an image of
// tools/make_flash_image.py and a guitar on its own port pair.
class SegmentFixture {
public:
    explicit SegmentFixture(const SegmentCase& segment)
    {
        const std::filesystem::path tools = std::filesystem::path(QV_SOURCE_DIR) / "tools";
        char id[16];
        std::snprintf(id, sizeof id, "0x%X", segment.deviceId);
        if (IsZR(segment)) {
            char record[48];
            std::snprintf(record, sizeof record, "0,0x%X,0x%X", kZRSegmentAt, segment.segmentBytes);
            const std::vector<std::string> arguments = {(tools / "gen_zr_fixture.py").string(),
                                                        "--out",
                                                        folder.Path(),
                                                        "--device-id",
                                                        id,
                                                        "--device-version",
                                                        segment.deviceVersion,
                                                        "--record",
                                                        record,
                                                        "--link-bytes-per-second",
                                                        std::to_string(kLinkBytesPerSecond)};
            if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0) {
                error = "gen_zr_fixture.py failed";
                return;
            }
            scenario = QvReadTestFile(folder / "scenario.xml").value_or("");
            const std::optional<std::string> payload = QvReadTestFile(folder / "payload.bin");
            if (scenario.empty() || !payload || payload->size() < kZRSegmentAt + segment.segmentBytes) {
                error = "the ZR fixture is incomplete";
                return;
            }
            expected.assign(payload->begin() + kZRSegmentAt, payload->begin() + kZRSegmentAt + segment.segmentBytes);
            hostOut = "ZR:ZR In";
            hostIn = "ZR:ZR Out";
            return;
        }
        expected = RunsAndData(segment.segmentBytes);
        const std::string payloadFile = folder / "segment.bin";
        if (!QvWriteTestFile(payloadFile, std::string(expected.begin(), expected.end()))) {
            error = "the segment cannot be written";
            return;
        }
        const std::vector<std::string> arguments = {(tools / "make_flash_image.py").string(),
                                                    "--out",
                                                    folder / "image.flash",
                                                    "--product-id",
                                                    id,
                                                    "--major",
                                                    std::to_string(segment.fileMajor),
                                                    "--minor",
                                                    std::to_string(segment.fileMinor),
                                                    "--payload-file",
                                                    payloadFile,
                                                    "--dinf",
                                                    "0,0,0," + std::to_string(segment.segmentBytes)};
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0) {
            error = "make_flash_image.py failed";
            return;
        }
        scenario = std::string("<quorvel-sim>\n<device id=\"guitar\">\n<midi model=\"lyrant-guitar\" device-id=\"") +
                   id + "\" version=\"" + segment.deviceVersion + "\" dump=\"" + (folder / "dump") +
                   "\">\n<platform-port device=\"Lyrant\" source=\"Lyrant Out\" destination=\"Lyrant In\" "
                   "stays=\"false\" link-bytes-per-second=\"" +
                   std::to_string(kLinkBytesPerSecond) + "\"/>\n</midi>\n</device>\n</quorvel-sim>\n";
        hostOut = "Lyrant:Lyrant In";
        hostIn = "Lyrant:Lyrant Out";
    }

    bool Ready() const { return error.empty(); }
    const std::string& Error() const { return error; }
    const std::string& Scenario() const { return scenario; }
    std::string ImagePath() const { return folder / "image.flash"; }
    std::string DumpFile(const char* name) const { return folder / (std::string("dump/") + name); }
    const std::vector<u8>& Expected() const { return expected; }
    const char* HostOut() const { return hostOut; }
    const char* HostIn() const { return hostIn; }

private:
    QvTempFolder folder;
    std::string scenario;
    std::vector<u8> expected;  // the segment as the device must hold it
    const char* hostOut = "";
    const char* hostIn = "";
    std::string error;
};

// On the update thread: the clock time and the ledger at the report that
// closes the window (the ZR-base engine's last (2, 2, 100), Lyrant's first
// settling report) and at the last settling report.
class SegmentTimes : public FinalResult {
public:
    explicit SegmentTimes(bool zrEngine) : zr(zrEngine) {}

    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32 percent, void* context)
    {
        auto& self = *static_cast<SegmentTimes*>(context);
        const Mark now{QvClock::NowMs(), QvClock::ThisThreadLedger()};
        std::lock_guard<std::mutex> hold(self.mutex);
        if (kindOrResult != QvHWUPDATE_PROGRESS) {
            self.SetResultLocked(kindOrResult);
        } else if (self.zr && stage == QvHWUPDATESTAGE_WRITING && percent == 100) {
            self.windowEnd = now;
        } else if (!self.zr && stage == QvHWUPDATESTAGE_REINITIALIZING) {
            if (!self.windowEnd)
                self.windowEnd = now;
            self.lastSettling = now;
            ++self.settlingReports;
        }
    }

    struct Mark {
        u64 ms;
        QvClock::Ledger ledger;
    };
    struct Read {
        std::optional<Mark> windowEnd;
        std::optional<Mark> lastSettling;
        u32 settlingReports;
    };
    Read Take() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return {windowEnd, lastSettling, settlingReports};
    }

private:
    const bool zr;
    std::optional<Mark> windowEnd;
    std::optional<Mark> lastSettling;
    u32 settlingReports = 0;
};

struct SegmentMeasurement {
    double oursSeconds = 0;
    double peerSeconds = 0;
    u64 waitsMs = 0;
    // Lyrant's settling reports.
    u32 settlingReports = 0;
    u64 settlingSleptMs = 0;  // from the first report to the last
    u64 settlingMs = 0;
};

std::map<std::string, std::vector<SegmentMeasurement>>& SegmentMeasured()
{
    static std::map<std::string, std::vector<SegmentMeasurement>> measured;
    return measured;
}

// The floor in the window from the device's event record, in seconds; the
// error text when the record shows the segment was not taken as sent.
struct SegmentFloor {
    double seconds = 0;
    std::string error;
};

SegmentFloor ZRFloor(const SegmentCase& segment, const std::vector<std::string>& events)
{
    SegmentFloor floor;
    u64 bytes = 0;
    u64 pausesMs = 0;
    u64 dataMessages = 0;
    bool inWindow = false;
    for (const std::string& line : events) {
        const std::string op = Member(line, "op");
        inWindow = inWindow || op == "test-mode";
        if (!inWindow)
            continue;  // the detection at Open
        if (!Member(line, "refused").empty() || !Member(line, "lost").empty() || op == "unknown") {
            floor.error = "the device did not take a message: " + line;
            return floor;
        }
        const u64 length = Number(Member(line, "length"));
        bytes += length;  // the record's own length comes first, before an erase's sector length
        if (op == "data") {
            ++dataMessages;
            if (segment.form == SegmentForm::kZRSafeMode)
                pausesMs += (length + 2) / 3 * 2;
        }
    }
    const u64 expected = segment.segmentBytes / 2 / kZRWordsPerMessage;
    if (dataMessages != expected)
        floor.error =
            "the device took " + std::to_string(dataMessages) + " data messages, not " + std::to_string(expected);
    floor.seconds = double(bytes) / kLinkBytesPerSecond + double(pausesMs) / 1000;
    return floor;
}

SegmentFloor LyrantFloor(const SegmentCase& segment, const std::vector<std::string>& events, u64 bytesCounted)
{
    SegmentFloor floor;
    const bool older = segment.form == SegmentForm::kLyrantOlder;
    const char* open = older ? "open-code" : "open-compressed";
    const char* end = older ? "segment-end" : "tail";
    u64 bytes = 0;
    u64 pausesMs = 0;
    u64 logged = 0;
    enum { kBefore, kOpen, kEnded, kAnswered } window = kBefore;
    for (const std::string& line : events) {
        const std::string op = Member(line, "op");
        u64 length = Number(Member(line, "length"));
        if (op == "segment-end") {
            // The nibbles of the words and of the sum came in the pieces; the F7 alone.
            const u64 nibbles = Number(Member(line, "nibbles"));
            if (nibbles != 2 * u64(segment.segmentBytes) + kSumNibbles) {
                floor.error = "the guitar took " + std::to_string(nibbles) + " nibbles";
                return floor;
            }
            length = nibbles + 1;
            for (u64 rest = nibbles - kSumNibbles; rest > 0; rest -= std::min(rest, kNibblePiece))
                pausesMs += (std::min(rest, kNibblePiece) + 2) / 3 * 2;
        }
        if (Member(line, "dir") == "in")
            logged += length;
        if (window == kBefore && op == open)
            window = kOpen;
        if (window == kBefore || window == kAnswered)
            continue;
        const bool refused = !Member(line, "refused").empty() || !Member(line, "lost").empty() ||
                             !Member(line, "resend").empty() || !Member(line, "faulty").empty() ||
                             !Member(line, "sum").empty() || op == "segment-aborted" || op == "reply-lost" ||
                             (op == "reply" && Number(Member(line, "command")) != kLyrantTaken);
        if (refused) {
            floor.error = "the guitar did not take the segment as sent: " + line;
            return floor;
        }
        bytes += length;
        if (op == end)
            window = kEnded;
        else if (window == kEnded && op == "reply")
            window = kAnswered;
    }
    if (window != kAnswered) {
        floor.error = "the guitar's record holds no answered segment";
        return floor;
    }
    // Every byte the guitar counted is in its record, but for the detection's few.
    if (bytesCounted < logged || bytesCounted - logged > kLyrantUnloggedBound) {
        floor.error =
            "the guitar counted " + std::to_string(bytesCounted) + " bytes, its record names " + std::to_string(logged);
        return floor;
    }
    floor.seconds = double(bytes) / kLinkBytesPerSecond + double(pausesMs) / 1000;
    return floor;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The device's segment against the expected bytes: the ZR-base device's
// whole flash as the generator's truth, the guitar's code area from its start.
std::string CheckSegmentStored(const SegmentCase& segment, const SegmentFixture& fixture)
{
    const std::optional<std::string> stored =
        QvReadTestFile(fixture.DumpFile(IsZR(segment) ? "flash.bin" : "code.bin"));
    const std::vector<u8>& expected = fixture.Expected();
    const size_t at = IsZR(segment) ? kZRSegmentAt : 0;
    if (!stored || stored->size() < at + expected.size() ||
        std::memcmp(stored->data() + at, expected.data(), expected.size()) != 0)
        return "the device does not hold the segment";
    return {};
}

std::string UpdateSegment(const SegmentCase& segment, const SegmentFixture& fixture, SegmentMeasurement& measurement)
{
    SegmentTimes times(IsZR(segment));
    u64 startMs = 0;
    const std::string error =
        RunEngineUpdate({fixture.Scenario(), fixture.HostOut(), fixture.HostIn(), segment.deviceId, fixture.ImagePath(),
                         segment.options | QvHWUPDATEOPTION_NODETECT, SegmentTimes::Callback, &times,
                         [&] { return times.WaitForResult(); },
                         [&](QvSimTestWorld& sim) {
                             // Detected; from here on no identity inquiry is answered.
                             if (segment.form == SegmentForm::kZRSafeMode &&
                                 !sim.World().SetFault("zr", kSimFaultSilent, 0))
                                 return std::string("the device's pings cannot be silenced");
                             startMs = QvClock::NowMs();
                             return std::string();
                         }});
    if (!error.empty())
        return error;
    const std::optional<std::string> manifest = QvReadTestFile(fixture.DumpFile("manifest.json"));
    const std::optional<std::string> events = QvReadTestFile(fixture.DumpFile("events.jsonl"));
    if (!manifest || !events)
        return "the device wrote no dump";
    const SegmentFloor floor = IsZR(segment)
                                   ? ZRFloor(segment, Lines(*events))
                                   : LyrantFloor(segment, Lines(*events), Number(Member(*manifest, "bytes_in")));
    if (!floor.error.empty())
        return floor.error;
    const std::string stored = CheckSegmentStored(segment, fixture);
    if (!stored.empty())
        return stored;
    const SegmentTimes::Read read = times.Take();
    if (!read.windowEnd)
        return "the update made no report that closes the window";
    const u64 excluded = segment.pauseBeforeOpenMs + segment.settleStepMs;
    const u64 windowMs = read.windowEnd->ms - startMs;
    const u64 waitedMs = read.windowEnd->ledger.sleptMs + read.windowEnd->ledger.timedOutMs;
    measurement.oursSeconds = double(windowMs - std::min(windowMs, excluded)) / 1000;
    measurement.peerSeconds = floor.seconds;
    measurement.waitsMs = waitedMs - std::min(waitedMs, excluded);
    if (read.lastSettling) {
        measurement.settlingReports = read.settlingReports;
        measurement.settlingSleptMs = read.lastSettling->ledger.sleptMs - read.windowEnd->ledger.sleptMs;
        measurement.settlingMs = read.lastSettling->ms - read.windowEnd->ms;
    }
    return {};
}

void SegmentOurs(benchmark::State& state, const SegmentCase& segment)
{
    const SegmentFixture fixture(segment);
    const MIDIUnit unit;
    qvbench::TimeEachRun<SegmentMeasurement>(
        state, fixture, [&](SegmentMeasurement& measurement) { return UpdateSegment(segment, fixture, measurement); },
        [&](const SegmentMeasurement& measurement) {
            state.counters["waits_ms"] = double(measurement.waitsMs);
            SegmentMeasured()[segment.name].push_back(measurement);
        });
}

void SegmentPeer(benchmark::State& state, const SegmentCase& segment)
{
    std::vector<double> floors;
    for (const SegmentMeasurement& run : SegmentMeasured()[segment.name])
        floors.push_back(run.peerSeconds);
    qvbench::FloorPeer(state, floors);
}

void PrintSettlingReports()
{
    for (const SegmentCase& segment : kSegmentCases) {
        const auto runs = SegmentMeasured().find(segment.name);
        if (IsZR(segment) || runs == SegmentMeasured().end() || runs->second.empty())
            continue;
        const SegmentMeasurement& run = runs->second.back();
        std::printf("settling %s: %u reports, slept %llu ms from the first to the last (prescribed %u ms), %llu ms "
                    "of clock time from the first to the last\n",
                    segment.name, run.settlingReports, static_cast<unsigned long long>(run.settlingSleptMs),
                    run.settlingReports == 0 ? 0u : (run.settlingReports - 1) * segment.settleStepMs,
                    static_cast<unsigned long long>(run.settlingMs));
    }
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

// --- TesselLive's patch carry-over ----------------------------------------------------

// One bank of 128 patches carried across 1.21 on the same paced link: a
// TesselLive at 1.20 updated to 1.21 (tools/gen_tone_memory.py, blocks of
// the generator's default size) walks bank (00 00) first. Ours, in clock
// time: from the walk's (8, 0) report to its first report of 50%, which
// follows the bank's last acknowledgement and pause. Peer: the floor of that
// bank from the device's event record: each request, the patch answered,
// the patch sent back and its acknowledgement at 3,125 bytes/s, plus the
// two 100 ms pauses the protocol prescribes per patch (after the answer and
// after the acknowledgement). Every run checks that the device took each
// patch of the bank once.
constexpr u32 kCarryBankPatches = 128;
constexpr u32 kCarryPausesMsPerPatch = 2 * 100;
constexpr char kCarryCase[] = "tessellive-carry";

// The clock time from the walk's first report to the end of its first bank.
class CarryTimes : public FinalResult {
public:
    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32 percent, void* context)
    {
        auto& self = *static_cast<CarryTimes*>(context);
        const u64 now = QvClock::NowMs();
        std::lock_guard<std::mutex> hold(self.mutex);
        if (kindOrResult != QvHWUPDATE_PROGRESS)
            self.SetResultLocked(kindOrResult);
        else if (stage != QvHWUPDATESTAGE_MODELDEFAULTS || self.bankMs)
            return;
        else if (!self.start && percent == 0)
            self.start = now;
        else if (self.start && percent >= 50)
            self.bankMs = now - *self.start;
    }

    std::optional<u64> BankMs() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return bankMs;
    }

private:
    std::optional<u64> start;
    std::optional<u64> bankMs;
};

// The floor of bank (00 00) from the device's event record, in seconds, or
// the error text.
std::string CarryFloor(const EngineFixture& fixture, double& seconds)
{
    const std::optional<std::string> manifest = QvReadTestFile(fixture.DumpFile("manifest.json"));
    const std::optional<std::string> events = QvReadTestFile(fixture.DumpFile("events.jsonl"));
    if (!manifest || !events)
        return "the device wrote no dump";
    u64 recordedIn = 0;
    u64 recordedOut = 0;
    u64 bytes = 0;
    u64 patchesTaken = 0;
    bool lastPatchOfBank = false;  // the patch before an acknowledgement went to bank (00 00)
    std::istringstream lines(*events);
    for (std::string line; std::getline(lines, line);) {
        const bool in = Member(line, "dir") == "in";
        const std::string op = Member(line, "op");
        const u64 length = Number(Member(line, "length"));
        (in ? recordedIn : recordedOut) += length;
        const bool firstBank = Member(line, "bank") == "0";
        if (in && op == "patch") {
            lastPatchOfBank = firstBank;
            if (firstBank && (!Member(line, "refused").empty() || !Member(line, "acknowledged").empty()))
                return "the device did not take a patch: " + line;
            patchesTaken += firstBank;
        }
        if ((op == "patch-request" || op == "patch") && firstBank)
            bytes += length;
        else if (!in && op == "patch-ack" && lastPatchOfBank)
            bytes += length;
    }
    if (recordedIn != Number(Member(*manifest, "bytes_in")) || recordedOut != Number(Member(*manifest, "bytes_out")))
        return "the event record does not hold every byte the device counted";
    if (patchesTaken != kCarryBankPatches)
        return "the device took " + std::to_string(patchesTaken) + " patches of bank (00 00), not " +
               std::to_string(kCarryBankPatches);
    seconds = double(bytes) / kLinkBytesPerSecond + double(patchesTaken * kCarryPausesMsPerPatch) / 1000;
    return {};
}

std::vector<double>& CarryFloors()
{
    static std::vector<double> floors;
    return floors;
}

std::string CarryOnce(const EngineFixture& fixture, double& oursSeconds)
{
    CarryTimes times;
    const std::string error =
        RunEngineUpdate({fixture.Scenario(), kHostOut, kHostIn, 0x140000, fixture.ImagePath(), 0, CarryTimes::Callback,
                         &times, [&] { return times.WaitForResult(); }, nullptr});
    if (!error.empty())
        return error;
    const std::optional<u64> bankMs = times.BankMs();
    if (!bankMs)
        return "the walk did not report the end of its first bank";
    double floor = 0;
    const std::string floorError = CarryFloor(fixture, floor);
    if (!floorError.empty())
        return floorError;
    CarryFloors().push_back(floor);
    oursSeconds = double(*bankMs) / 1000;
    return {};
}

void CarryOurs(benchmark::State& state)
{
    const EngineFixture fixture("gen_tone_memory.py", {"--device-version", "1.20", "--file-version", "1.21"});
    const MIDIUnit unit;
    qvbench::TimeEachRun<qvbench::OursSeconds>(
        state, fixture, [&](qvbench::OursSeconds& run) { return CarryOnce(fixture, run.oursSeconds); });
}

void CarryPeer(benchmark::State& state)
{
    qvbench::FloorPeer(state, CarryFloors());
}

[[maybe_unused]] const bool registered = [] {
    for (const EngineCase& engine : kEngines)
        qvbench::RegisterManualPair(engine.name, Ours, Peer, engine);
    for (const OwnMessagesCase& engine : kOwnMessagesCases)
        qvbench::RegisterManualPair(engine.name, OwnMessagesOurs, OwnMessagesPeer, engine);
    for (const SegmentCase& segment : kSegmentCases)
        qvbench::RegisterManualPair(segment.name, SegmentOurs, SegmentPeer, segment);
    benchmark::RegisterBenchmark((std::string(kCarryCase) + ":ours").c_str(), CarryOurs)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string(kCarryCase) + ":peer").c_str(), CarryPeer)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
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
    PrintSettlingReports();
    return status;
}
