/*
 * Feeds raw MIDI bytes, cut into platform packets, to QvMIDIInPacketParser and compares what it
 * delivers, written as text lines by a receiver log. A table gives packets and the full ordered
 * list of deliveries, with one parser kept across the packets of a case so that unfinished
 * messages carry over. A second test sweeps packet sizes and clock positions over a single SysEx.
 * The remaining two cover the parser's state without a receiver and after a reset, and a packet
 * whose length exceeds its buffer.
 */
#include "QvMIDIInPacketParser.h"

#include "support/QvMIDIReceiverLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;
using Lines = std::vector<std::string>;

// The bytes must fit the packet's data array, as the copy is not checked against kMaxBytes.
QvMidiPlatformPacket Packet(const Bytes& bytes)
{
    QvMidiPlatformPacket packet;
    packet.length = u16(bytes.size());
    std::copy(bytes.begin(), bytes.end(), packet.data);
    return packet;
}

struct ParserCase {
    const char* name;
    std::vector<Bytes> packets;
    Lines deliveries;
};

// A "sysex" line stands for one piece, not one message: pieces end at a packet's end, at a
// real-time byte or at a status that breaks off the SysEx, so F7 shows only on a piece that really
// held it. Events are padded to three bytes, as in C5 05 giving "C5 05 00". System common bytes
// and their data deliver nothing, yet they still end a SysEx and running status.
const ParserCase kCases[] = {
    {"sysex over three packets",
     {{0xF0, 0x7D, 0x10}, {0x11, 0x01, 0x02}, {0x03, 0xF7}},
     {"sysex F0 7D 10", "sysex 11 01 02", "sysex 03 F7"}},
    {"whole sysex in one packet", {{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}}, {"sysex F0 7E 7F 06 01 F7"}},
    {"empty sysex", {{0xF0, 0xF7}}, {"sysex F0 F7"}},
    // Real-time bytes inside a SysEx: the piece before, the event, a new piece.
    {"clock inside a sysex", {{0xF0, 0x01, 0xF8, 0x02, 0xF7}}, {"sysex F0 01", "event F8 00 00", "sysex 02 F7"}},
    {"active sensing opening a continuation packet",
     {{0xF0, 0x01}, {0xFE, 0x02, 0xF7}},
     {"sysex F0 01", "event FE 00 00", "sysex 02 F7"}},
    {"real time right after F0", {{0xF0, 0xF8, 0x01, 0xF7}}, {"sysex F0", "event F8 00 00", "sysex 01 F7"}},
    {"real time right before F7", {{0xF0, 0x01, 0xF8, 0xF7}}, {"sysex F0 01", "event F8 00 00", "sysex F7"}},
    {"two real-time bytes in a row",
     {{0xF0, 0x01, 0xF8, 0xFE, 0x02, 0xF7}},
     {"sysex F0 01", "event F8 00 00", "event FE 00 00", "sysex 02 F7"}},
    {"real time ending a packet", {{0xF0, 0x01, 0xF8}, {0x02, 0xF7}}, {"sysex F0 01", "event F8 00 00", "sysex 02 F7"}},
    {"every real-time byte",
     {{0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}},
     {"event F8 00 00", "event F9 00 00", "event FA 00 00", "event FB 00 00", "event FC 00 00", "event FD 00 00",
      "event FE 00 00", "event FF 00 00"}},
    {"real time between a status and its data", {{0x90, 0xF8, 0x3C, 0x40}}, {"event F8 00 00", "event 90 3C 40"}},
    // Other status bytes end a SysEx without its F7.
    {"channel status inside a sysex", {{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x40}}, {"sysex F0 01 02", "event 90 3C 40"}},
    {"channel status opening a continuation packet",
     {{0xF0, 0x01}, {0xB0, 0x07, 0x64}},
     {"sysex F0 01", "event B0 07 64"}},
    {"F0 inside a sysex starts another", {{0xF0, 0x01, 0xF0, 0x02, 0xF7}}, {"sysex F0 01", "sysex F0 02 F7"}},
    {"system common inside a sysex", {{0xF0, 0x01, 0xF2, 0x02, 0x03}}, {"sysex F0 01"}},
    // Short messages.
    {"running status", {{0x90, 0x3C, 0x40, 0x3E, 0x40}}, {"event 90 3C 40", "event 90 3E 40"}},
    {"running status across packets", {{0x90, 0x3C}, {0x40, 0x3E}, {0x40}}, {"event 90 3C 40", "event 90 3E 40"}},
    {"one data byte under running status", {{0xC5, 0x05, 0x06}}, {"event C5 05 00", "event C5 06 00"}},
    {"pitch bend and channel pressure", {{0xE1, 0x00, 0x40, 0xD2, 0x33}}, {"event E1 00 40", "event D2 33 00"}},
    {"song position dropped", {{0xF2, 0x01, 0x02}}, {}},
    {"system common dropped with its data", {{0xF1, 0x01, 0xF3, 0x02, 0xF6}}, {}},
    {"system common ends running status", {{0x90, 0x3C, 0x40, 0xF1, 0x01, 0x3E, 0x40}}, {"event 90 3C 40"}},
    {"F7 ends running status", {{0x90, 0x3C, 0x40, 0xF7, 0x3E, 0x40}}, {"event 90 3C 40"}},
    {"data without a status", {{0x01, 0x02, 0x03}}, {}},
    {"F7 without a sysex", {{0xF7, 0x01}}, {}},
    {"empty packet", {{}}, {}},
};

