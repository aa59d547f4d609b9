// Plays a firmware fixture's blocks to the simulated flash device the way an
// update engine would, through platform MIDI calls only, then stops the
// world so that the device writes its dump:
//
//   sim_flash_player SCENARIO BLOCKS TYPES [--never-leave] [--no-mode-switch]
//                    [--port NAME] [--skip-patches] [--end-update] [--send-kel-modes]
//                    [--no-handshake]
//
// SCENARIO places the device ("Flash In" / "Flash Out", or NAME for both);
// BLOCKS holds <n>.syx; TYPES lists each block's type, comma-separated.
// Before each block the device is put into boot code for a code block (type
// 0) and into normal operation for any other (with --never-leave it stays in
// boot code once there; with --no-mode-switch it stays as it is); with
// --skip-patches a block of type 1 is then skipped. Each message from an F0
// to its F7 is sent once and its status reply awaited; bytes before an F0
// and a last message without F7 are skipped; an identity inquiry is not sent
// but answered by a fresh detection, which takes the ports again by name. To a device of family 0 (the older KEL
// form) a message whose byte 5 is 0x5D is not sent (with --send-kel-modes it
// is, without awaiting a reply).
// The foot-controller handshake goes out with 0 before the first block and 1
// after the last (not with --no-handshake); with --end-update mode 0 follows the last block, and the
// device is detected again. A missing reply ends the walk, as an engine gives
// up there, without the closing handshake: the dump shows what the device
// kept.
// Exit 0 when played, 2 when the world or the ports cannot be set up.
#include "QvClock.h"
#include "QvSim.h"
#include "SimMidiWorld.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

constexpr u32 kReplyMs = 500;
constexpr u32 kDetectTries = 40;
const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

class Host {
public:
    explicit Host(SimMidiWorld& midiIn) : midi(midiIn) {}
    // Disposing of the client waits for a delivery to its port to end.
    ~Host() { static_cast<void>(midi.ClientDispose(client)); }

    bool Connect(const std::string& destinationNameIn, const std::string& sourceNameIn)
    {
        destinationName = destinationNameIn;
        sourceName = sourceNameIn;
        return midi.ClientCreate("player", client) == kQvMidiOK &&
               midi.OutputPortCreate(client, "out", out) == kQvMidiOK &&
               midi.InputPortCreate(client, "in", Read, this, in) == kQvMidiOK && TakePorts();
    }

    // Takes the endpoints by name again, as an engine does after the
    // device's reboot: a pair that left and came back has new handles.
    bool TakePorts()
    {
        QvMidiRef newSource = 0;
        QvMidiRef newDestination = 0;
        for (u32 i = 0; i < midi.GetNumberOfSources(); ++i)
            newSource = Named(midi.GetSource(i), sourceName) ? midi.GetSource(i) : newSource;
        for (u32 i = 0; i < midi.GetNumberOfDestinations(); ++i)
            newDestination = Named(midi.GetDestination(i), destinationName) ? midi.GetDestination(i) : newDestination;
        if (newSource == 0 || newDestination == 0)
            return false;
        if (newSource != source) {
            if (source != 0)
                static_cast<void>(midi.PortDisconnectSource(in, source));
            if (midi.PortConnectSource(in, newSource, nullptr) != kQvMidiOK)
                return false;
            source = newSource;
        }
        destination = newDestination;
        return true;
    }

    void Send(const Bytes& bytes)
    {
        std::vector<QvMidiPlatformPacket> packets;
        for (size_t at = 0; at < bytes.size(); at += QvMidiPlatformPacket::kMaxBytes) {
            QvMidiPlatformPacket& packet = packets.emplace_back();
            packet.length = u16(std::min<size_t>(QvMidiPlatformPacket::kMaxBytes, bytes.size() - at));
            std::copy_n(bytes.begin() + std::ptrdiff_t(at), packet.length, packet.data);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            received.clear();
        }
        static_cast<void>(midi.Send(out, destination, packets.data(), u32(packets.size())));
    }

    // The first whole SysEx message that came back since the last send.
    std::optional<Bytes> Reply(u32 ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        std::optional<Bytes> reply;
        arrived.wait_until(lock, QvClock::After(ms), [&] { return (reply = Whole()).has_value(); });
        return reply;
    }

private:
    bool Named(QvMidiRef ref, const std::string& name)
    {
        std::string found;
        return midi.GetStringProperty(ref, kQvMidiPropertyName, found) == kQvMidiOK && found == name;
    }

    std::optional<Bytes> Whole() const
    {
        const auto start = std::find(received.begin(), received.end(), u8(0xF0));
        const auto end = std::find(start, received.end(), u8(0xF7));
        if (end == received.end())
            return std::nullopt;
        return Bytes(start, end + 1);
    }

    static void Read(const QvMidiPlatformPacket* packets, u32 count, void* self, void*)
    {
        auto* host = static_cast<Host*>(self);
        {
            std::lock_guard<std::mutex> lock(host->mutex);
            for (u32 i = 0; i < count; ++i)
                host->received.insert(host->received.end(), packets[i].data, packets[i].data + packets[i].length);
        }
        host->arrived.notify_all();
    }

    SimMidiWorld& midi;
    QvMidiRef client = 0;
    QvMidiRef out = 0;
    QvMidiRef in = 0;
    std::string destinationName;
    std::string sourceName;
    QvMidiRef source = 0;
    QvMidiRef destination = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    Bytes received;
};

