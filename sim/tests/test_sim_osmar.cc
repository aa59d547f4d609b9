// The Osmar amplifier model against messages the tests build by hand: what
// it answers, what it records and keeps, its faults and its dump.
#include "QvClockScale.h"
#include "support/SimDumpRig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
const std::string kAmp = "model=\"osmar-amp\" device-id=\"0x030008\" version=\"2.10\"";

// A data message of the given length: F0 00 3F 2A 03 60, counting bytes, F7.
Bytes Data(size_t length, u8 first = 0)
{
    // The first data byte is first + 6, since the count follows the index: Data(10, 1) holds 07 08
    // 09. The mask keeps long messages within seven bits. The length must be at least 7, the
    // header and F7.
    Bytes message = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x60};
    while (message.size() < length - 1)
        message.push_back(u8((first + message.size()) & 0x7F));
    message.push_back(0xF7);
    return message;
}

Bytes Link(u8 command, u8 value)
{
    return {0xF0, 0x00, 0x3F, 0x2A, 0x03, command, value, 0xF7};
}

Bytes Part(const Bytes& bytes, size_t at, size_t count)
{
    // Does no range check: at + count must not go beyond the end of bytes.
    return Bytes(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + count));
}

// Builds a string because DumpFile results are compared as text. Appending by iterators keeps the
// zero bytes, which a C string would end at.
std::string Text(std::initializer_list<Bytes> parts)
{
    std::string text;
    for (const Bytes& part : parts)
        text.append(part.begin(), part.end());
    return text;
}

size_t Count(const std::string& text, const std::string& what)
{
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++count;
    return count;
}

class SimOsmar : public QvClockScaleTest {};

TEST_F(SimOsmar, JoinsPiecesOfAMessageAndKeepsTheBoundaries)
{
    SimDumpRig rig(kAmp);
    ASSERT_TRUE(rig.Ready());
    const Bytes big = Data(300);
    const Bytes first = Data(10, 1);
    const Bytes second = Data(12, 2);
    // The pieces add up to the whole message, 128 + 128 + 44 = 300, and only the first has an F0.
    for (const Bytes& piece : {Part(big, 0, 128), Part(big, 128, 128), Part(big, 256, 44)})
        EXPECT_EQ(rig.Exchange(piece, 0), Bytes{}) << "the amplifier never answers data";
    Bytes two = first;
    two.insert(two.end(), second.begin(), second.end());
    rig.Exchange(two, 0);
    // The stream file is the bare messages end to end, so where one stops and the next starts can
    // be read only from the lengths in the events.
    EXPECT_EQ(rig.DumpFile("stream.bin"), Text({big, first, second}));
    const std::string events = rig.DumpFile("events.jsonl");
    EXPECT_EQ(Count(events, "\"op\":\"message\""), 3u) << events;
    EXPECT_NE(events.find("\"length\":300,\"op\":\"message\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"length\":10,\"op\":\"message\""), std::string::npos) << events;
    EXPECT_NE(events.find("\"length\":12,\"op\":\"message\""), std::string::npos) << events;
}