class MIDIInParserTest : public ::testing::TestWithParam<ParserCase> {};

TEST_P(MIDIInParserTest, DeliversPiecesAndEventsInOrder)
{
    QvMIDIInPacketParser parser;
    QvMIDIReceiverLog log;
    for (const Bytes& bytes : GetParam().packets)
        parser.Parse(Packet(bytes), &log, nullptr);
    EXPECT_EQ(log.Lines(), GetParam().deliveries);
}

// GoogleTest accepts only letters, digits and underscores in these names, so "empty sysex" becomes
// "empty_sysex". Case names must stay distinct after that replacement.
INSTANTIATE_TEST_SUITE_P(Packets, MIDIInParserTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(u8(c)); }, '_');
    return name;
});

// The pieces of one SysEx, however the packets cut it and wherever real-time
// bytes fall, hold exactly its bytes; each real-time byte comes once.
TEST(MIDIInParserSplitTest, PiecesJoinToTheMessageAtEverySplitAndRealTimePosition)
{
    const Bytes message = {0xF0, 0x7D, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50, 0xF7};
    // The stream is ten bytes long once the clock is in, so even the largest split, 9, gives two
    // packets. The clock goes in at positions 1 to 8, which is from right after F0 to right before
    // F7.
    for (size_t split = 1; split < message.size() + 1; ++split) {
        for (size_t clockAt = 1; clockAt < message.size(); ++clockAt) {
            Bytes stream = message;
            stream.insert(stream.begin() + long(clockAt), 0xF8);
            QvMIDIInPacketParser parser;
            QvMIDIReceiverLog log;
            for (size_t at = 0; at < stream.size(); at += split)
                parser.Parse(Packet(Bytes(stream.begin() + long(at),
                                          stream.begin() + long(std::min(at + split, stream.size())))),
                             &log, nullptr);
            std::string joined;
            int clocks = 0;
            // Pieces are joined with one space after their "sysex " prefix of six characters is
            // cut, which restores the format of HexBytes: "F0 7D" and "01" become "F0 7D 01".
            for (const std::string& line : log.Lines()) {
                if (line == "event F8 00 00")
                    ++clocks;
                else if (line.rfind("sysex ", 0) == 0)
                    joined += (joined.empty() ? "" : " ") + line.substr(6);
                else
                    ADD_FAILURE() << line;
            }
            EXPECT_EQ(clocks, 1) << "split " << split << ", clock at " << clockAt;
            EXPECT_EQ(joined, HexBytes(message)) << "split " << split << ", clock at " << clockAt;
        }
    }
}

TEST(MIDIInParserStateTest, FollowsTheBytesWithoutAReceiverAndForgetsThemOnReset)
{
    QvMIDIInPacketParser parser;
    QvMIDIReceiverLog log;
    parser.Parse(Packet({0xF0, 0x01}), nullptr, nullptr);
    // The piece F0 01 went to no receiver and is lost, but the parser still knows it is inside a
    // SysEx, so 02 F7 is delivered as its end. The note 90 3C lacks a data byte and yields no
    // event yet.
    parser.Parse(Packet({0x02, 0xF7, 0x90, 0x3C}), &log, nullptr);
    EXPECT_EQ(log.Lines(), (Lines{"sysex 02 F7"}));

    log.Clear();
    parser.Parse(Packet({0xF0, 0x01}), nullptr, nullptr);
    parser.Reset();
    // After the reset, 02 is data without a status and F7 has no SysEx to end, so the same two
    // bytes that were delivered above now yield nothing.
    parser.Parse(Packet({0x02, 0xF7, 0x40}), &log, nullptr);
    EXPECT_EQ(log.Lines(), Lines{}) << "neither the SysEx nor the note survives a reset";
}

TEST(MIDIInParserStateTest, ReadsNoFurtherThanThePacketsBuffer)
{
    QvMidiPlatformPacket packet = Packet({0xF0});
    // Data bytes fill the whole buffer, so everything the parser may read belongs to one SysEx
    // piece.
    std::fill(packet.data + 1, packet.data + QvMidiPlatformPacket::kMaxBytes, u8(0x11));
    packet.length = 0xFFFF;
    QvMIDIInPacketParser parser;
    QvMIDIReceiverLog log;
    parser.Parse(packet, &log, nullptr);
    ASSERT_EQ(log.Lines().size(), 1u);
    // Each byte adds a space and two digits to the line: "sysex F0 F7" is 5 + 3 * 2 = 11
    // characters. The length therefore shows that exactly kMaxBytes were read, despite the claimed
    // 0xFFFF.
    EXPECT_EQ(log.Lines()[0].size(), std::string("sysex").size() + 3 * QvMidiPlatformPacket::kMaxBytes);
}

}  // namespace
