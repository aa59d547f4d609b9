// Feeds device bytes to both MIDI parsers. The input's first byte gives the
// number of split sizes that follow it (0-7); the rest is the stream, fed
// whole and in pieces of those sizes in turn. Checks: every packet has 1-256
// bytes; a SysEx reaches its callback as chunks of at most 256 bytes, the first
// beginning 0xF0 and the last ending 0xF7; no route event exceeds 256 bytes;
// the output does not depend on the split points; and taking every real-time
// byte (0xF8-0xFF) out of the stream changes nothing else. Outputs are kept as
// digests of flat transcripts (kind, length, bytes): comparing them needs no
// memory, where whole transcripts would grow by reallocation on every run.
#include "QvDirectMidiParserMac.h"
#include "QvMidiParser.h"
#include "QvMidiRouteAndParse.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "MIDI parser property broken: %s\n", what);
        std::abort();
    }
}

// What a parser delivered, as an FNV-1a digest of each report's kind,
// length and bytes.
class Transcript {
public:
    void Record(u8 kind, const u8* data, u32 length)
    {
        Mix(kind);
        Mix(u8(length));
        Mix(u8(length >> 8));
        for (u32 i = 0; i < length; ++i)
            Mix(data[i]);
    }

    bool operator==(const Transcript&) const = default;

private:
    void Mix(u8 byte) { digest = (digest ^ byte) * 0x100000001B3ULL; }

    u64 digest = 0xCBF29CE484222325ULL;
};

bool IsData(u8 byte)
{
    return byte < 0x80;
}

// The stream parser's packets; real-time packets also apart from the rest.
class PacketTranscript : public QvMidiParser {
public:
    void EmitPacketList(u8 cable, MIDIPacketList& list) override
    {
        const MIDIPacket& packet = list.packet[0];
        Check(list.numPackets == 1 && packet.length >= 1 && packet.length <= MIDIPacket::kCapacity,
              "every packet has 1-256 bytes");
        all.Record(cable, packet.data, packet.length);
        if (packet.data[0] < 0xF8)
            withoutRealTime.Record(cable, packet.data, packet.length);
    }

    Transcript all;
    Transcript withoutRealTime;
};

// The direct parser's callbacks. SysEx chunks are checked as they come: the
// chunks of one SysEx follow each other with no other SysEx in between.
class DirectTranscript {
public:
    explicit DirectTranscript(bool otpMode) : parser(&OnShortMessage, &OnSysEx, this, otpMode) {}

    QvDirectMidiParserMac parser;
    Transcript all;

private:
    static void OnShortMessage(u32 message, void* context)
    {
        const u8 word[4] = {u8(message >> 24), u8(message >> 16), u8(message >> 8), u8(message)};
        static_cast<DirectTranscript*>(context)->all.Record('S', word, 4);
    }

    static void OnSysEx(const u8* bytes, u32 length, void* context)
    {
        auto& self = *static_cast<DirectTranscript*>(context);
        Check(length >= 1 && length <= MIDIPacket::kCapacity, "SysEx chunks of 1-256 bytes");
        const bool continuation = IsData(bytes[0]) || (length == 1 && bytes[0] == 0xF7);
        Check(continuation == self.open, self.open ? "an unfinished SysEx is continued" : "a SysEx begins with 0xF0");
        Check(continuation || bytes[0] == 0xF0, "a SysEx begins with 0xF0");
        self.open = bytes[length - 1] != 0xF7;
        Check(!self.open || length == MIDIPacket::kCapacity, "only full chunks leave a SysEx open");
        self.all.Record('X', bytes, length);
    }

    bool open = false;
};

// The route parser driven as the direct MIDI objects drive it: each completed
// event is taken and emptied. SysEx events come in pieces: the first begins
// with its status byte, the next ones with data bytes, and a piece that does
// not end the message is full.
class RouteTranscript {
public:
    explicit RouteTranscript(bool partialSysEx)
    {
        parser.Init(&event);
        if (!partialSysEx)
            parser.DisablePartialSysex();
    }

    void Feed(const Bytes& stream)
    {
        for (const u8 byte : stream) {
            if (parser.Process(byte))
                Take();
        }
    }

    Transcript all;

private:
    void Take()
    {
        const u32 size = event.Size();
        const u8* bytes = event.Data();
        Check(size >= 1 && size <= QvMidiRPEvent::kCapacity, "a route event of 1-256 bytes");
        if (event.IsSysEx()) {
            Check(IsData(bytes[0]) == open, open ? "an open SysEx is continued" : "a SysEx begins with its status");
            Check(open || (bytes[0] >= 0xF0 && bytes[0] <= 0xF6), "a SysEx begins with its status");
            open = bytes[size - 1] != 0xF7;
            Check(!open || size == QvMidiRPEvent::kCapacity - 1, "only full pieces leave a SysEx open");
        } else {
            Check(!open, "no short message inside a SysEx");
            Check((size == 2 || size == 3) && bytes[0] >= 0x80 && bytes[0] <= 0xEF,
                  "a short route event is a channel message");
        }
        all.Record(event.IsSysEx() ? 'X' : 'S', bytes, size);
        event.Reset();
    }

    QvMidiRPEvent event;
    QvMidiRouteAndParse parser;
    bool open = false;
};

template <typename Parser>
void FeedInPieces(Parser& parser, const Bytes& stream, const Bytes& sizes)
{
    size_t at = 0;
    for (size_t turn = 0; at < stream.size(); ++turn) {
        const size_t size =
            sizes.empty() ? stream.size() : std::min<size_t>(stream.size() - at, 1 + sizes[turn % sizes.size()] % 64);
        parser.FeedBytes(0, stream.data() + at, u32(size));
        at += size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t splitCount = std::min<size_t>(data[0] % 8, size - 1);
    const Bytes sizes(data + 1, data + 1 + splitCount);
    const Bytes stream(data + 1 + splitCount, data + size);
    Bytes withoutRealTime;
    withoutRealTime.reserve(stream.size());
    std::copy_if(stream.begin(), stream.end(), std::back_inserter(withoutRealTime), [](u8 byte) { return byte < 0xF8; });

    PacketTranscript whole;
    PacketTranscript split;
    PacketTranscript filtered;
    FeedInPieces(whole, stream, {});
    FeedInPieces(split, stream, sizes);
    FeedInPieces(filtered, withoutRealTime, {});
    Check(whole.all == split.all, "packets do not depend on the split points");
    Check(whole.withoutRealTime == filtered.all, "real-time bytes change no other packet");

    for (const bool otpMode : {false, true}) {
        DirectTranscript directWhole(otpMode);
        DirectTranscript directSplit(otpMode);
        DirectTranscript directFiltered(otpMode);
        FeedInPieces(directWhole.parser, stream, {});
        FeedInPieces(directSplit.parser, stream, sizes);
        FeedInPieces(directFiltered.parser, withoutRealTime, {});
        Check(directWhole.all == directSplit.all, "callbacks do not depend on the split points");
        Check(directWhole.all == directFiltered.all, "real-time bytes change no callback");
    }

    for (const bool partialSysEx : {true, false}) {
        RouteTranscript route(partialSysEx);
        RouteTranscript routeFiltered(partialSysEx);
        route.Feed(stream);
        routeFiltered.Feed(withoutRealTime);
        Check(route.all == routeFiltered.all, "real-time bytes change no route event");
    }
    return 0;
}
