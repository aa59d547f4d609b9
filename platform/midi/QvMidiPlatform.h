// The MIDI system interface that stands in for CoreMIDI: clients, devices,
// entities and endpoints with their properties, input and output ports,
// packet and SysEx sends, restart. Get() chooses the backend once per
// process: the simulated world when QUORVEL_SIM is set (registered by the
// simulation library, so this layer never links it), else the ALSA sequencer.
// Standard types only: 32-bit references (0 = none), 32-bit results (0 =
// success). Any thread may call; read procedures and SysEx completions run on
// the backend's MIDI server thread, never inline on the caller's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

using QvMidiRef = std::uint32_t;
using QvMidiResult = std::int32_t;

inline constexpr QvMidiResult kQvMidiOK = 0;
inline constexpr QvMidiResult kQvMidiErrNoBackend = -10830;    // no MIDI system to create a client on
inline constexpr QvMidiResult kQvMidiErrInvalidRef = -10831;   // a reference that names nothing of its kind
inline constexpr QvMidiResult kQvMidiErrNoProperty = -10835;   // the object has no such property
inline constexpr QvMidiResult kQvMidiErrWrongType = -10836;    // the property has the other type
inline constexpr QvMidiResult kQvMidiErrSendFailed = -10838;   // the system refused to send
inline constexpr QvMidiResult kQvMidiErrBadArgument = -10839;  // null pointers, empty names, oversized packets
// A status, not a failure: the system's output is full for now and nothing
// was sent; the caller may try again.
inline constexpr QvMidiResult kQvMidiStatusBusy = 1;

// The platform's own packet record.
struct QvMidiPlatformPacket {
    static constexpr std::uint32_t kMaxBytes = 256;
    std::uint64_t timeStamp = 0;  // 0 = now
    std::uint16_t length = 0;
    std::uint8_t data[kMaxBytes] = {};
};

using QvMidiReadProc = void (*)(const QvMidiPlatformPacket* packets, std::uint32_t count, void* readContext,
                                void* connectionContext);

// One asynchronous SysEx send. The backend sets bytesToSend to 0 and complete
// to true, then calls completionProc once on its MIDI server thread; data
// and the record stay the caller's and must live until then.
struct QvMidiSysExRequest {
    QvMidiRef destination = 0;
    const std::uint8_t* data = nullptr;
    std::uint32_t bytesToSend = 0;
    bool complete = false;
    void (*completionProc)(QvMidiSysExRequest* request) = nullptr;
    void* completionContext = nullptr;
};

// Names of the properties the device manager reads and writes.
inline constexpr char kQvMidiPropertyName[] = "name";
inline constexpr char kQvMidiPropertyDriver[] = "driver";
inline constexpr char kQvMidiPropertyUniqueId[] = "Quorvel UniqueID";
inline constexpr char kQvMidiPropertyInUse[] = "com_quorvel_midi_driver_KELzr_in_use";
inline constexpr char kQvMidiPropertyOffline[] = "offline";

class QvMidiPlatform {
public:
    using LogHook = void (*)(const char* text, std::uint32_t level);
    using SimulationFactory = std::unique_ptr<QvMidiPlatform> (*)();
    // The name the programs give one of the maker's USB products; "" for none.
    using ProductNameHook = std::string (*)(std::uint16_t productId);
    struct UsbNaming {
        ProductNameHook productName = nullptr;
        std::uint16_t vendorId = 0;
    };
    // The tree's clock: milliseconds that run at the tests' time scale, and
    // that scale (real time per clock time).
    struct Clock {
        std::uint64_t (*nowMs)() = nullptr;
        double (*timeScale)() = nullptr;
    };

