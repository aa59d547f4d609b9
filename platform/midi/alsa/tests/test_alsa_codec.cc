#include "QvAlsaMidiCodec.h"

#include <alsa/asoundlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the encoder made of some bytes: each event decoded again, one entry
// per event, in order.
struct Encoded {
    QvAlsaMidiCodec* decoder = nullptr;
    std::vector<Bytes> events;
    std::vector<int> types;

    static void Take(snd_seq_event& event, void* context)
    {
        auto* self = static_cast<Encoded*>(context);
        Bytes bytes;
        EXPECT_TRUE(self->decoder->Decode(event, bytes)) << "event type " << int(event.type);
        self->events.push_back(bytes);
        self->types.push_back(event.type);
    }
};

Bytes Joined(const std::vector<Bytes>& pieces)
{
    Bytes all;
    for (const Bytes& piece : pieces)
        all.insert(all.end(), piece.begin(), piece.end());
    return all;
}

// A SysEx of the given length (at least 2), F0 and F7 included, with
// changing data bytes.
Bytes SysEx(std::size_t length)
{
    Bytes bytes = {0xF0};
    while (bytes.size() + 1 < length)
        bytes.push_back(std::uint8_t(bytes.size() % 0x80));
    bytes.push_back(0xF7);
    return bytes;
}

struct CodecCase {
    const char* name;
    Bytes input;
    std::vector<Bytes> events;  // each event decoded, status bytes always written out
};

