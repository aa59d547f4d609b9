// qv_flash_update: updates one device from a flash file through the engine
// the engine choice gives its device id, as the main window's flash flow
// drives it (load, open, start, wait for the final report, close), without
// windows: every question is answered yes (a warning Open gives of the MIDI
// interface is printed as a "warning:" line, and the update goes on), the
// progress goes to standard
// output as "stage N P%" lines and the outcome as "result 0x%08X". With
// QUORVEL_SIM naming a scenario file it updates a device of that simulated
// world, which writes what it keeps (a flash device's dump) as it stops.
// With --usb PRODUCT the engine also gets the USB device of that product id
// and the hardware object made on it (the secure element's access object, or
// for 0x534D the Lyrant USB interface's); without --device-id it is then the
// device's USB firmware engine. An engine
// that updates in phases (the PL49 keyboard interface's) runs to its last
// phase: between two phases the device is power-cycled, as the flow asks the
// user to, and the runner waits until it has left and come back; in a
// simulated world it power-cycles a device that does not restart by itself.
// With --save-bundle and --load-bundle the engine saves the device's tones
// to a bundle file, or takes another bundle's, on its way (the flash engines
// that keep tones in bundles); with the option word's "no code" bit set no
// flash file is needed. --tones-folder gives an engine that carries the
// device's tones onto another tone layout the folder of its recovery bundle;
// a failed update prints "kept tones saved in PATH". --data-folder gives an
// engine whose patch carry-over depends on the version the update started
// from the folder of its record of that version; a run that could not judge
// it prints "patch carry-over unknown: ...".
// --resources and --restore give a wireless engine the folder of the
// program's built-in images and the receiver controller's restore file.
// --server-firmware VERSION --tolvex URL --usb PRODUCT runs the
// server-assisted update of the device's USB firmware: the runner opens a
// Tolvex session on the URL (tolvexs only: the server reads and writes the
// device through it), and the server authenticates the device and writes
// the firmware of that release; no flash file is read.
// Exit codes: 0 the update succeeded, 1 it failed, 2 bad arguments or a
// scenario that cannot be used.
#include "PzMIDI.h"
#include "QvClock.h"
#include "QvErrorText.h"
#include "QvHWEngineFactory.h"
#include "QvHWEngineRoles.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateEnginePL49Flash.h"
#include "QvHWUpdateEngineZRFlashBase.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDIDeviceIO.h"
#include "QvNetworkMac.h"
#include "QvPL49Protocol.h"
#include "QvSeaTandrelHW.h"
#include "QvSecretsMemory.h"
#include "QvSim.h"
#include "QvStelkoHW.h"
#include "QvSyncEvent.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"
#include "QvVersion.h"
#include "SimWorld.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace {

constexpr int kExitUpdated = 0;
constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;

constexpr char kUsage[] =
    "usage: qv_flash_update --file F --device-id ID [--options HEX] [--forced] [--in N --out N] [--usb PRODUCT]\n"
    "                       [--save-bundle F] [--load-bundle F] [--tones-folder DIR]\n"
    "                       [--data-folder DIR]\n"
    "       qv_flash_update --file F --usb PRODUCT [--options HEX]\n"
    "       qv_flash_update --server-firmware VERSION --tolvex URL --usb PRODUCT\n"
    "  --file F        the flash file (not needed when the options have the no-code bit 0x80)\n"
    "  --device-id ID  the device id the engine is chosen by (0x150001 or decimal)\n"
    "  --usb PRODUCT   the USB device of that product id (hexadecimal): the engine gets it and its\n"
    "                  secure element; without --device-id its USB firmware engine is chosen and the\n"
    "                  MIDI ports are taken only when --in or --out is given\n"
    "  --options HEX   the update's options word (default 0)\n"
    "  --forced        assume the device id when no device answers\n"
    "  --in N, --out N the MIDI in port and out port by their place in the port lists (default 0, the first pair)\n"
    "  --save-bundle F save the device's tones to the bundle file F first (sets the option 0x8)\n"
    "  --load-bundle F put the tones of the bundle file F into the device or the image (sets the option 0x10)\n"
    "  --tones-folder DIR  where tones kept onto firmware of another tone layout are saved while the\n"
    "                  update runs; a failed update names the file left there\n"
    "  --data-folder DIR  where an engine records the version an update started from, read again when\n"
    "                  the device is found in boot code\n"
    "  --resources DIR the folder of the program's built-in images (wireless units)\n"
    "  --restore FILE  the receiver controller's restore file (wireless units)\n"
    "  --server-firmware VERSION  the USB firmware release (e.g. 1.10 or 2.10b) the Tolvex server\n"
    "                  writes into the device itself, through a session on --tolvex\n"
    "  --tolvex URL    the Tolvex server, tolvexs://HOST[:PORT]/tolvex/\n"
    "Set QUORVEL_SIM to a scenario file to update a simulated device.\n";

