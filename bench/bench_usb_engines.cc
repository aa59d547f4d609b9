// The USB firmware engines against the floor of the secure element's link,
// at clock scale 1 (unless QUORVEL_TIME_SCALE says otherwise), the link paced
// at 16,000 bytes/s by the simulated device, which counts every byte it
// carries both ways. Each case updates a simulated device once per iteration:
//
// - pl49: the PL49 keyboard interface's flash phase (after its prepare phase
//   and restart), a code stream of 100 packets of 64 bytes. Ours: from the
//   (2, 2, 0) report to the last stage-2 report. Peer: the link bytes of that
//   span plus the 60 ms pause the device needs after each packet (the packets
//   counted from the device's record of its flash writes).
// - floorusb: the floor unit's USB firmware, 8 KiB written and read back in
//   verified 8-byte pieces. Ours: from the start of the update to its result.
//   Peer: the link bytes of that span (writes and read-backs).
// - seatandrel: the Lyrant USB interface, 8 KiB of data in 8-byte chunks,
//   the interface ready at once. Ours: from the start of the update to its
//   result. Peer: the link bytes of that span, status reads included.
// - tolvexusb: the server-assisted engine against the Tolvex stand-in
//   (sim/server/origin.py --tolvex over TLS), which writes a 12 KiB image in
//   1 KiB WRTE blocks through the session and the device proxy. Ours: from
//   AllowServerFirmwareAccess to the end of WaitServerFirmwareAccess. Peer:
//   the link bytes of that span.
//
// All in clock time (manual time). Target: ours / peer at most 1.1 for each.
// The counters give the link bytes and, for ours, what the update thread
// slept of the span by the clock's ledger (the device's pacing included). A
// case whose device does not end up holding the image fails.
#include "QvBenchEngineRun.h"
#include "QvBenchRatio.h"
#include "QvBenchRuns.h"
#include "QvClock.h"
#include "QvHWUpdateEnginePL49Flash.h"
#include "QvHWUpdateEngineSeaTandrel.h"
#include "QvHWUpdateEngineTesselLiveUSB.h"
#include "QvHWUpdateEngineTolvexUSB.h"
#include "QvHWUpdateOptions.h"
#include "QvListedUsbDevice.h"
#include "QvMidiEngineWorld.h"
#include "QvNetworkMac.h"
#include "QvPL49Protocol.h"
#include "QvQuietTolvexApp.h"
#include "QvSeaTandrelHW.h"
#include "QvSecretsMemory.h"
#include "QvSim.h"
#include "QvSimTestWorld.h"
#include "QvStandInServer.h"
#include "QvStelkoHW.h"
#include "QvTempFolder.h"
#include "QvTrace.h"
#include "QvWaitUntil.h"
#include "SimSecureElementModels.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr u32 kLinkBytesPerSecond = 16000;
// An update takes seconds of clock time; this bounds it in real time.
constexpr auto kUpdateBound = std::chrono::minutes(5);
constexpr u32 kDeviceWaitMs = 60'000;

constexpr u32 kPL49Packets = 100;
constexpr u32 kPL49PacketBytes = 64;
constexpr u32 kFloorBytes = 8 * 1024;
constexpr u32 kInterfaceBytes = 8 * 1024;

// What the ours runs measured, by case, for the peer runs that follow them.
std::map<std::string, std::vector<double>>& Floors()
{
    static std::map<std::string, std::vector<double>> floors;
    return floors;
}