struct Device {
    u8 family = 0;
    u8 model = 0;
    bool bootCode = false;
};

std::optional<Device> Detect(Host& host)
{
    for (u32 i = 0; i < kDetectTries; ++i) {
        static_cast<void>(host.TakePorts());
        host.Send(kInquiry);
        const std::optional<Bytes> reply = host.Reply(kReplyMs);
        if (reply && reply->size() == 17 && (*reply)[1] == 0x7E)
            return Device{(*reply)[8], (*reply)[10], ((*reply)[11] & 0x40) != 0};
    }
    return std::nullopt;
}

bool IsTessel4(const Device& device)
{
    return device.family == 0x12 && device.model <= 1;
}

void Handshake(Host& host, u8 value)
{
    for (const u8 model : {0x01, 0x02})
        host.Send({0xF0, 0x00, 0x3F, 0x2A, 0x11, model, 0x09, value, 0xF7});
}

// Reboots the device into the wanted mode and detects it again.
std::optional<Device> Switch(Host& host, const Device& device, bool bootCode)
{
    if (bootCode && IsTessel4(device))
        host.Send({0xF0, 0x00, 0x7F, 0x01, 0xF7});
    else
        host.Send({0xF0, 0x00, 0x3F, 0x2A, device.family, device.model, 0x5D, 0x00, u8(bootCode ? 1 : 3), 0xF7});
    static_cast<void>(host.Reply(kReplyMs));  // a status reply, when the device gives one
    return Detect(host);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: sim_flash_player SCENARIO BLOCKS TYPES [--never-leave] [--no-mode-switch]\n");
        return 2;
    }
    bool neverLeave = false;
    bool switchModes = true;
    bool skipPatches = false;
    bool endUpdate = false;
    bool sendKelModes = false;
    bool handshake = true;
    std::string destinationName = "Flash In";
    std::string sourceName = "Flash Out";
    for (int i = 4; i < argc; ++i) {
        const std::string option = argv[i];
        neverLeave = neverLeave || option == "--never-leave";
        switchModes = switchModes && option != "--no-mode-switch";
        skipPatches = skipPatches || option == "--skip-patches";
        endUpdate = endUpdate || option == "--end-update";
        sendKelModes = sendKelModes || option == "--send-kel-modes";
        handshake = handshake && option != "--no-handshake";
        if (option == "--port" && i + 1 < argc)
            destinationName = sourceName = argv[++i];
    }
    std::vector<int> types;
    std::stringstream list(argv[3]);
    for (std::string type; std::getline(list, type, ',');)
        types.push_back(std::atoi(type.c_str()));

    ::setenv(kSimScenarioVariable, argv[1], 1);
    QvSim::Register();
    std::string error;
    if (!SimWorld::Start(error)) {
        std::fprintf(stderr, "sim_flash_player: %s\n", error.c_str());
        return 2;
    }
    u32 sent = 0;
    bool gaveUp = false;
    {
        SimMidiWorld midi;
        Host host(midi);
        std::optional<Device> device;
        if (!host.Connect(destinationName, sourceName) || !(device = Detect(host))) {
            std::fprintf(stderr, "sim_flash_player: no device on \"%s\" and \"%s\"\n", destinationName.c_str(),
                         sourceName.c_str());
            SimWorld::Stop();
            return 2;
        }
        if (handshake)
            Handshake(host, 0);
        for (size_t block = 0; block < types.size() && device; ++block) {
            const bool wanted = types[block] == 0 || (neverLeave && device->bootCode);
            if (switchModes && wanted != device->bootCode)
                device = Switch(host, *device, wanted);
            if (skipPatches && types[block] == 1)
                continue;
            std::ifstream file(std::string(argv[2]) + "/" + std::to_string(block) + ".syx", std::ios::binary);
            const Bytes stream{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
            for (auto start = std::find(stream.begin(), stream.end(), u8(0xF0)); device && start != stream.end();
                 start = std::find(start, stream.end(), u8(0xF0))) {
                const auto end = std::find(start, stream.end(), u8(0xF7));
                if (end == stream.end())
                    break;
                Bytes message(start, end + 1);
                start = end + 1;
                if (message == kInquiry) {
                    device = Detect(host);
                    continue;
                }
                // An older KEL device never answers a mode message.
                if (device->family == 0 && message.size() > 5 && message[5] == 0x5D) {
                    if (sendKelModes)
                        host.Send(message);
                    continue;
                }
                if (device->family == 0x15 && message.size() > 5)
                    message[5] = device->model;
                host.Send(message);
                ++sent;
                const bool answers = !(IsTessel4(*device) && !device->bootCode);
                if (answers && !host.Reply(kReplyMs)) {
                    gaveUp = true;
                    device.reset();
                }
            }
        }
        if (device && endUpdate) {
            host.Send({0xF0, 0x00, 0x3F, 0x2A, device->family, device->model, 0x5D, 0x00, 0x00, 0xF7});
            static_cast<void>(host.Reply(kReplyMs));
            device = Detect(host);
        }
        if (device && handshake)
            Handshake(host, 1);
        else if (gaveUp)
            std::fprintf(stderr, "sim_flash_player: message %u went unanswered; giving up\n", unsigned(sent));
        else
            std::fprintf(stderr, "sim_flash_player: the device stopped answering\n");
    }
    SimWorld::Stop();
    std::printf("sim_flash_player: %u messages sent\n", unsigned(sent));
    return 0;
}