TEST(AlsaMidiCodec, BytesBecomeEventsThatDecodeToWholeMessagesInOrder)
{
    const CodecCase cases[] = {
        {"note on", {0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
        {"running status",
         {0x90, 0x3C, 0x64, 0x3E, 0x00, 0x40, 0x7F},
         {{0x90, 0x3C, 0x64}, {0x90, 0x3E, 0x00}, {0x90, 0x40, 0x7F}}},
        {"two-byte running status", {0xC3, 0x05, 0x06}, {{0xC3, 0x05}, {0xC3, 0x06}}},
        {"new status ends running status",
         {0xB0, 0x07, 0x10, 0xE1, 0x00, 0x40, 0x01, 0x41},
         {{0xB0, 0x07, 0x10}, {0xE1, 0x00, 0x40}, {0xE1, 0x01, 0x41}}},
        {"system common", {0xF2, 0x10, 0x20, 0xF3, 0x05, 0xF6}, {{0xF2, 0x10, 0x20}, {0xF3, 0x05}, {0xF6}}},
        {"real time inside a short message", {0x90, 0x3C, 0xF8, 0x64}, {{0xF8}, {0x90, 0x3C, 0x64}}},
        {"real time bytes", {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF}, {{0xF8}, {0xFA}, {0xFB}, {0xFC}, {0xFE}, {0xFF}}},
        {"real time inside a SysEx",
         {0xF0, 0x01, 0xF8, 0x02, 0xFE, 0x03, 0xF7},
         {{0xF8}, {0xFE}, {0xF0, 0x01, 0x02, 0x03, 0xF7}}},
        {"SysEx between short messages",
         {0x80, 0x3C, 0x00, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0x90, 0x3C, 0x64},
         {{0x80, 0x3C, 0x00}, {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}, {0x90, 0x3C, 0x64}}},
        {"stray data bytes", {0x10, 0x20, 0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
    };
    for (const CodecCase& c : cases) {
        SCOPED_TRACE(c.name);
        QvAlsaMidiCodec encoder(256);
        QvAlsaMidiCodec decoder(256);
        ASSERT_TRUE(encoder.IsReady() && decoder.IsReady());
        Encoded encoded{&decoder, {}, {}};
        encoder.Encode(c.input.data(), c.input.size(), &Encoded::Take, &encoded);
        EXPECT_EQ(encoded.events, c.events);
    }
}

// A SysEx longer than the piece size leaves as several SysEx events of at
// most that size which, joined, give it back byte for byte, however the
// bytes are handed to the encoder.
TEST(AlsaMidiCodec, LongSysExIsCutAtThePieceSizeAndJoinsBackInOrder)
{
    struct Case {
        std::size_t pieceBytes;
        std::size_t sysExBytes;
        std::size_t feedBytes;  // bytes per Encode call
    };
    for (const Case& c : {Case{16, 16, 16}, Case{16, 17, 17}, Case{16, 100, 100}, Case{16, 100, 7}, Case{64, 4096, 1},
                          Case{4096, 100 * 1024, 1000}}) {
        SCOPED_TRACE(std::to_string(c.pieceBytes) + " " + std::to_string(c.sysExBytes) + " " +
                     std::to_string(c.feedBytes));
        QvAlsaMidiCodec encoder(c.pieceBytes);
        QvAlsaMidiCodec decoder(c.pieceBytes);
        Encoded encoded{&decoder, {}, {}};
        const Bytes sysEx = SysEx(c.sysExBytes);
        for (std::size_t at = 0; at < sysEx.size(); at += c.feedBytes)
            encoder.Encode(sysEx.data() + at, std::min(c.feedBytes, sysEx.size() - at), &Encoded::Take, &encoded);
        EXPECT_EQ(Joined(encoded.events), sysEx);
        EXPECT_EQ(encoded.events.size(), (c.sysExBytes + c.pieceBytes - 1) / c.pieceBytes);
        for (std::size_t i = 0; i < encoded.events.size(); ++i) {
            EXPECT_EQ(encoded.types[i], SND_SEQ_EVENT_SYSEX);
            EXPECT_LE(encoded.events[i].size(), c.pieceBytes);
        }
    }
}

// Events from other clients: those with MIDI bytes decode, the rest (port
// and client announcements, echoes) give nothing and leave the output alone.
TEST(AlsaMidiCodec, EventsWithoutMidiBytesDecodeToNothing)
{
    struct Case {
        snd_seq_event_type_t type;
        Bytes expected;
    };
    QvAlsaMidiCodec decoder(256);
    for (const Case& c : {Case{SND_SEQ_EVENT_NOTEON, {0x92, 0x3C, 0x7F}}, Case{SND_SEQ_EVENT_CLOCK, {0xF8}},
                          Case{SND_SEQ_EVENT_PORT_SUBSCRIBED, {}}, Case{SND_SEQ_EVENT_CLIENT_START, {}},
                          Case{SND_SEQ_EVENT_ECHO, {}}, Case{SND_SEQ_EVENT_NONE, {}}}) {
        SCOPED_TRACE(int(c.type));
        snd_seq_event_t event;
        snd_seq_ev_clear(&event);
        event.type = c.type;
        event.data.note = {2, 0x3C, 0x7F, 0, 0};
        Bytes out = {0xAA};
        EXPECT_EQ(decoder.Decode(event, out), !c.expected.empty());
        Bytes expected = {0xAA};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(out, expected);
    }
}

// Reset drops a half-encoded message, so a new sender never inherits the
// running status or the open SysEx of the last one.
TEST(AlsaMidiCodec, ResetForgetsRunningStatusAndAnOpenSysEx)
{
    QvAlsaMidiCodec encoder(256);
    QvAlsaMidiCodec decoder(256);
    Encoded encoded{&decoder, {}, {}};
    const Bytes before = {0x90, 0x3C, 0x64, 0xF0, 0x01, 0x02};
    encoder.Encode(before.data(), before.size(), &Encoded::Take, &encoded);
    encoder.Reset();
    const Bytes after = {0x3E, 0x64, 0x03, 0xF7, 0xC0, 0x01};
    encoder.Encode(after.data(), after.size(), &Encoded::Take, &encoded);
    EXPECT_EQ(encoded.events, (std::vector<Bytes>{{0x90, 0x3C, 0x64}, {0xC0, 0x01}}));
}

TEST(AlsaMidiCodec, SendAnswersMapToPlatformResults)
{
    struct Case {
        long answer;
        QvMidiResult expected;
    };
    for (const Case& c :
         {Case{0, kQvMidiOK}, Case{28, kQvMidiOK}, Case{-EAGAIN, kQvMidiStatusBusy},
          Case{-ENOENT, kQvMidiErrInvalidRef}, Case{-ENXIO, kQvMidiErrInvalidRef}, Case{-ENOMEM, kQvMidiErrSendFailed},
          Case{-EPERM, kQvMidiErrSendFailed}, Case{-EINVAL, kQvMidiErrSendFailed}}) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(QvAlsaSendResult(c.answer), c.expected);
    }
}

}  // namespace
