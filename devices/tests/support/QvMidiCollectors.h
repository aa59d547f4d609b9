// Collectors for the MIDI parser tests and the fuzz target: each drives one
// parser the way its owner does and records what came out as text lines
// ("90 40 7F", "sysex F0 01 F7", "short 90407F00"), so cases compare whole
// outputs and a failure shows the difference. Single-threaded.
#pragma once

#include "QvDirectMidiParserMac.h"
#include "QvHexBytes.h"
#include "QvMidiParser.h"
#include "QvMidiRouteAndParse.h"

#include <cstdio>
#include <string>
#include <vector>

// The stream parser's packets: "<bytes>", with " (cable n)" when the cable is
// not 0. Lengths outside 1-256 are counted as faults.
class PacketCollector : public QvMidiParser {
public:
    void EmitPacketList(u8 cable, MIDIPacketList& list) override
    {
        const MIDIPacket& packet = list.packet[0];
        if (list.numPackets != 1 || packet.length < 1 || packet.length > MIDIPacket::kCapacity) {
            ++faults;
            return;
        }
        std::string line = HexBytes(packet.data, packet.length);
        if (cable != 0)
            line += " (cable " + std::to_string(cable) + ")";
        lines.push_back(line);
        packets.push_back({packet.data, packet.data + packet.length});
        times.push_back(packet.timeStamp);
    }

    std::vector<std::string> lines;
    std::vector<std::vector<u8>> packets;
    std::vector<u64> times;
    int faults = 0;
};

// Which of the direct parser's callbacks a collector hands it; the other is null.
struct DirectCallbacks {
    bool shortMessages = true;
    bool sysEx = true;
};

// The direct parser's callback calls: "short XXXXXXXX" and "sysex <bytes>".
class DirectCollector {
public:
    explicit DirectCollector(bool otpMode, DirectCallbacks connected = {})
        : parser(connected.shortMessages ? &OnShortMessage : nullptr, connected.sysEx ? &OnSysEx : nullptr, this,
                 otpMode)
    {
    }

    void Feed(const u8* bytes, size_t count, u64 time = 0) { parser.FeedBytes(time, bytes, u32(count)); }

    QvDirectMidiParserMac parser;
    std::vector<std::string> lines;
    std::vector<std::vector<u8>> sysExChunks;

private:
    static void OnShortMessage(u32 message, void* context)
    {
        char text[24];
        std::snprintf(text, sizeof text, "short %08X", message);
        static_cast<DirectCollector*>(context)->lines.push_back(text);
    }
    static void OnSysEx(const u8* bytes, u32 length, void* context)
    {
        auto* self = static_cast<DirectCollector*>(context);
        self->lines.push_back("sysex " + HexBytes(bytes, length));
        self->sysExChunks.push_back({bytes, bytes + length});
    }
};

struct RouteOptions {
    bool partialSysEx = true;
    bool resetParser = false;  // the caller empties through the parser's Reset(false)
};

// The route parser driven as the direct MIDI objects drive it: byte by byte,
// each completed event taken and emptied (by the event's Reset unless the
// options say otherwise). "sysex <bytes>" for SysEx events, "<bytes>" for the
// others.
class RouteCollector {
public:
    explicit RouteCollector(RouteOptions chosen = {}) : options(chosen)
    {
        parser.Init(&event);
        if (!options.partialSysEx)
            parser.DisablePartialSysex();
    }

    void Feed(u8 byte)
    {
        if (!parser.Process(byte))
            return;
        if (event.Size() > QvMidiRPEvent::kCapacity)
            ++faults;
        const std::string bytes = HexBytes(event.Data(), event.Size());
        lines.push_back(event.IsSysEx() ? "sysex " + bytes : bytes);
        events.push_back({event.Data(), event.Data() + event.Size()});
        sysExFlags.push_back(event.IsSysEx());
        if (options.resetParser)
            parser.Reset(false);
        else
            event.Reset();
    }

    void Feed(const u8* bytes, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Feed(bytes[i]);
    }

    RouteOptions options;
    QvMidiRPEvent event;
    QvMidiRouteAndParse parser;
    std::vector<std::string> lines;
    std::vector<std::vector<u8>> events;
    std::vector<bool> sysExFlags;
    int faults = 0;
};
