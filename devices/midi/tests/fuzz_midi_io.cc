// Feeds device bytes through the in-port parser into a MIDI link: its ring,
// recognition and callbacks. Input: a first byte choosing the ring size
// (32 + 8 * its low five bits) and, in its top bit, whether the maker's id
// follows every F0; then packets, each a length byte (0-255, 0 meaning 256)
// and that many bytes, so split points and real-time bytes come from the
// input. Checks: every message a SysEx callback gets lies in the ring, starts
// with F0, ends with F7 and holds no status byte between; and, unless the
// ring overflowed, the callbacks get exactly the maker's messages that a plain
// reassembly of the stream finds (real-time bytes skipped, any other status
// dropping an open message).
#include "QvMIDIDeviceIO.h"
#include "QvMIDIInPacketParser.h"
#include "QvMidiManufacturerId.h"
#include "support/QvMIDIFakePorts.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "MIDI link property broken: %s\n", what);
        std::abort();
    }
}

struct Delivered {
    u32 ringSize = 0;
    std::vector<Bytes> messages;
    bool overflowed = false;
};

bool OnSysEx(QvMIDIDeviceIO* io, void* context, u32, u32, u32 packet, u32 length)
{
    auto* delivered = static_cast<Delivered*>(context);
    Check(length >= 6 && length <= delivered->ringSize, "a message's length lies in the ring");
    Bytes message(length);
    Check(io->SyxBuf_GetPacket(packet, message.data(), length) == length, "the message reads back whole");
    Check(message.front() == 0xF0 && message.back() == 0xF7, "a message runs from F0 to F7");
    Check(std::none_of(message.begin() + 1, message.end() - 1, [](u8 b) { return b & 0x80; }),
          "no status byte inside a message");
    delivered->messages.push_back(std::move(message));
    return true;
}

bool OnAppEvent(void* context, QvMIDIDeviceIO::eAPPEVENT event, i32, i32, i32, float, float, float, void*, QvStringEx*,
                QvStringEx*, QvStringEx*, bool)
{
    if (event == QvMIDIDeviceIO::eAppEvent_SysExOverflow)
        static_cast<Delivered*>(context)->overflowed = true;
    return true;
}

// The maker's messages of the stream by plain reassembly.
std::vector<Bytes> Reassemble(const Bytes& stream)
{
    std::vector<Bytes> messages;
    Bytes open;
    bool inside = false;
    for (const u8 byte : stream) {
        if (byte >= 0xF8)
            continue;
        if (byte == 0xF0) {
            open.assign(1, byte);
            inside = true;
        } else if (byte == 0xF7 && inside) {
            open.push_back(byte);
            if (open.size() > 5 && std::memcmp(open.data() + 1, QvMIDI_MANUFACTURER_ID, 3) == 0)
                messages.push_back(open);
            inside = false;
        } else if (byte & 0x80) {
            inside = false;
        } else if (inside) {
            open.push_back(byte);
        }
    }
    return messages;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    const u32 ringSize = 32 + 8 * (data[0] & 0x1F);
    const bool makerAfterStart = (data[0] & 0x80) != 0;

    std::vector<QvMidiPlatformPacket> packets;
    Bytes stream;
    for (size_t at = 1; at < size;) {
        const u32 length = data[at] == 0 ? 256 : data[at];
        ++at;
        QvMidiPlatformPacket packet;
        for (u32 i = 0; i < length && at < size; ++i, ++at) {
            const u8 byte = data[at];
            const bool addId = makerAfterStart && byte == 0xF0;
            if (packet.length + (addId ? 4 : 1) > QvMidiPlatformPacket::kMaxBytes)
                break;
            packet.data[packet.length++] = byte;
            stream.push_back(byte);
            for (u32 k = 0; addId && k < 3; ++k) {
                packet.data[packet.length++] = QvMIDI_MANUFACTURER_ID[k];
                stream.push_back(QvMIDI_MANUFACTURER_ID[k]);
            }
        }
        packets.push_back(packet);
    }

    FakeMIDIOutPort out;
    FakeMIDIInPort in("Fuzz Mini KEL");  // the port name one id correction reads
    Delivered delivered;
    delivered.ringSize = ringSize;
    {
        QvMIDIDeviceIO link(ringSize);
        Check(link.AttachIOPorts(&out, &in) == kQvOK, "the link takes the ports");
        Check(link.OpenIOPorts() == kQvOK, "the link opens");
        link.RegisterSysExCallback(kQvMIDIAnyKey, kQvMIDIAnyKey, OnSysEx, &delivered);
        link.RegisterAppEventCallback(OnAppEvent, &delivered);
        QvMIDIInPacketParser parser;
        for (const QvMidiPlatformPacket& packet : packets)
            parser.Parse(packet, &link, &in);
        for (u32 i = 0; i < link.GetNumDetectedDevices(); ++i)
            static_cast<void>(link.GetNthDetectedDevice(i));
    }
    if (!delivered.overflowed)
        Check(delivered.messages == Reassemble(stream), "the callbacks get the stream's maker messages");
    return 0;
}