std::string Hex(u32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

u64 LinkBytes(const SimSecureElementModel::LinkBytes& bytes)
{
    return bytes.toDevice + bytes.fromDevice;
}

// --- The world -----------------------------------------------------------------------

// A simulated world of one device and the program's USB device list over
// it, counting the product's arrivals so that a restart can be waited out.
class UsbWorld {
public:
    // The scenario's device with the id, of the USB product.
    UsbWorld(const std::string& scenario, const std::string& id, u16 productIn) : sim(scenario), product(productIn)
    {
        if (!sim.Started()) {
            error = "the simulated world did not start: " + sim.Error();
            return;
        }
        if (QvFailed(manager.Initialize(PzDevice::kUpdaterAppId))) {
            error = "the USB device list did not start";
            return;
        }
        registration = manager.RegisterCallback(&Count, this);
        device = Connected();
        model = sim.World().SecureElement(id);
        if (device == nullptr || model == nullptr)
            error = id + " is not there";
    }
    ~UsbWorld()
    {
        if (registration != 0)
            manager.UnregisterCallback(registration);
        static_cast<void>(manager.Terminate());
    }
    UsbWorld(const UsbWorld&) = delete;
    UsbWorld& operator=(const UsbWorld&) = delete;

    const std::string& Error() const { return error; }
    SimWorld& World() { return sim.World(); }
    const QvTempFolder& Folder() const { return sim.Folder(); }
    QvUSBDevice* Device() const { return device; }
    SimSecureElementModel& Model() const { return *model; }

    // The connected device of the product, waited for; null when it never came.
    QvUSBDevice* Connected()
    {
        QvUSBDevice* found = nullptr;
        static_cast<void>(QvWaitUntil(
            [&] {
                found = QvListedUsbDevice(manager, product);
                return found != nullptr && found->IsConnected();
            },
            kDeviceWaitMs));
        return found != nullptr && found->IsConnected() ? found : nullptr;
    }

    u32 Arrivals()
    {
        std::lock_guard<std::mutex> hold(mutex);
        return arrivals;
    }

    // Whether the product arrived more often than before and is connected.
    bool Back(u32 before)
    {
        return QvWaitUntil(
            [&] {
                QvUSBDevice* listed = QvListedUsbDevice(manager, product);
                return Arrivals() > before && listed != nullptr && listed->IsConnected();
            },
            kDeviceWaitMs);
    }

private:
    static void Count(QvUSBDevice* arrived, bool added, void* context)
    {
        auto& world = *static_cast<UsbWorld*>(context);
        if (added && arrived != nullptr && arrived->info.productId == world.product) {
            std::lock_guard<std::mutex> hold(world.mutex);
            ++world.arrivals;
        }
    }

    QvSimTestWorld sim;
    const u16 product;
    QvUSBDeviceManager manager;
    QvUSBDevice* device = nullptr;
    SimSecureElementModel* model = nullptr;
    u32 registration = 0;
    std::mutex mutex;
    u32 arrivals = 0;
    std::string error;
};

// --- The update thread's reports -----------------------------------------------------------

// A point of the update: the clock time, the update thread's ledger and the
// device's link count.
struct Mark {
    u64 ms = 0;
    QvClock::Ledger ledger;
    SimSecureElementModel::LinkBytes link;
};

// Marks the span to measure on the update thread, chosen by a predicate over
// each progress report (a start and an end, the latest end counting), and
// lets the benchmark thread wait for the result.
class UpdateSpan {
public:
    // Which reports open and close the span; without them the span runs from
    // Begin() to the result.
    using Choice = std::function<bool(u32 stage, u32 percent)>;

    UpdateSpan(SimSecureElementModel& deviceIn, Choice startsIn, Choice endsIn)
        : device(deviceIn), starts(std::move(startsIn)), ends(std::move(endsIn))
    {
    }

    static void Callback(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32 percent, void* context)
    {
        static_cast<UpdateSpan*>(context)->Report(kindOrResult, stage, percent);
    }

    // The start when no report opens the span: just before the update
    // starts, on a new update thread, whose ledger is still empty.
    void Begin()
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!starts)
            start = Mark{QvClock::NowMs(), {}, device.CountedLinkBytes()};
    }

    std::optional<QvResult> WaitForResult()
    {
        std::unique_lock<std::mutex> hold(mutex);
        if (!ended.wait_for(hold, kUpdateBound, [&] { return result.has_value(); }))
            return std::nullopt;
        return result;
    }

    // The span's marks; nothing when it did not open or close.
    std::optional<std::pair<Mark, Mark>> Span() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        if (!start || !end)
            return std::nullopt;
        return std::make_pair(*start, *end);
    }

