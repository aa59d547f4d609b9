// Plays a Pianetta or Osmar fixture to its simulated device through platform
// MIDI calls only, as a plain host would, then stops the world so that the
// device writes its dump. It lets the fixture generator, the device models
// and the checker be tried together; it is no stand-in for the engines.
//
//   sim_device_player SCENARIO pianetta IMAGE
//   sim_device_player SCENARIO osmar PART...
//
// SCENARIO places the device on "Dev In" and "Dev Out". pianetta: Begin for
// the image, then pieces of 112 bytes; when the device answered Begin each
// piece waits for its acknowledgement (a wait request extends the wait) and
// anything else ends the update with Abort; End follows the last piece.
// osmar: the link message 03 0F 00, then each part's bytes in pieces of at
// most 128 bytes, each ending at an F7 where one comes first.
// Exit 0 when played (the dump shows how far), 2 when the world, the ports
// or a file cannot be used.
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
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

constexpr u32 kReplyMs = 500;
constexpr u32 kWaitMs = 10000;
constexpr size_t kPieceBytes = 112;
constexpr size_t kOsmarPiece = 128;
const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

class Player {
public:
    explicit Player(SimMidiWorld& midiIn) : midi(midiIn) {}
    // Disposing of the client waits for a delivery to its port to end.
    ~Player() { static_cast<void>(midi.ClientDispose(client)); }

    bool Connect()
    {
        QvMidiRef source = 0;
        for (u32 i = 0; i < midi.GetNumberOfSources(); ++i)
            source = Named(midi.GetSource(i), "Dev Out") ? midi.GetSource(i) : source;
        for (u32 i = 0; i < midi.GetNumberOfDestinations(); ++i)
            destination = Named(midi.GetDestination(i), "Dev In") ? midi.GetDestination(i) : destination;
        QvMidiRef in = 0;
        return source != 0 && destination != 0 && midi.ClientCreate("player", client) == kQvMidiOK &&
               midi.OutputPortCreate(client, "out", out) == kQvMidiOK &&
               midi.InputPortCreate(client, "in", Read, this, in) == kQvMidiOK &&
               midi.PortConnectSource(in, source, nullptr) == kQvMidiOK;
    }

    bool Send(const Bytes& bytes)
    {
        QvMidiPlatformPacket packet;
        for (size_t at = 0; at < bytes.size(); at += QvMidiPlatformPacket::kMaxBytes) {
            packet.length = u16(std::min<size_t>(QvMidiPlatformPacket::kMaxBytes, bytes.size() - at));
            std::copy_n(bytes.begin() + std::ptrdiff_t(at), packet.length, packet.data);
            if (midi.Send(out, destination, &packet, 1) != kQvMidiOK)
                return false;
        }
        return true;
    }

    // The next whole SysEx message from the device, real-time bytes left out.
    std::optional<Bytes> Next(u32 ms)
    {
        std::unique_lock<std::mutex> lock(mutex);
        std::optional<Bytes> message;
        arrived.wait_until(lock, QvClock::After(ms), [&] { return (message = Take()).has_value(); });
        return message;
    }

private:
    bool Named(QvMidiRef ref, const char* name)
    {
        std::string found;
        return midi.GetStringProperty(ref, kQvMidiPropertyName, found) == kQvMidiOK && found == name;
    }

    std::optional<Bytes> Take()
    {
        const auto start = std::find(received.begin(), received.end(), u8(0xF0));
        const auto end = std::find(start, received.end(), u8(0xF7));
        if (end == received.end())
            return std::nullopt;
        Bytes message(start, end + 1);
        received.erase(received.begin(), end + 1);
        return message;
    }

    static void Read(const QvMidiPlatformPacket* packets, u32 count, void* self, void*)
    {
        auto* player = static_cast<Player*>(self);
        {
            std::lock_guard<std::mutex> lock(player->mutex);
            for (u32 i = 0; i < count; ++i)
                std::copy_if(packets[i].data, packets[i].data + packets[i].length, std::back_inserter(player->received),
                             [](u8 byte) { return byte < 0xF8; });
        }
        player->arrived.notify_all();
    }

    SimMidiWorld& midi;
    QvMidiRef client = 0;
    QvMidiRef out = 0;
    QvMidiRef destination = 0;
    std::mutex mutex;
    std::condition_variable arrived;
    Bytes received;
};