    // The process's MIDI system, chosen at the first call.
    static QvMidiPlatform& Get();
    // The choice Get() makes, made afresh: the simulation when QUORVEL_SIM is
    // set (without a registered simulation, a backend whose clients fail,
    // with a log line), else the Linux backend.
    static std::unique_ptr<QvMidiPlatform> Choose();
    // Where this layer reports its troubles (nowhere by default); level 2 is
    // a warning.
    static void SetLogHook(LogHook hook);
    static void Log(const std::string& text, std::uint32_t level);
    // Called by the simulation library's registration; idempotent.
    static void RegisterSimulation(SimulationFactory factory);
    // How a backend names the MIDI devices of the maker's USB cards: handed
    // in by the MIDI library's unit, so that this layer calls nothing of the
    // tree. Without it, every device keeps the system's own name.
    static void SetUsbNaming(const UsbNaming& naming);
    static UsbNaming GetUsbNaming();
    // The clock a backend times its output with, handed in the same way.
    // Without it, the monotonic clock at scale 1.
    static void SetClock(const Clock& clock);
    static Clock GetClock();

    virtual ~QvMidiPlatform() = default;

    // Why no client can be made, as a phrase for a user ("the ALSA sequencer
    // is not available (/dev/snd/seq is missing)"); "" while clients can be.
    virtual std::string WhyUnavailable() { return {}; }

    [[nodiscard]] virtual QvMidiResult ClientCreate(const std::string& name, QvMidiRef& client) = 0;
    [[nodiscard]] virtual QvMidiResult ClientDispose(QvMidiRef client) = 0;

    virtual std::uint32_t GetNumberOfDevices() = 0;
    virtual QvMidiRef GetDevice(std::uint32_t index) = 0;
    virtual std::uint32_t GetNumberOfSources() = 0;
    virtual QvMidiRef GetSource(std::uint32_t index) = 0;
    virtual std::uint32_t GetNumberOfDestinations() = 0;
    virtual QvMidiRef GetDestination(std::uint32_t index) = 0;
    [[nodiscard]] virtual QvMidiResult EndpointGetEntity(QvMidiRef endpoint, QvMidiRef& entity) = 0;
    [[nodiscard]] virtual QvMidiResult EntityGetDevice(QvMidiRef entity, QvMidiRef& device) = 0;

    [[nodiscard]] virtual QvMidiResult GetStringProperty(QvMidiRef object, const std::string& property,
                                                         std::string& value) = 0;
    [[nodiscard]] virtual QvMidiResult SetStringProperty(QvMidiRef object, const std::string& property,
                                                         const std::string& value) = 0;
    [[nodiscard]] virtual QvMidiResult GetIntegerProperty(QvMidiRef object, const std::string& property,
                                                          std::int32_t& value) = 0;
    [[nodiscard]] virtual QvMidiResult SetIntegerProperty(QvMidiRef object, const std::string& property,
                                                          std::int32_t value) = 0;

    [[nodiscard]] virtual QvMidiResult InputPortCreate(QvMidiRef client, const std::string& name,
                                                       QvMidiReadProc readProc, void* readContext,
                                                       QvMidiRef& port) = 0;
    [[nodiscard]] virtual QvMidiResult OutputPortCreate(QvMidiRef client, const std::string& name,
                                                        QvMidiRef& port) = 0;
    // When it returns from another thread than the MIDI server thread, the
    // port's read procedure is neither running nor called again.
    [[nodiscard]] virtual QvMidiResult PortDispose(QvMidiRef port) = 0;
    [[nodiscard]] virtual QvMidiResult PortConnectSource(QvMidiRef port, QvMidiRef source,
                                                         void* connectionContext) = 0;
    [[nodiscard]] virtual QvMidiResult PortDisconnectSource(QvMidiRef port, QvMidiRef source) = 0;

    [[nodiscard]] virtual QvMidiResult Send(QvMidiRef port, QvMidiRef destination, const QvMidiPlatformPacket* packets,
                                            std::uint32_t count) = 0;
    [[nodiscard]] virtual QvMidiResult SendSysEx(QvMidiSysExRequest* request) = 0;
    [[nodiscard]] virtual QvMidiResult Restart() = 0;
};