private:
    Mark Now() const { return {QvClock::NowMs(), QvClock::ThisThreadLedger(), device.CountedLinkBytes()}; }

    void Report(i32 kindOrResult, u32 stage, u32 percent)
    {
        const Mark now = Now();
        std::lock_guard<std::mutex> hold(mutex);
        if (kindOrResult != QvHWUPDATE_PROGRESS) {
            if (!ends)
                end = now;
            result = kindOrResult;
            ended.notify_all();
            return;
        }
        if (starts && !start && starts(stage, percent))
            start = now;
        else if (ends && start && ends(stage, percent))
            end = now;
    }

    SimSecureElementModel& device;
    const Choice starts;
    const Choice ends;
    mutable std::mutex mutex;
    std::condition_variable ended;
    std::optional<QvResult> result;
    std::optional<Mark> start;
    std::optional<Mark> end;
};

// Runs one phase of the engine to its result; the error text when it did
// not end in success.
std::string RunPhase(QvHWUpdateEngine& engine, u32 options, UpdateSpan& span)
{
    span.Begin();
    return qvbench::RunUpdate(engine, options | QvHWUPDATEOPTION_SILENT, UpdateSpan::Callback, &span,
                              [&] { return span.WaitForResult(); }, qvbench::AfterRun::kKeepOpen);
}

// What one iteration measured.
struct Measurement {
    double oursSeconds = 0;
    double peerSeconds = 0;
    u64 linkBytes = 0;
    u64 sleptMs = 0;
};

// The measurement of a span (start, end) whose floor is its link bytes plus pausesMs.
std::string Measure(const std::optional<std::pair<Mark, Mark>>& marks, u64 pausesMs, Measurement& measurement)
{
    if (!marks)
        return "the update did not mark the span to measure";
    const auto& [start, end] = *marks;
    measurement.linkBytes = LinkBytes(end.link) - LinkBytes(start.link);
    measurement.oursSeconds = double(end.ms - start.ms) / 1000;
    measurement.peerSeconds = double(measurement.linkBytes) / kLinkBytesPerSecond + double(pausesMs) / 1000;
    measurement.sleptMs = end.ledger.sleptMs - start.ledger.sleptMs;
    return {};
}

std::vector<u8> Pattern(size_t count, u32 seed)
{
    std::vector<u8> bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = u8(i * seed + (i >> 8) + 1);
    return bytes;
}

u16 Sum(const std::vector<u8>& bytes)
{
    u16 sum = 0;
    for (u8 byte : bytes)
        sum = u16(sum + byte);
    return sum;
}

void PutBigEndian(std::vector<u8>& out, u32 value, u32 bytes)
{
    for (u32 i = bytes; i-- > 0;)
        out.push_back(u8(value >> (8 * i)));
}

// Whether the device's store holds bytes at address.
bool Holds(SimWorld& world, const std::string& device, u32 address, const std::vector<u8>& bytes)
{
    std::vector<u8> stored(bytes.size());
    SimSecureElementMemory* memory = world.Memory(device);
    return memory != nullptr && memory->Read(address, stored.data(), u32(stored.size())) && stored == bytes;
}

std::string Scenario(const std::string& device)
{
    return "<quorvel-sim>\n" + device + "</quorvel-sim>\n";
}

std::string LinkRate()
{
    return " link-bytes-per-second=\"" + std::to_string(kLinkBytesPerSecond) + "\"";
}