TEST_F(SimOsmar, AnswersOnlyIdentityAndRecordsLinkMessagesApart)
{
    SimDumpRig rig(kAmp);
    ASSERT_TRUE(rig.Ready());
    const Bytes identity = {0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x03,
                            0x00, 0x08, 0x00, 0x00, '2',  '1',  '0',  0xF7};
    // The second argument is the number of reply bytes expected; the tests pass 0 where the
    // amplifier must stay silent.
    EXPECT_EQ(rig.Exchange(kInquiry, identity.size()), identity);
    EXPECT_EQ(rig.Exchange(Link(0x0F, 0x00), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(Data(20), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(Link(0x10, 0x01), 0), Bytes{});
    EXPECT_EQ(rig.Exchange(Link(0x0F, 0x01), 0), Bytes{});
    const std::string manifest = rig.DumpFile("manifest.json");
    // Link messages are listed in order of arrival as decimal pairs of command and value: 0F 00
    // becomes [15, 0].
    EXPECT_NE(manifest.find("\"link\": [[15, 0], [16, 1], [15, 1]]"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"messages_kept\": 1"), std::string::npos) << manifest;
    EXPECT_EQ(rig.DumpFile("stream.bin"), Text({Data(20)})) << "neither inquiry nor link messages are kept";
}

TEST_F(SimOsmar, KeepsStrayBytesAndCutMessagesButNoRealtimeBytes)
{
    SimDumpRig rig(kAmp);
    ASSERT_TRUE(rig.Ready());
    // Nine bytes without an F7. The F0 of the next message cuts it off, and what did arrive is
    // kept and counted as unterminated.
    const Bytes cut = Part(Data(20), 0, 9);
    const Bytes whole = Data(16);
    const Bytes withRealtime = {0xF0, 0x00, 0xF8, 0x3F, 0x2A, 0x03, 0x60, 0xFE, 0x01, 0xF7};
    // No F0 has come yet, so these belong to no message; they are kept in the stream and counted
    // as stray.
    rig.Exchange({0x11, 0x22}, 0);
    rig.Exchange(cut, 0);
    rig.Exchange(whole, 0);
    rig.Exchange(withRealtime, 0);
    // The ten bytes sent, less F8 and FE. The two real-time bytes are counted in the manifest but
    // left out of the stream.
    const Bytes kept = {0xF0, 0x00, 0x3F, 0x2A, 0x03, 0x60, 0x01, 0xF7};
    EXPECT_EQ(rig.DumpFile("stream.bin"), Text({{0x11, 0x22}, cut, whole, kept}));
    const std::string manifest = rig.DumpFile("manifest.json");
    EXPECT_NE(manifest.find("\"stray_bytes\": 2"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"unterminated\": 1"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("\"realtime_bytes\": 2"), std::string::npos) << manifest;
}

TEST_F(SimOsmar, FlipsOneKeptBitOfItsMessage)
{
    // The value picks the message, counted from 1: the first is kept as sent and the second is
    // changed.
    SimDumpRig rig(kAmp, "<fault kind=\"osmar-flip\" value=\"2\"/>");
    ASSERT_TRUE(rig.Ready());
    const Bytes first = Data(30);
    Bytes second = Data(40, 3);
    rig.Exchange(first, 0);
    rig.Exchange(second, 0);
    // Only the lowest bit of byte 20 differs: 3 + 20 = 0x17 is kept as 0x16.
    second[20] ^= 0x01;
    EXPECT_EQ(rig.DumpFile("stream.bin"), Text({first, second}));
}

TEST_F(SimOsmar, KeepsItsMessageThenUnplugs)
{
    SimDumpRig rig(kAmp, "<fault kind=\"osmar-unplug-after\" value=\"1\"/>");
    ASSERT_TRUE(rig.Ready());
    // A link message does not count towards the fault's value, so the device is still plugged in
    // after it.
    EXPECT_EQ(rig.Exchange(Link(0x0F, 0x00), 0), Bytes{});
    EXPECT_TRUE(rig.World().IsPlugged("dev"));
    // The first data message reaches the limit of 1. It is written to the stream in full although
    // the device unplugs on it.
    rig.Exchange(Data(30), 0);
    EXPECT_FALSE(rig.World().IsPlugged("dev"));
    EXPECT_EQ(rig.DumpFile("stream.bin"), Text({Data(30)}));
}

TEST_F(SimOsmar, WantsAnAmplifierId)
{
    // Differs from kAmp only in the id, whose family is 17 and not 03, so it is the id that keeps
    // the rig from getting ready.
    SimDumpRig rig("model=\"osmar-amp\" device-id=\"0x170006\" version=\"2.10\"");
    EXPECT_FALSE(rig.Ready());
}

}  // namespace