std::optional<Bytes> ReadFile(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    return Bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

Bytes Message(u8 family, u8 model, u8 command, const Bytes& body)
{
    Bytes message = {0xF0, 0x00, 0x3F, 0x2A, family, model, command};
    for (const u8 byte : body)
        message.push_back(byte);
    message.push_back(0xF7);
    return message;
}

Bytes Piece(u8 family, u8 model, u8 number, const Bytes& image, size_t at)
{
    Bytes packed;
    for (size_t i = at; i < std::min(image.size(), at + kPieceBytes); i += 7) {
        const size_t collector = packed.size();
        packed.push_back(0);
        for (size_t j = 0; j < 7 && i + j < image.size() && i + j < at + kPieceBytes; ++j) {
            packed[collector] = u8(packed[collector] | (image[i + j] >> 7) << (6 - j));
            packed.push_back(image[i + j] & 0x7F);
        }
    }
    u8 check = 0;
    for (const u8 byte : packed)
        check ^= byte;
    Bytes body = {number, u8(packed.size() - 1)};
    for (const u8 byte : packed)
        body.push_back(byte);
    body.push_back(check);
    return Message(family, model, 0x02, body);
}

// Waits for the device's answer to a message, through its wait requests.
std::optional<Bytes> Answer(Player& player)
{
    std::optional<Bytes> answer = player.Next(kReplyMs);
    while (answer && answer->size() == 9 && (*answer)[6] == 0x7C)
        answer = player.Next(kWaitMs);
    return answer;
}

const char* PlayPianetta(Player& player, u8 family, u8 model, const Bytes& image)
{
    const u32 size = u32(image.size());
    const std::string name = "PN.UpdateImage.Compressed";
    Bytes begin = {
        'B', 'I', 'N', ' ', u8(size & 0x7F), u8(size >> 7 & 0x7F), u8(size >> 14 & 0x7F), u8(size >> 21 & 0x7F)};
    for (const char letter : name)
        begin.push_back(u8(letter));
    const Bytes abort = Message(family, model, 0x7D, {0x00});
    if (!player.Send(Message(family, model, 0x01, begin)))
        return "Begin could not be sent";
    const std::optional<Bytes> begun = Answer(player);
    if (begun && !(begun->size() == 9 && (*begun)[6] == 0x7F)) {
        static_cast<void>(player.Send(abort));
        return "Begin was not accepted";
    }
    for (size_t at = 0, number = 0; at < image.size(); at += kPieceBytes, number = (number + 1) % 128) {
        if (!player.Send(Piece(family, model, u8(number), image, at)))
            return "a piece could not be sent";
        if (!begun)
            continue;
        const std::optional<Bytes> answer = Answer(player);
        if (!answer || answer->size() != 9 || (*answer)[6] != 0x7F || (*answer)[7] != number) {
            static_cast<void>(player.Send(abort));
            return "a piece was not acknowledged";
        }
    }
    return player.Send(Message(family, model, 0x7B, {0x00})) ? nullptr : "End could not be sent";
}

const char* PlayOsmar(Player& player, const std::vector<Bytes>& parts)
{
    if (!player.Send(Message(0x03, 0x0F, 0x00, {})))
        return "the link message could not be sent";
    for (const Bytes& part : parts) {
        for (size_t at = 0; at < part.size();) {
            const auto limit = part.begin() + std::ptrdiff_t(std::min(part.size(), at + kOsmarPiece));
            const auto f7 = std::find(part.begin() + std::ptrdiff_t(at) + 1, limit, u8(0xF7));
            const size_t end = f7 == limit ? size_t(limit - part.begin()) : size_t(f7 - part.begin()) + 1;
            if (!player.Send(Bytes(part.begin() + std::ptrdiff_t(at), part.begin() + std::ptrdiff_t(end))))
                return "a piece could not be sent";
            at = end;
        }
    }
    return nullptr;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string kind = argc >= 4 ? argv[2] : "";
    if ((kind != "pianetta" || argc != 4) && (kind != "osmar" || argc < 4)) {
        std::fprintf(stderr, "usage: sim_device_player SCENARIO pianetta IMAGE | SCENARIO osmar PART...\n");
        return 2;
    }
    std::vector<Bytes> files;
    for (int i = 3; i < argc; ++i) {
        std::optional<Bytes> file = ReadFile(argv[i]);
        if (!file) {
            std::fprintf(stderr, "sim_device_player: cannot read %s\n", argv[i]);
            return 2;
        }
        files.push_back(std::move(*file));
    }
    ::setenv(kSimScenarioVariable, argv[1], 1);
    QvSim::Register();
    std::string error;
    if (!SimWorld::Start(error)) {
        std::fprintf(stderr, "sim_device_player: %s\n", error.c_str());
        return 2;
    }
    const char* stopped = nullptr;
    {
        SimMidiWorld midi;
        Player player(midi);
        std::optional<Bytes> identity;
        if (!player.Connect() || !player.Send(kInquiry) || !(identity = player.Next(kReplyMs)) ||
            identity->size() != 17) {
            std::fprintf(stderr, "sim_device_player: no device on \"Dev In\" and \"Dev Out\"\n");
            SimWorld::Stop();
            return 2;
        }
        stopped = kind == "pianetta" ? PlayPianetta(player, (*identity)[8], (*identity)[10], files[0])
                                     : PlayOsmar(player, files);
    }
    SimWorld::Stop();
    std::printf("sim_device_player: %s\n", stopped != nullptr ? stopped : "played");
    return 0;
}