struct Arguments {
    std::string file;
    u32 deviceID = QvHWUpdateEngine::kUnknownDevice;
    bool haveDeviceID = false;
    u32 options = 0;
    bool forced = false;
    u32 inPort = 0;
    u32 outPort = 0;
    bool portsGiven = false;
    bool usb = false;
    u32 usbProduct = 0;
    std::string saveBundle;
    std::string loadBundle;
    std::string tonesFolder;
    std::string dataFolder;
    std::string resources;
    std::string restore;
    // The server-assisted update: the release, packed (0: none), and the server.
    u32 serverFirmware = 0;
    bool haveServerFirmware = false;
    std::string tolvexUrl;
};

// The value as a full path, which the document layer takes; empty when it cannot be made one.
std::string FullPath(const char* value)
{
    std::error_code failed;
    std::string path = *value != 0 ? std::filesystem::absolute(value, failed).string() : std::string();
    return failed ? std::string() : path;
}

// The whole text as a number of the base (0: C's prefixes); false for
// anything else or a value past 32 bits.
bool ParseNumber(const char* text, int base, u32& value)
{
    if (text == nullptr || *text == 0 || *text == '-' || *text == '+')
        return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text, &end, base);
    if (errno != 0 || *end != 0 || parsed > 0xFFFFFFFFull)
        return false;
    value = u32(parsed);
    return true;
}

// A release text of the version forms (digits, dots, a letter at the end
// at most) that packs to a version; false for anything else.
bool ParseRelease(const char* text, u32& packed)
{
    const std::string value = text;
    if (value.empty() || value.size() >= QvVersion::kTextSize || !std::isdigit(u8(value.front())))
        return false;
    for (size_t i = 0; i < value.size(); ++i) {
        const u8 c = u8(value[i]);
        const bool letterAtEnd = i + 1 == value.size() && std::islower(c) != 0;
        if (std::isdigit(c) == 0 && c != '.' && !letterAtEnd)
            return false;
    }
    if (value.find('.') == std::string::npos)
        return false;
    QvVersion version;
    version.SetVersionNum(value.c_str());
    packed = version.GetVersion();
    return packed != 0;
}

// A Tolvex server URL: the TLS scheme and a host.
bool IsTolvexUrl(const std::string& url)
{
    static const std::string kScheme = "tolvexs://";
    return url.compare(0, kScheme.size(), kScheme) == 0 && url.size() > kScheme.size() && url[kScheme.size()] != '/' &&
           std::none_of(url.begin(), url.end(), [](char c) { return u8(c) <= ' ' || u8(c) == 0x7F; });
}

// The rules between the arguments of a server-assisted update; false with
// the reason in error.
bool CheckServerArguments(const Arguments& arguments, std::string& error)
{
    if (!arguments.haveServerFirmware && arguments.tolvexUrl.empty())
        return true;
    if (!arguments.haveServerFirmware)
        error = "--tolvex needs --server-firmware";
    else if (arguments.tolvexUrl.empty())
        error = "--server-firmware needs --tolvex";
    else if (!arguments.usb)
        error = "--server-firmware needs --usb";
    else if (!arguments.file.empty() || arguments.haveDeviceID)
        error = "--server-firmware takes no --file or --device-id: the server sends the firmware";
    else if (!arguments.saveBundle.empty() || !arguments.loadBundle.empty() || arguments.options != 0)
        error = "--server-firmware takes no bundles or options";
    return error.empty();
}