// One update of a single-phase engine, measured from its start to its
// result; the device must then hold data at address 0.
std::string UpdateWhole(QvHWUpdateEngine& engine, const std::string& image, UsbWorld& world, const std::string& id,
                        const std::vector<u8>& data, Measurement& measurement)
{
    if (std::string error = qvbench::LoadAndOpen(engine, image); !error.empty())
        return error;
    UpdateSpan span(world.Model(), {}, {});
    if (std::string error = RunPhase(engine, 0, span); !error.empty())
        return error;
    static_cast<void>(engine.Close());
    if (!Holds(world.World(), id, 0, data))
        return id + " does not hold the firmware";
    return Measure(span.Span(), 0, measurement);
}

// --- pl49 ---------------------------------------------------------------------------

constexpr u16 kPL49Product = 0x4143;
constexpr u32 kPL49DeviceID = 0x80004;

std::string UpdatePL49(Measurement& measurement)
{
    UsbWorld world(Scenario(R"(<device id="pl49">
  <usb product="0x4143" location="0x14400000" name="Hushbox PL49" served="driver"/>
  <driver unique-id="PL49"/>
  <secure-element model="pl49-keyboard" esn="1" version="2.05" iop-version="1.02" iop-checksum="0"
                  reboot-ms="200")" + LinkRate() +
                            R"(/>
</device>
)"),
                   "pl49", kPL49Product);
    if (!world.Error().empty())
        return world.Error();

    // The checksum packet, then the new I/O-processor word, the data length
    // and the data, in packets of 64 bytes.
    const u32 body = kPL49Packets * kPL49PacketBytes;
    const std::vector<u8> data = Pattern(body - 6, 13);
    std::vector<u8> stream;
    PutBigEndian(stream, 0x0103, 2);
    PutBigEndian(stream, u32(data.size()), 4);
    stream.insert(stream.end(), data.begin(), data.end());
    std::vector<u8> payload{2};
    PutBigEndian(payload, Sum(data), 2);
    for (u32 at = 0; at < body; at += kPL49PacketBytes) {
        payload.push_back(u8(kPL49PacketBytes));
        payload.insert(payload.end(), stream.begin() + at, stream.begin() + at + kPL49PacketBytes);
    }
    QvVersion version;
    version.SetVersionNum("1.03");
    const std::string image =
        QvWriteFlashImage(world.Folder(), "pl49.plf", kPL49DeviceID, version.GetVersion(),
                          {{QvPL49::kCodeRecordType, 0, 0, u32(payload.size())}}, payload);

    QvStelkoHW element(world.Device(), 10);
    QvHWUpdateEnginePL49Flash engine(QvVersion(0), &element);
    if (std::string error = qvbench::LoadAndOpen(engine, image); !error.empty())
        return error;
    // The prepare phase restarts the keyboard into its update mode.
    const u32 arrivals = world.Arrivals();
    UpdateSpan prepare(world.Model(), {}, {});
    if (std::string error = RunPhase(engine, 0, prepare); !error.empty())
        return "prepare: " + error;
    const u32 options = engine.GetOptions() & QvPL49::kPhaseBits;
    if (options != QvPL49::kPhasePrepared)
        return "the prepare phase left the options " + Hex(options);
    if (!world.Back(arrivals))
        return "the keyboard did not come back in its update mode";

    UpdateSpan span(
        world.Model(), [](u32 stage, u32 percent) { return stage == QvHWUPDATESTAGE_WRITING && percent == 0; },
        [](u32 stage, u32) { return stage == QvHWUPDATESTAGE_WRITING; });
    if (std::string error = RunPhase(engine, options, span); !error.empty())
        return "flash: " + error;
    static_cast<void>(engine.Close());

    // The packets the keyboard took, each begun at the flash register.
    u64 packets = 0;
    const std::string packetStart = "pl49: flash 0x8207 ";
    for (const std::string& line : world.World().HostLog())
        packets += line.compare(0, packetStart.size(), packetStart) == 0;
    if (packets != kPL49Packets)
        return "the keyboard took " + std::to_string(packets) + " packets";
    return Measure(span.Span(), packets * QvPL49::kPacketPauseMs, measurement);
}

// --- floorusb -----------------------------------------------------------------------