// False with the reason in error.
bool ParseArguments(int argc, char** argv, Arguments& arguments, std::string& error)
{
    bool& haveDevice = arguments.haveDeviceID;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--forced") {
            arguments.forced = true;
            continue;
        }
        const bool known = name == "--file" || name == "--device-id" || name == "--options" || name == "--in" ||
                           name == "--out" || name == "--usb" || name == "--save-bundle" || name == "--load-bundle" ||
                           name == "--tones-folder" || name == "--data-folder" ||
                           name == "--resources" || name == "--restore" || name == "--server-firmware" ||
                           name == "--tolvex";
        if (!known) {
            error = "unknown argument \"" + name + "\"";
            return false;
        }
        if (i + 1 == argc) {
            error = name + " needs a value";
            return false;
        }
        const char* value = argv[++i];
        bool parsed = true;
        if (name == "--file") {
            arguments.file = FullPath(value);
            parsed = !arguments.file.empty();
        } else if (name == "--save-bundle" || name == "--load-bundle" || name == "--tones-folder" ||
                   name == "--data-folder" || name == "--resources" || name == "--restore") {
            std::string& path = name == "--save-bundle"    ? arguments.saveBundle
                                : name == "--load-bundle"  ? arguments.loadBundle
                                : name == "--tones-folder" ? arguments.tonesFolder
                                : name == "--data-folder"  ? arguments.dataFolder
                                : name == "--resources"    ? arguments.resources
                                                           : arguments.restore;
            path = FullPath(value);
            parsed = !path.empty();
        } else if (name == "--server-firmware") {
            parsed = ParseRelease(value, arguments.serverFirmware);
            arguments.haveServerFirmware = true;
        } else if (name == "--tolvex") {
            arguments.tolvexUrl = value;
            parsed = IsTolvexUrl(arguments.tolvexUrl);
        } else if (name == "--device-id") {
            parsed = ParseNumber(value, 0, arguments.deviceID);
            haveDevice = true;
        } else if (name == "--options") {
            parsed = ParseNumber(value, 16, arguments.options);
        } else if (name == "--usb") {
            parsed = ParseNumber(value, 16, arguments.usbProduct) && arguments.usbProduct <= 0xFFFF;
            arguments.usb = true;
        } else {
            parsed = ParseNumber(value, 10, name == "--in" ? arguments.inPort : arguments.outPort);
            arguments.portsGiven = true;
        }
        if (!parsed) {
            error = name + " does not take \"" + value + "\"";
            return false;
        }
    }
    if (!CheckServerArguments(arguments, error))
        return false;
    const bool fileNeeded = (arguments.options & QvHWUPDATEOPTION_NOCODE) == 0 && !arguments.haveServerFirmware;
    if ((fileNeeded && arguments.file.empty()) || (!haveDevice && !arguments.usb)) {
        error = fileNeeded && arguments.file.empty() ? "--file is missing" : "--device-id or --usb is missing";
        return false;
    }
    if (!arguments.saveBundle.empty())
        arguments.options |= QvHWUPDATEOPTION_SAVEPATCHES;
    if (!arguments.loadBundle.empty())
        arguments.options |= QvHWUPDATEOPTION_USEOTHERPATCHES;
    return true;
}

// The engines' trace lines, on standard error, so that standard output
// holds only the progress and the result.
class StandardErrorTrace : public QvTraceSink {
public:
    void OutputTrace(const char* text, u32) override { std::fputs(text, stderr); }
};

// Prints the progress reports and keeps the final one. A line is printed when
// the stage changes, a stage starts again, or its percent gained 10 points
// or reached 100. The engine calls it on its update thread; the main thread
// waits for the final report.
class ProgressPrinter {
public:
    ProgressPrinter() { static_cast<void>(finished.InitManualReset()); }

    static void Report(QvHWUpdateEngine*, i32 kindOrResult, u32 stage, u32 percent, void* context)
    {
        auto* printer = static_cast<ProgressPrinter*>(context);
        if (kindOrResult == QvHWUPDATE_PROGRESS)
            printer->Progress(stage, percent);
        else
            printer->Finish(kindOrResult);
    }

    // The final report's result.
    QvResult WaitForResult()
    {
        static_cast<void>(finished.Wait(QvClock::kForever));
        return result;
    }

private:
    void Progress(u32 stage, u32 percent)
    {
        const bool worthALine = stage != lastStage || percent < lastPercent || percent >= lastPercent + 10 ||
                                (percent == 100 && lastPercent != 100);
        if (!worthALine)
            return;
        lastStage = stage;
        lastPercent = percent;
        std::printf("stage %u %u%%\n", stage, percent);
        std::fflush(stdout);
    }

    void Finish(QvResult outcome)
    {
        result = outcome;
        static_cast<void>(finished.Fire());
    }

    static constexpr u32 kNoStage = 0xFFFFFFFF;
    u32 lastStage = kNoStage;
    u32 lastPercent = 0;
    QvResult result = kQvErrFailure;  // written before the event fires, read after it
    QvSyncEvent finished;
};

// What the program's window says when the engine warns of the MIDI
// interface the device is reached through.
constexpr char kInterfaceWarning[] =
    "Your device is connected through a MIDI interface that may not pass firmware updates reliably.";

bool AnswerYes(u32, void*)
{
    return true;
}

// The device's two port objects of the platform MIDI system, held as the
// device object holds them: the link uses them, and an engine whose device
// takes its ports away on a reboot puts the new ones in their place.
class DevicePorts {
public:
    DevicePorts() = default;
    DevicePorts(const DevicePorts&) = delete;
    DevicePorts& operator=(const DevicePorts&) = delete;
    ~DevicePorts()
    {
        if (in == nullptr && out == nullptr)
            return;
        IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
        if (system == nullptr)
            return;
        if (in != nullptr)
            system->ReleaseMIDIInPort(in);
        if (out != nullptr)
            system->ReleaseMIDIOutPort(out);
        PzMIDI::ReleaseMIDISystem(system);
    }

    // Takes the in port and out port at those places of the system's port
    // lists and attaches them to link; false with the reason in error.
    bool Take(QvMIDIDeviceIO& link, u32 inPlace, u32 outPlace, std::string& error)
    {
        IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
        if (system == nullptr) {
            error = "no MIDI system";
            return false;
        }
        QvArray<QvStringEx> inNames(8, 8);
        QvArray<QvStringEx> outNames(8, 8);
        system->GetMIDIInPortNames(inNames);
        system->GetMIDIOutPortNames(outNames);
        if (inPlace >= inNames.GetCount() || outPlace >= outNames.GetCount()) {
            PzMIDI::ReleaseMIDISystem(system);
            error = "no MIDI port pair at in " + std::to_string(inPlace) + ", out " + std::to_string(outPlace) + " (" +
                    std::to_string(inNames.GetCount()) + " in ports, " + std::to_string(outNames.GetCount()) +
                    " out ports)";
            return false;
        }
        const QvStringEx& inName = *inNames.Get(inPlace);
        const QvStringEx& outName = *outNames.Get(outPlace);
        in = system->AcquireMIDIInPort(inName);
        out = system->AcquireMIDIOutPort(outName);
        PzMIDI::ReleaseMIDISystem(system);
        if (in == nullptr || out == nullptr) {
            error = "the MIDI ports went away";
            return false;
        }
        if (QvFailed(link.AttachIOPorts(out, in))) {
            error = "the MIDI ports could not be attached";
            return false;
        }
        std::printf("ports: in \"%s\", out \"%s\"\n", static_cast<const char*>(inName),
                    static_cast<const char*>(outName));
        return true;
    }

    IQvMIDIInPort* in = nullptr;
    IQvMIDIOutPort* out = nullptr;
};

// The USB device of one product id and the hardware objects made on it, as
// the device object makes them, for the engine's transports. Holds the USB
// device list open for the run; declared before the engine that uses it.
class UsbHardware {
public:
    UsbHardware() = default;
    UsbHardware(const UsbHardware&) = delete;
    UsbHardware& operator=(const UsbHardware&) = delete;
    ~UsbHardware()
    {
        secureElement.reset();
        usbInterface.reset();
        if (registration != 0)
            PzDevice::GetUSBDeviceManager()->UnregisterCallback(registration);
        if (listOpen)
            static_cast<void>(PzDevice::Terminate());
    }

    // How often the device left and arrived since the list opened.
    struct Comings {
        u32 left = 0;
        u32 arrived = 0;
    };
    Comings Count() const
    {
        std::lock_guard<std::mutex> hold(mutex);
        return comings;
    }
    bool IsConnected() const { return device != nullptr && device->IsConnected(); }
    u16 Product() const { return product; }

    // False with the reason in error when no device has the product id.
    bool Find(u16 productId, std::string& error)
    {
        static_cast<void>(PzDevice::Init(PzDevice::kUpdaterAppId));
        listOpen = true;
        product = productId;
        registration = PzDevice::GetUSBDeviceManager()->RegisterCallback(&Changed, this);
        QvArray<QvUSBDevice*> devices(8, 8);
        PzDevice::GetUSBDeviceManager()->GetDeviceList(devices);
        for (u32 i = 0; i < devices.GetCount() && device == nullptr; ++i) {
            if ((*devices.Get(i))->info.productId == productId)
                device = *devices.Get(i);
        }
        if (device == nullptr) {
            char text[64];
            std::snprintf(text, sizeof text, "no USB device of product id 0x%04X", unsigned(productId));
            error = text;
            return false;
        }
        // The Lyrant USB interface shows its register file through the
        // secure element's interface type; it gets its own object instead.
        const char* with = "";
        if (device->IsInterfaceSupported(QvUSBDevice::kItfStelko)) {
            if (productId == kInterfaceUnitProduct) {
                usbInterface = std::make_unique<QvSeaTandrelHW>(device);
                with = " with a USB interface";
            } else {
                secureElement = std::make_unique<QvStelkoHW>(device, 10);
                with = " with a secure element";
            }
        }
        std::printf("usb device 0x%04X%s\n", unsigned(productId), with);
        return true;
    }