std::string UpdateFloorUnit(Measurement& measurement)
{
    UsbWorld world(Scenario(R"(<device id="floor">
  <usb product="0x5057" location="0x14200000" name="Quorvel Floor" served="driver"/>
  <driver unique-id="FLOOR"/>
  <secure-element esn="1" version="2.05" iop-version="0.31" iop-checksum="0x1234")" +
                            LinkRate() + R"(/>
</device>
)"),
                   "floor", 0x5057);
    if (!world.Error().empty())
        return world.Error();
    const std::vector<u8> firmware = Pattern(kFloorBytes, 7);
    QvStelkoHW element(world.Device(), 10);
    QvHWUpdateEngineTesselLiveUSB engine(&element);
    return UpdateWhole(engine, QvWriteFlashImage(world.Folder(), "floor.usb", 0x140000, 0x01000000, {}, firmware),
                       world, "floor", firmware, measurement);
}

// --- seatandrel ---------------------------------------------------------------------

std::string UpdateInterface(Measurement& measurement)
{
    UsbWorld world(Scenario(R"(<device id="lyrant">
  <usb product="0x534D" location="0x14300000" name="Lyrant USB"/>
  <secure-element model="lyrant-usb-interface" esn="0" version="0.93" iop-version="0.00" iop-checksum="0"
                  reboot-ms="200" ready-polls="0")" +
                            LinkRate() + R"(/>
</device>
)"),
                   "lyrant", 0x534D);
    if (!world.Error().empty())
        return world.Error();
    // The header (length, sum of the data, new version word), then the data.
    const std::vector<u8> data = Pattern(kInterfaceBytes, 5);
    std::vector<u8> firmware;
    PutBigEndian(firmware, u32(data.size()), 4);
    PutBigEndian(firmware, Sum(data), 2);
    PutBigEndian(firmware, 0x0940, 2);
    firmware.insert(firmware.end(), data.begin(), data.end());
    QvSeaTandrelHW hardware(world.Device());
    QvHWUpdateEngineSeaTandrel engine(&hardware);
    return UpdateWhole(engine, QvWriteFlashImage(world.Folder(), "lyrant.luf", 0x700001, 0x01000000, {}, firmware),
                       world, "lyrant", data, measurement);
}

// --- tolvexusb ----------------------------------------------------------------------

// What the fixture is written with; the image is 12 KiB at 0x1000.
constexpr u32 kTolvexEsn = 0x0A0B0C0D;
constexpr u16 kTolvexProduct = 0x4650;
constexpr u32 kTolvexImageAddress = 0x1000;
constexpr u32 kTolvexImageBytes = 12 * 1024;

// The program's session calls, marking the server's access: from the call
// that allows it to the end of the wait for it (update thread).
class MarkedSession final : public IQvTolvexUSBSession {
public:
    MarkedSession(QvTolvexSystem& session, SimSecureElementModel& deviceIn,
                  std::optional<std::pair<Mark, Mark>>& spanIn)
        : inner(session), device(deviceIn), span(spanIn)
    {
    }