    void Fill(QvHWEngineTransports& transports) const
    {
        transports.usbDevice = device;
        transports.secureElement = secureElement.get();
        transports.usbInterface = usbInterface.get();
    }

private:
    static constexpr u16 kInterfaceUnitProduct = 0x534D;

    // On the USB device manager's thread.
    static void Changed(QvUSBDevice* changed, bool added, void* context)
    {
        auto& self = *static_cast<UsbHardware*>(context);
        if (changed == nullptr || changed->info.productId != self.product)
            return;
        std::lock_guard<std::mutex> hold(self.mutex);
        ++(added ? self.comings.arrived : self.comings.left);
    }

    bool listOpen = false;
    u16 product = 0;
    u32 registration = 0;
    QvUSBDevice* device = nullptr;
    std::unique_ptr<QvStelkoHW> secureElement;
    std::unique_ptr<QvSeaTandrelHW> usbInterface;
    mutable std::mutex mutex;
    Comings comings;  // under mutex
};

// The server's text as one printable line: control characters become '?'.
std::string Printable(const char* text)
{
    std::string line = text != nullptr ? text : "";
    for (char& c : line) {
        if (u8(c) < ' ' || u8(c) == 0x7F)
            c = '?';
    }
    return line;
}

// The session's listener: prints what the server asks and reports, on the
// session's threads, one whole line a call.
class PrintingTolvexApp : public IQvTolvexClientApp {
public:
    void TolvexWaiting() override {}
    void TolvexAuthenticationStarted() override { Print("server: authentication started"); }
    void TolvexAuthenticationCompleted(QvResult code, const char* text) override
    {
        char line[64];
        std::snprintf(line, sizeof line, "server: authentication 0x%08X", u32(code));
        Print(text != nullptr && *text != 0 ? std::string(line) + " " + Printable(text) : std::string(line));
    }
    void TolvexFirmwareAccessRequest(u32 operation, const char* notice) override
    {
        Print("server: firmware access " + std::to_string(operation) + " " + Printable(notice));
    }
    void TolvexFirmwareAccessDone(QvResult code) override
    {
        char line[64];
        std::snprintf(line, sizeof line, "server: firmware access done 0x%08X", u32(code));
        Print(line);
    }
    void TolvexMessageBox(const char* text) override { Print("server: message " + Printable(text)); }
    void TolvexCommandRequest(u32, u32, const char*, const char*, const char*) override {}
    void TolvexSetPingWait(u32) override {}

private:
    static void Print(const std::string& line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }
};

// The Tolvex session of a server-assisted update with its network object
// and listener; declared before the engine, which binds it while open. Its
// session cookie stays in memory.
class ServerSession {
public:
    ServerSession() = default;
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;
    ~ServerSession()
    {
        if (session)
            static_cast<void>(session->UnInitialize());
        session.reset();
        if (networkUp)
            static_cast<void>(network.UnInit());
    }

    // False with the reason in error.
    bool Start(const std::string& url, std::string& error)
    {
        // The updater's own tag and Tolvex version, a minute's time-out.
        constexpr u32 kAppVersion = 0x03900000;
        constexpr u32 kTolvexVersion = 3;
        constexpr u32 kTimeoutSeconds = 60;
        const QvResult up = network.Init(nullptr);
        if (QvFailed(up)) {
            error = "the network did not start";
            return false;
        }
        networkUp = true;
        try {
            session.emplace(&network, "TNDR", kAppVersion, kTolvexVersion, kTimeoutSeconds);
        } catch (const QvTolvexSystemError&) {
            error = "the Tolvex session could not be made";
            return false;
        }
        if (QvFailed(session->Initialize(QvStringEx(url.c_str())))) {
            session.reset();
            error = "the Tolvex session did not start for " + url;
            return false;
        }
        return true;
    }

    void Fill(QvHWEngineTransports& transports)
    {
        transports.tolvexSession = session ? &*session : nullptr;
        transports.tolvexClientApp = &app;
    }

private:
    PrintingTolvexApp app;  // outlives the session that calls it
    QvNetworkMac network{std::make_shared<qvsecrets::MemoryStore>()};
    bool networkUp = false;
    std::optional<QvTolvexSystem> session;
};

// The device as detection found it.
void PrintDevice(const QvHWUpdateEngine::DEVICE_INFO& device)
{
    const bool forced = (device.flags & QvHWUpdateEngine::kDeviceForced) != 0;
    const bool bootCode = (device.flags & QvHWUpdateEngine::kDeviceInBootCode) != 0;
    std::printf("device 0x%06X in %s%s\n", device.deviceID, bootCode ? "boot code" : "normal operation",
                forced ? ", forced" : "");
    std::fflush(stdout);
}