    void SetClientApp(IQvTolvexClientApp* app) override { inner.SetClientApp(app); }
    void SetHWClient(IQvTolvexClientStelkoHW* client) override { inner.SetHWClient(client); }
    IQvTolvexClientStelkoHW* GetHWClient() override { return inner.GetHWClient(); }
    void SetDeviceWord(u32 word) override { inner.SetDeviceWord(word); }
    void ClearSessionId() override { inner.ClearSessionId(); }
    u32 GetTimeout() override { return inner.GetTimeout(); }
    bool NeedsAuth() override { return inner.NeedsAuth(); }
    QvResult StartAuthentication(bool deviceFlavour, bool serverSide) override
    {
        return inner.StartAuthentication(deviceFlavour, serverSide);
    }
    QvResult WaitAuthenticationComplete(bool pump) override { return inner.WaitAuthenticationComplete(pump); }
    QvResult TNDRUpdateFirmware(QvVersion version, QvTolvexSystem::REQUESTCALLBACK callback, void* context) override
    {
        return inner.TNDRUpdateFirmware(version, callback, context);
    }
    QvResult WaitForServerFirmwareAccessRequest(i32 ms, u32& operation, QvStringEx& notice) override
    {
        return inner.WaitForServerFirmwareAccessRequest(ms, operation, notice);
    }
    QvResult AllowServerFirmwareAccess(QvTolvexSystem::FirmwareAccessProgress progress, void* context) override
    {
        start = Now();
        return inner.AllowServerFirmwareAccess(progress, context);
    }
    QvResult WaitServerFirmwareAccess(bool pump) override
    {
        const QvResult result = inner.WaitServerFirmwareAccess(pump);
        if (start)
            span = std::make_pair(*start, Now());
        return result;
    }

private:
    Mark Now() const { return {QvClock::NowMs(), QvClock::ThisThreadLedger(), device.CountedLinkBytes()}; }

    QvTolvexUSBSession inner;
    SimSecureElementModel& device;
    std::optional<Mark> start;
    std::optional<std::pair<Mark, Mark>>& span;  // read after the update's result
};

// The fixture and the certificates, made once for every run.
class TolvexSetup {
public:
    static TolvexSetup& Get()
    {
        static TolvexSetup setup;
        return setup;
    }
    const std::string& Error() const { return error; }
    const std::string& Folder() const { return folder.Path(); }
    std::string Certs() const { return folder / "certs"; }
    std::vector<u8> Image() const
    {
        const std::optional<std::string> bytes = QvReadTestFile(folder / "image.bin");
        return bytes ? std::vector<u8>(bytes->begin(), bytes->end()) : std::vector<u8>();
    }

private:
    TolvexSetup()
    {
        const std::vector<std::string> arguments = {QV_SOURCE_DIR "/tools/gen_stelko_fixture.py",
                                                    "--out",
                                                    folder.Path(),
                                                    "--esn",
                                                    Hex(kTolvexEsn),
                                                    "--version",
                                                    "1.05",
                                                    "--address",
                                                    Hex(kTolvexImageAddress),
                                                    "--size",
                                                    std::to_string(kTolvexImageBytes),
                                                    "--block",
                                                    "1024",
                                                    "--per-answer",
                                                    "4"};
        if (QvRunProgram("python3", arguments, QvChildProcess::Output::kInherited, qvbench::kProgramBoundMs) != 0)
            error = "gen_stelko_fixture.py failed";
        else if (!qvbench::MakeTestCertificates(Certs()))
            error = "the test certificates could not be made";
    }

    QvTempFolder folder;
    std::string error;
};