// A failure before the update thread ran: its step, what it worked on and
// the code's text on standard error, its result on standard output.
int Failed(const std::string& step, QvResult result)
{
    std::fprintf(stderr, "qv_flash_update: %s failed: %s\n", step.c_str(),
                 static_cast<const char*>(QvErrorToString(result)));
    std::printf("result 0x%08X\n", u32(result));
    return kExitFailed;
}

// A failed update's code in words on standard error, with the cause the
// engine kept beside it (a bundle's missing path or damaged file) when it
// has one.
void ReportFailure(QvResult result, QvResult cause)
{
    std::string line = "qv_flash_update: the update failed: ";
    line += static_cast<const char*>(QvErrorToString(result));
    if (QvFailed(cause) && cause != result)
        line += std::string(" Cause: ") + static_cast<const char*>(QvErrorToString(cause));
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Polls ready every 20 clock milliseconds for up to ms; its last answer.
template <typename Ready>
bool WaitFor(Ready ready, u32 ms)
{
    const u64 end = QvClock::NowMs() + ms;
    while (!ready()) {
        if (QvClock::NowMs() >= end)
            return ready();
        QvClock::SleepMs(20);
    }
    return true;
}

// The id of the simulated device with the USB product id; empty for none.
std::string SimulatedDevice(const SimWorld& world, u16 product)
{
    for (const SimDeviceEntry& entry : world.Scenario().devices) {
        if (entry.usb && entry.usb->product == product)
            return entry.id;
    }
    return {};
}

// The power cycle between two phases: waits until the device has left (a
// device that restarts by itself does so at once; a person takes longer)
// and come back. In a simulated world the runner power-cycles a device that
// stays. before is the count taken when the phase started. False with the
// reason on standard error.
bool PowerCycle(UsbHardware& usb, UsbHardware::Comings before)
{
    constexpr u32 kSelfRestartMs = 3000;
    constexpr u32 kPersonMs = 120000;
    constexpr u32 kSimulatedDownMs = 1000;
    constexpr u32 kBackMs = 30000;
    std::printf("power cycle: turn the device off, then on again\n");
    std::fflush(stdout);
    const auto left = [&] { return usb.Count().left > before.left; };
    if (!WaitFor(left, kSelfRestartMs)) {
        std::shared_ptr<SimWorld> world = SimWorld::Current();
        const std::string id = world ? SimulatedDevice(*world, usb.Product()) : std::string();
        if (!id.empty())
            static_cast<void>(world->Reboot(id, kSimulatedDownMs));
        if (!WaitFor(left, kPersonMs)) {
            std::fprintf(stderr, "qv_flash_update: the device was not turned off\n");
            return false;
        }
    }
    if (!WaitFor([&] { return usb.Count().arrived > before.arrived && usb.IsConnected(); }, kBackMs)) {
        std::fprintf(stderr, "qv_flash_update: the device did not come back\n");
        return false;
    }
    return true;
}

// Whether the engine left the bit of a further phase in its options word
// (the PL49 keyboard interface's: prepared, or flash written).
bool NextPhaseDue(const QvHWUpdateEngine& engine)
{
    if (dynamic_cast<const QvHWUpdateEnginePL49Flash*>(&engine) == nullptr)
        return false;
    const u32 phase = engine.GetOptions() & QvPL49::kPhaseBits;
    return phase == QvPL49::kPhasePrepared || phase == QvPL49::kPhaseFlashWritten;
}

// The PL49 found the device's USB firmware too old and did nothing: the flow
// tells the user and ends the update as cancelled.
bool TooOldForUpdate(const QvHWUpdateEngine& engine)
{
    return dynamic_cast<const QvHWUpdateEnginePL49Flash*>(&engine) != nullptr &&
           (engine.GetOptions() & QvPL49::kPhaseBits) == QvPL49::kPhaseOlderFirmware;
}

// Starts one run of the engine with the options and waits for its final
// report: the run's result, or the start's failure (started false).
QvResult RunPhase(QvHWUpdateEngine& engine, u32 options, bool& started)
{
    ProgressPrinter printer;
    const QvResult start = engine.StartUpdate(options, AnswerYes, nullptr, ProgressPrinter::Report, &printer);
    started = QvSucceeded(start);
    return started ? printer.WaitForResult() : start;
}

// A device of the ZR family whose engine keeps no tones in bundles: bundle
// paths given for it would go unused and the run would still succeed.
bool IgnoresBundles(const QvHWUpdateEngine& engine)
{
    const auto* zr = dynamic_cast<const QvHWUpdateEngineZRFlashBase*>(&engine);
    return zr != nullptr && !zr->RunsBundleSteps();
}

// Loads, opens, starts and waits for the final report, then runs the
// further phases the engine asks for, each after a power cycle of the USB
// device (usb, null without one); the exit code.
int Update(QvHWUpdateEngine& engine, const Arguments& arguments, UsbHardware* usb)
{
    if (!arguments.file.empty()) {
        const QvResult loaded = engine.LoadFlashFile(QvStringEx(arguments.file.c_str()));
        if (QvFailed(loaded))
            return Failed("loading the flash file " + arguments.file, loaded);
    }
    const QvResult opened = engine.Open(arguments.forced ? arguments.deviceID : QvHWUpdateEngine::kUnknownDevice);
    if (opened == kQvHWErrEdirolInterface) {
        // The engine is open: the warning is the user's to confirm, and the
        // runner answers yes.
        std::printf("warning: %s\n", kInterfaceWarning);
        std::fflush(stdout);
    } else if (QvFailed(opened)) {
        return Failed("opening the device", opened);
    }
    const QvHWUpdateEngine::DEVICE_INFO device = engine.GetDeviceInfo(0, false);
    PrintDevice(device);
    if ((!arguments.saveBundle.empty() || !arguments.loadBundle.empty()) && IgnoresBundles(engine)) {
        static_cast<void>(engine.Close());
        std::fprintf(stderr, "qv_flash_update: device 0x%06X keeps no tones in bundles\n", device.deviceID);
        return kExitBadArguments;
    }
    UsbHardware::Comings before = usb != nullptr ? usb->Count() : UsbHardware::Comings();
    bool started = false;
    QvResult result = RunPhase(engine, arguments.options, started);
    while (started && QvSucceeded(result) && NextPhaseDue(engine)) {
        if (usb == nullptr || !PowerCycle(*usb, before)) {
            result = kQvErrFailure;
            break;
        }
        before = usb->Count();
        std::printf("next phase\n");
        std::fflush(stdout);
        // The engine's own options word names the phase.
        result = RunPhase(engine, engine.GetOptions(), started);
    }
    if (started && QvSucceeded(result) && TooOldForUpdate(engine)) {
        std::fprintf(stderr, "qv_flash_update: Please update your Hushbox PL49 USB firmware before attempting "
                             "this operation.\n");
        result = kQvErrCancelled;
    }
    // Closing lets the link go; on a MIDI device with a handshake it is the
    // update's last step too.
    const QvResult closed = engine.Close();
    if (started && QvSucceeded(result) && closed == kQvHWErrClosingStepMissing) {
        std::fprintf(stderr, "qv_flash_update: the firmware is complete, but the update ended without its closing "
                             "step: a second run finishes it\n");
        result = closed;
    }
    if (!started) {
        char step[64];
        std::snprintf(step, sizeof step, "starting the update of device 0x%06X", device.deviceID);
        return Failed(step, result);
    }
    if (QvFailed(result) && result != kQvHWErrClosingStepMissing)
        ReportFailure(result, engine.GetInnerResult());
    std::printf("result 0x%08X\n", u32(result));
    if (const auto* recovery = dynamic_cast<const IQvHWToneRecovery*>(&engine);
        QvFailed(result) && recovery != nullptr && !recovery->GetRecoveryBundlePath().IsEmpty())
        std::printf("kept tones saved in %s\n", static_cast<const char*>(recovery->GetRecoveryBundlePath()));
    if (const auto* record = dynamic_cast<const IQvHWUpdateStartRecord*>(&engine);
        record != nullptr && record->CarryOverUnknown())
        std::printf("patch carry-over unknown: the patches may need restoring from a saved bundle\n");
    return QvFailed(result) ? kExitFailed : kExitUpdated;
}

// The engine's class for the arguments: the flash engine of the device id,
// else the USB firmware engine of the product id; null for none.
const char* EngineClass(const Arguments& arguments)
{
    if (arguments.haveDeviceID) {
        const std::optional<QvHWEngineChoice> choice = FindFlashEngineChoice(arguments.deviceID);
        return choice ? choice->className : nullptr;
    }
    return FindUsbFirmwareEngineClass(arguments.haveServerFirmware, u16(arguments.usbProduct));
}

std::unique_ptr<QvHWUpdateEngine> MakeEngine(const Arguments& arguments, const QvHWEngineTransports& transports)
{
    if (arguments.haveDeviceID)
        return MakeFlashEngine(arguments.deviceID, transports);
    return MakeUsbFirmwareEngine(arguments.haveServerFirmware, u16(arguments.usbProduct), transports);
}

// With the simulated world running when QUORVEL_SIM is set: makes the
// engine, links the ports and the USB device, and updates.
int Run(const Arguments& arguments)
{
    const char* className = EngineClass(arguments);
    if (className == nullptr) {
        if (arguments.haveDeviceID)
            std::fprintf(stderr, "qv_flash_update: no flash engine for device id 0x%X\n", arguments.deviceID);
        else
            std::fprintf(stderr, "qv_flash_update: no USB firmware engine for product id 0x%04X\n",
                         arguments.usbProduct);
        return kExitBadArguments;
    }
    std::string error;
    // Declared before the link and the engine that use them.
    UsbHardware usb;
    if (arguments.usb && !usb.Find(u16(arguments.usbProduct), error)) {
        std::fprintf(stderr, "qv_flash_update: %s\n", error.c_str());
        return kExitFailed;
    }
    ServerSession server;
    if (arguments.haveServerFirmware && !server.Start(arguments.tolvexUrl, error)) {
        std::fprintf(stderr, "qv_flash_update: %s\n", error.c_str());
        return kExitFailed;
    }
    DevicePorts ports;
    QvMIDIDeviceIO link(kQvMIDISysExRingSize);
    QvHWEngineTransports transports;
    transports.midiLink = &link;
    transports.inPortSlot = &ports.in;
    transports.outPortSlot = &ports.out;
    usb.Fill(transports);
    if (arguments.haveServerFirmware)
        server.Fill(transports);
    transports.resourcesFolder = QvStringEx(arguments.resources.c_str());
    transports.wirelessRestorePath = QvStringEx(arguments.restore.c_str());
    std::unique_ptr<QvHWUpdateEngine> engine = MakeEngine(arguments, transports);
    if (!engine) {
        // The engine choice has traced which class is missing.
        std::fprintf(stderr, "qv_flash_update: no engine\n");
        return kExitFailed;
    }
    std::printf("engine %s\n", className);
    std::fflush(stdout);
    if (arguments.haveServerFirmware) {
        auto* release = dynamic_cast<IQvHWServerRelease*>(engine.get());
        if (release == nullptr) {
            std::fprintf(stderr, "qv_flash_update: the engine %s takes no server release\n", className);
            return kExitBadArguments;
        }
        release->SetReleaseVersion(QvVersion(arguments.serverFirmware));
    }
    if (!arguments.saveBundle.empty() || !arguments.loadBundle.empty()) {
        auto* tonePaths = dynamic_cast<IQvHWTonePaths*>(engine.get());
        if (tonePaths == nullptr) {
            std::fprintf(stderr, "qv_flash_update: the engine %s takes no bundle files\n", className);
            return kExitBadArguments;
        }
        tonePaths->SetTonePaths(arguments.loadBundle.c_str(), arguments.saveBundle.c_str());
    }
    if (!arguments.tonesFolder.empty()) {
        auto* recovery = dynamic_cast<IQvHWToneRecovery*>(engine.get());
        if (recovery == nullptr) {
            std::fprintf(stderr, "qv_flash_update: the engine %s keeps no tones in a folder\n", className);
            return kExitBadArguments;
        }
        recovery->SetRecoveryFolder(arguments.tonesFolder.c_str());
    }
    if (auto* record = dynamic_cast<IQvHWUpdateStartRecord*>(engine.get()); record != nullptr)
        record->SetRecordFolder(arguments.dataFolder.c_str());
    const bool wantsPorts = !arguments.usb || arguments.portsGiven;
    if (wantsPorts && !ports.Take(link, arguments.inPort, arguments.outPort, error)) {
        std::fprintf(stderr, "qv_flash_update: %s\n", error.c_str());
        return kExitFailed;
    }
    std::fflush(stdout);
    return Update(*engine, arguments, arguments.usb ? &usb : nullptr);
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments arguments;
    std::string error;
    if (!ParseArguments(argc, argv, arguments, error)) {
        std::fprintf(stderr, "qv_flash_update: %s\n%s", error.c_str(), kUsage);
        return kExitBadArguments;
    }
    QvSetConsoleTrace(false);
    QvSim::Register();
    const char* scenario = std::getenv(kSimScenarioVariable);
    if (scenario != nullptr && *scenario != 0 && !SimWorld::Start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return kExitBadArguments;
    }
    StandardErrorTrace trace;
    AddTraceSink(&trace);
    static_cast<void>(PzMIDI::Init());
    const int exitCode = Run(arguments);
    static_cast<void>(PzMIDI::Terminate());
    // The world's devices write what they keep as it stops.
    SimWorld::Stop();
    RemoveTraceSink(&trace);
    return exitCode;
}