// The stand-in on a fresh copy of the server's store, running the write script.
std::string StartStandIn(const TolvexSetup& setup, QvStandInServer& origin)
{
    std::error_code failed;
    std::filesystem::copy_file(setup.Folder() + "/store.bin", setup.Folder() + "/server-store.bin",
                               std::filesystem::copy_options::overwrite_existing, failed);
    if (failed)
        return "the server's store cannot be copied: " + failed.message();
    const std::string certs = setup.Certs();
    if (!origin.Start(QvStandInScript("origin.py"),
                      {"--port", "0", "--tls-port", "0", "--cert", certs + "/localhost.pem", "--key",
                       certs + "/localhost.key", "--tolvex", setup.Folder() + "/standin.json", "--time-scale",
                       std::to_string(QvClock::GetTimeScale())}))
        return "the Tolvex stand-in did not start";
    const std::optional<std::string> answer = origin.Control(R"({"cmd": "config", "access_script": "write"})", 10'000);
    if (!answer || answer->find("\"ok\": true") == std::string::npos)
        return "the Tolvex stand-in did not take the write script";
    return {};
}

std::string UpdateThroughServer(Measurement& measurement)
{
    TolvexSetup& setup = TolvexSetup::Get();
    if (!setup.Error().empty())
        return setup.Error();
    // The device and the server start from copies of the same store.
    QvStandInServer origin;
    if (std::string error = StartStandIn(setup, origin); !error.empty())
        return error;
    QvTempFolder stores;
    const std::string deviceStore = stores / "device.bin";
    std::error_code failed;
    std::filesystem::copy_file(setup.Folder() + "/store.bin", deviceStore, failed);
    if (failed)
        return "the device's store cannot be copied: " + failed.message();
    UsbWorld world(Scenario(R"(<device id="unit">
  <usb product="0x4650" location="0x14100000" name="Quorvel Rack" served="driver"/>
  <driver unique-id="RACK"/>
  <secure-element esn=")" + Hex(kTolvexEsn) +
                            R"(" version="1.05" iop-version="0.31" iop-checksum="0x1234")" + LinkRate() + " image=\"" +
                            deviceStore + R"("/>
</device>
)"),
                   "unit", kTolvexProduct);
    if (!world.Error().empty())
        return world.Error();

    QvNetworkMac network{std::make_shared<qvsecrets::MemoryStore>()};
    network.SetProxy("", 0, false);
    if (QvFailed(network.Init(nullptr)))
        return "the network does not start";
    std::optional<std::pair<Mark, Mark>> access;
    std::string error;
    {
        QvTolvexSystem session(&network, "TNDR", 0x03900000, 3, 60);
        const std::string url = "tolvexs://localhost:" + std::to_string(origin.TlsPort()) + "/tolvex/";
        if (QvSucceeded(session.Initialize(url.c_str()))) {
            QvStelkoHW element(world.Device(), 10);
            QvQuietTolvexApp app;
            QvHWUpdateEngineTolvexUSB engine(std::make_unique<MarkedSession>(session, world.Model(), access), &element, &app);
            engine.SetReleaseVersion(QvVersion(0x01100000));
            if (QvSucceeded(engine.Open(0))) {
                UpdateSpan span(world.Model(), {}, {});
                error = RunPhase(engine, 0, span);
                static_cast<void>(engine.Close());
            } else {
                error = "the engine does not open";
            }
            static_cast<void>(session.UnInitialize());
        } else {
            error = "the session does not start";
        }
    }
    static_cast<void>(network.UnInit());
    if (!error.empty())
        return error;
    const std::vector<u8> image = setup.Image();
    if (image.size() != kTolvexImageBytes || !Holds(world.World(), "unit", kTolvexImageAddress, image))
        return "the device does not hold the image";
    return Measure(access, 0, measurement);
}

// --- Cases ---------------------------------------------------------------------------

struct EngineCase {
    const char* name;
    std::string (*update)(Measurement& measurement);
};

const EngineCase kCases[] = {
    {"pl49", UpdatePL49},
    {"floorusb", UpdateFloorUnit},
    {"seatandrel", UpdateInterface},
    {"tolvexusb", UpdateThroughServer},
};

void Ours(benchmark::State& state, const EngineCase& engine)
{
    qvbench::TimeEachRun<Measurement>(state, qvbench::NoFixture{}, engine.update, [&](const Measurement& measurement) {
        state.counters["link_bytes"] = double(measurement.linkBytes);
        state.counters["slept_ms"] = double(measurement.sleptMs);
        Floors()[engine.name].push_back(measurement.peerSeconds);
    });
}

void Peer(benchmark::State& state, const EngineCase& engine)
{
    qvbench::FloorPeer(state, Floors()[engine.name]);
}

[[maybe_unused]] const bool registered = [] {
    for (const EngineCase& engine : kCases)
        qvbench::RegisterManualPair<EngineCase>(engine.name, Ours, Peer, engine);
    return true;
}();

}  // namespace

int main(int argc, char** argv)
{
    QvSetConsoleTrace(false);
    static_cast<void>(QvClock::KeepLedger(true));
    QvSim::Register();
    return qvbench::QvBenchMain(argc, argv);
}
