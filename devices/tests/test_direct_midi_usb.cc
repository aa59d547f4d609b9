// Direct MIDI over USB interrupt pipes, against the simulated bus: writes on
// channel 1 in maximum-packet pieces, identity inquiries end to end on each
// path with the replies on the object's I/O thread, long SysEx replies with
// real-time bytes in them, the OTP products, input closed while reads go on,
// and input reopened while the device streams.
#include "services/QvDirectMidiMac.h"
#include "services/QvSTDirectMidiMac.h"
#include "support/QvMidiInbox.h"

#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvHexBytes.h"
#include "QvIOUSB.h"
#include "QvMIDICodes.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimUsbBus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using qvmiditest::Bytes;
using qvmiditest::EchoReply;
using qvmiditest::HostLines;
using qvmiditest::kEchoRequest;
using qvmiditest::kInquiry;
using qvmiditest::MidiInbox;
using qvmiditest::ServerThread;

// A device on the bus, by its scenario lines; secure-element devices get
// setting 5, the guitar box (0x534D) setting 1.
std::string Device(const std::string& id, const std::string& product, const std::string& midi,
                   const std::string& usbExtra = "")
{
    // Shared by all tests in the process, so no two devices get the same location. It is raised
    // before use: the first device sits at 0x14200000.
    static u32 location = 0x14100000;
    location += 0x100000;
    char where[16];
    std::snprintf(where, sizeof where, "0x%08X", location);
    // The midi and usbExtra arguments go in as raw attribute text, without escaping, so callers
    // write the quotes themselves.
    return "<device id=\"" + id + "\">\n  <usb product=\"" + product + "\" location=\"" + where + "\" name=\"" + id +
           "\" serial=\"S-" + id + "\" " + usbExtra +
           "/>\n  <secure-element esn=\"1\" version=\"1.00\" status=\"0\" iop-version=\"0.10\" iop-checksum=\"1\"/>\n"
           "  <midi " +
           midi + "/>\n</device>\n";
}

std::string Scenario(const std::string& devices)
{
    return "<quorvel-sim>\n" + devices + "</quorvel-sim>\n";
}

class DirectMidiUsbTest : public QvClockScaleTest {
protected:
    // Returns null when the device is not found, which is why callers assert the result before
    // using it. The world has to be running, since the entry comes from the current bus.
    std::shared_ptr<QvIOUSBInterface> Interface(QvSimTestWorld& world, const std::string& id)
    {
        EXPECT_TRUE(world.Started()) << world.Error();
        std::shared_ptr<QvIOUSBInterface> interface;
        const std::shared_ptr<QvIORegistryEntry> device = SimUsbBus::Current()->DeviceEntry(id);
        EXPECT_TRUE(device);
        // A failed EXPECT does not stop the function, so this check is what keeps a missing entry
        // from being dereferenced.
        if (device) {
            EXPECT_EQ(QvIOUSBInterface::Create(device->Children().at(0), interface), kQvIOReturnSuccess);
        }
        return interface;
    }
};

TEST_F(DirectMidiUsbTest, WritesGoOutOnChannelOneInMaximumPacketPieces)
{
    QvSimTestWorld world(Scenario(Device("se", "0x4141", "model=\"loopback\"", "max-packet=\"8\"")));
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(world, "se");
    ASSERT_TRUE(interface);
    QvDirectMidiMac midi(interface.get(), 5);
    ASSERT_EQ(midi.Init(), kQvOK);
    const Bytes note = {0x93, 0x40, 0x7F};
    // Init alone does not open output: sending is refused until OpenMidiOut. The exact comparison
    // of host lines further down also shows that this attempt put nothing on the bus.
    EXPECT_EQ(midi.SendMIDIBytes(note.data(), 3), kQvDevErrNotOpen);
    ASSERT_EQ(midi.OpenMidiOut(), kQvOK);
    ASSERT_EQ(midi.SendMIDIBytes(note.data(), 3), kQvOK);

    // 20 bytes: channel statuses lose their channel, system and data bytes stay.
    const Bytes twenty = {0x9F, 0x01, 0x02, 0xB5, 0x07, 0x64, 0xC3, 0x05, 0xE1, 0x00,
                          0x40, 0xF8, 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7, 0xAE, 0x10};
    ASSERT_EQ(midi.SendMIDIBytes(twenty.data(), 20), kQvOK);
    // One line for the note and three for the 20 bytes, cut into 8, 8 and 4.
    ASSERT_TRUE(QvWaitUntil([&] { return HostLines(world.World(), "to se:").size() >= 4; }));
    // 9F, B5, C3, E1 and AE become 90, B0, C0, E0 and A0, while F8, F0 and F7 carry no channel and
    // pass unchanged. The cuts ignore message borders: the SysEx that starts in the second packet
    // ends in the third.
    EXPECT_EQ(HostLines(world.World(), "to se:"),
              (std::vector<std::string>{"to se: 90 40 7F", "to se: 90 01 02 B0 07 64 C0 05",
                                        "to se: E0 00 40 F8 F0 7E 7F 06", "to se: 01 F7 A0 10"}));

    ASSERT_EQ(midi.CloseMidiOut(), kQvOK);
    EXPECT_EQ(midi.SendMIDIBytes(note.data(), 3), kQvDevErrNotOpen);
}

TEST_F(DirectMidiUsbTest, AnInterfaceWithoutPipesInTheSettingHasNoMidi)
{
    QvSimTestWorld world(Scenario(Device("se", "0x4141", "model=\"loopback\"")));
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(world, "se");
    ASSERT_TRUE(interface);
    {
        QvDirectMidiMac midi(interface.get(), 0);  // setting 0 has no pipes
        // A failed Init must also release the interface, or the second object below could not open
        // it.
        EXPECT_EQ(midi.Init(), kQvDevErrNoMidiPipe);
    }
    // The object gave the interface back: another client may open it.
    QvDirectMidiMac midi(interface.get(), 5);
    EXPECT_EQ(midi.Init(), kQvOK);
}

struct PathCase {
    // Becomes the suffix of the test name, so it may hold only letters, digits and underscores, as
    // gtest requires.
    const char* name;
    const char* product;
    u8 setting;
    bool routeParser;  // QvSTDirectMidiMac
};

// Both classes come back as the base type, so the same test body drives either one and virtual
// calls and the virtual destructor reach the right class.
std::unique_ptr<QvDirectMidiMac> MakeObject(const PathCase& path, QvIOUSBInterface* interface)
{
    if (path.routeParser)
        return std::make_unique<QvSTDirectMidiMac>(interface, path.setting);
    return std::make_unique<QvDirectMidiMac>(interface, path.setting);
}

const PathCase kPaths[] = {
    {"SecureElementDevice", "0x4141", 5, false},
    {"GuitarBox", "0x534D", 1, true},
};

class DirectMidiPathTest : public DirectMidiUsbTest, public testing::WithParamInterface<PathCase> {};

TEST_P(DirectMidiPathTest, AnIdentityInquiryReachesTheModelAndItsReplyTheIOThread)
{
    const PathCase& path = GetParam();
    QvSimTestWorld world(Scenario(Device("dev", path.product, "device-id=\"0x20008\" version=\"1.23\"")));
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(world, "dev");
    ASSERT_TRUE(interface);
    // Declared outside the block below, so it outlives the object that calls into it.
    MidiInbox inbox;
    {
        // The object is destroyed before the inbox is examined, so no callback can add to it
        // during the checks.
        const std::unique_ptr<QvDirectMidiMac> midi = MakeObject(path, interface.get());
        ASSERT_EQ(midi->Init(), kQvOK);
        ASSERT_EQ(midi->OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
        ASSERT_EQ(midi->OpenMidiOut(), kQvOK);
        ASSERT_EQ(midi->SendMIDIBytes(kInquiry.data(), u32(kInquiry.size())), kQvOK);
        // A MIDI identity reply with a three-byte manufacturer id has 17 bytes: five of header,
        // three for the manufacturer, two for the family, two for the member, four for the version
        // and the closing F7.
        ASSERT_TRUE(inbox.WaitForSysExBytes(17));
        EXPECT_EQ(HostLines(world.World(), "to dev:"), std::vector<std::string>{"to dev: F0 7E 7F 06 01 F7"});
    }
    const Bytes reply = inbox.SysExBytes();
    ASSERT_EQ(reply.size(), 17u) << HexBytes(reply.data(), reply.size());
    // The device id 0x20008 is split into family 0x0002 and member 0x0008, each sent low byte
    // first: 02 00 08 00. The four version bytes that follow are left out of the comparison.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 12),
              (Bytes{0xF0, 0x7E, 0x00, 0x06, 0x02, 0x00, 0x3F, 0x2A, 0x02, 0x00, 0x08, 0x00}));
    EXPECT_EQ(reply.back(), 0xF7);
    const std::set<std::thread::id> threads = inbox.Threads();
    // Every callback came from one thread, and the next two checks show that it is neither the
    // test's own nor the simulator's server thread.
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(*threads.begin(), std::this_thread::get_id());
    EXPECT_NE(*threads.begin(), ServerThread(world.World()));
}

TEST_P(DirectMidiPathTest, LongSysExRepliesArriveByteExactWithoutTheRealTimeBytesAmongThem)
{
    const PathCase& path = GetParam();
    for (const u32 size : {1024u, 8192u, 65536u}) {
        SCOPED_TRACE(size);
        // A fresh world and object for each size, so nothing left in a parser or pipe from one
        // reply can reach the next.
        QvSimTestWorld world(Scenario(Device("dev", path.product,
                                             "model=\"sysex-echo\" reply-size=\"" + std::to_string(size) + "\"")));
        const std::shared_ptr<QvIOUSBInterface> interface = Interface(world, "dev");
        ASSERT_TRUE(interface);
        // Makes the device put real-time bytes into its output, which MIDI allows even in the
        // middle of a SysEx message.
        ASSERT_TRUE(world.World().SetFault("dev", kSimFaultRealtime, 16));
        MidiInbox inbox;
        const std::unique_ptr<QvDirectMidiMac> midi = MakeObject(path, interface.get());
        ASSERT_EQ(midi->Init(), kQvOK);
        ASSERT_EQ(midi->OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
        ASSERT_EQ(midi->OpenMidiOut(), kQvOK);
        ASSERT_EQ(midi->SendMIDIBytes(kEchoRequest.data(), u32(kEchoRequest.size())), kQvOK);
        ASSERT_TRUE(inbox.WaitForSysExBytes(size));
        // Confirms that real-time bytes really were inserted; without them the comparison below
        // would pass without testing their removal.
        EXPECT_FALSE(world.World().InsertedBytes("dev").empty());
        const Bytes expected = EchoReply(kEchoRequest, size);
        const Bytes received = inbox.SysExBytes();
        // Compared inside EXPECT_TRUE so that a failure prints the received size instead of up to
        // 65536 bytes.
        EXPECT_TRUE(received == expected) << "received " << received.size() << " bytes";
        for (const Bytes& piece : inbox.Pieces()) {
            // Long messages are handed over in pieces of at most 256 bytes, so the 1024-byte reply
            // takes at least four.
            EXPECT_LE(piece.size(), 256u);
            // Real-time statuses are 0xF8 and above; the closing 0xF7 lies just below and may
            // appear.
            EXPECT_TRUE(std::none_of(piece.begin(), piece.end(), [](u8 byte) { return byte >= 0xF8; }));
        }
        // The real-time bytes are not delivered as short messages either.
        EXPECT_TRUE(inbox.Shorts().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, DirectMidiPathTest, testing::ValuesIn(kPaths),
                         [](const testing::TestParamInfo<PathCase>& info) { return info.param.name; });

TEST_F(DirectMidiUsbTest, OtpProductsPassOnlyChannelThreeAsChannelOneWhileOpen)
{
    QvSimTestWorld world(Scenario(Device("pedal", "0x5057", "model=\"loopback\"")));
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(world, "pedal");
    ASSERT_TRUE(interface);
    MidiInbox inbox;
    {
        QvDirectMidiMac midi(interface.get(), 5);
        ASSERT_EQ(midi.Init(), kQvOK);
        // Init must leave the device's mode alone; opening is what switches it.
        EXPECT_TRUE(HostLines(world.World(), "pedal: OTP").empty());
        ASSERT_EQ(midi.OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
        EXPECT_EQ(HostLines(world.World(), "pedal: OTP"), std::vector<std::string>{"pedal: OTP mode on"});
        ASSERT_EQ(midi.OpenMidiOut(), kQvOK);
        // The device echoes each message on channel 3 behind a marker on channel 2.
        const Bytes messages = {0x92, 0x40, 0x7F, 0xC5, 0x07};
        // Sent as 90 40 7F and C0 07, since output goes to channel 1. The echoes come back on
        // channel 3 and the filter turns them into channel 1 again.
        ASSERT_EQ(midi.SendMIDIBytes(messages.data(), u32(messages.size())), kQvOK);
        ASSERT_TRUE(inbox.WaitForShorts(2));
    }
    // One on and one off: OpenMidiOut after OpenMidiIn did not switch the mode a second time, and
    // the destructor switched it back.
    EXPECT_EQ(HostLines(world.World(), "pedal: OTP"),
              (std::vector<std::string>{"pedal: OTP mode on", "pedal: OTP mode off"}));
    // The channel 2 markers would show up here as extra entries. A program change has a single
    // data byte, so C0 07 becomes 0xC0070000 with the two low bytes zero.
    EXPECT_EQ(inbox.Shorts(), (std::vector<u32>{0x90407F00, 0xC0070000}));
    EXPECT_TRUE(inbox.Pieces().empty());
}

TEST_F(DirectMidiUsbTest, TheOtpDeviceThatIdentifiesItselfLeavesTheFilterAndItsReplyArrives)
{
    QvSimTestWorld world(Scenario(Device("pedal", "0x5050", "device-id=\"0x30002\" version=\"1.00\"")));
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(world, "pedal");
    ASSERT_TRUE(interface);
    MidiInbox inbox;
    QvDirectMidiMac midi(interface.get(), 5);
    ASSERT_EQ(midi.Init(), kQvOK);
    ASSERT_EQ(midi.OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    ASSERT_EQ(midi.OpenMidiOut(), kQvOK);
    ASSERT_EQ(midi.SendMIDIBytes(kInquiry.data(), u32(kInquiry.size())), kQvOK);
    ASSERT_TRUE(inbox.WaitForSysExBytes(17));
    const Bytes reply = inbox.SysExBytes();
    // Device id 0x30002 gives family 0x0003 and member 0x0002, low byte first.
    EXPECT_EQ(Bytes(reply.begin() + 8, reply.begin() + 12), (Bytes{0x03, 0x00, 0x02, 0x00}));
}

// Counts the reads that reach the object, delivered or not.
class CountingDirectMidi : public QvDirectMidiMac {
public:
    using QvDirectMidiMac::QvDirectMidiMac;
    // Closes while this class is still whole. Left to the base destructor, a read finishing in
    // between could no longer reach this HandleInput, and bytesRead would already be gone. The
    // result is dropped because a destructor has nobody to return it to.
    ~CountingDirectMidi() override { static_cast<void>(Close()); }

    std::atomic<u32> bytesRead{0};

protected:
    void HandleInput(IOBuffer& buffer, u32 count) override
    {
        // Counted before the base class decides about delivery, so bytes that reach no callback
        // are included.
        bytesRead += count;
        QvDirectMidiMac::HandleInput(buffer, count);
    }
};

TEST_F(DirectMidiUsbTest, AfterCloseMidiInInputIsReadButNotDelivered)
{
    QvSimTestWorld world(Scenario(Device("se", "0x4141", "model=\"loopback\"")));
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(world, "se");
    ASSERT_TRUE(interface);
    MidiInbox inbox;
    CountingDirectMidi midi(interface.get(), 5);
    ASSERT_EQ(midi.Init(), kQvOK);
    ASSERT_EQ(midi.OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    ASSERT_EQ(midi.OpenMidiOut(), kQvOK);
    const Bytes first = {0x90, 0x40, 0x7F};
    ASSERT_EQ(midi.SendMIDIBytes(first.data(), 3), kQvOK);
    // The first message has to be through before input is closed, or it might be dropped and the
    // list at the end would be one short.
    ASSERT_TRUE(inbox.WaitForShorts(1));

    ASSERT_EQ(midi.CloseMidiIn(), kQvOK);
    const Bytes second = {0x80, 0x40, 0x00};
    ASSERT_EQ(midi.SendMIDIBytes(second.data(), 3), kQvOK);
    // Three bytes from each message, 6 in all: the second one was read although input is closed,
    // so the pipe does not fill up behind a closed input.
    ASSERT_TRUE(QvWaitUntil([&] { return midi.bytesRead >= 6; }));

    // Opened again, input is delivered again, and what came while closed is not.
    ASSERT_EQ(midi.OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inbox), kQvOK);
    const Bytes third = {0xB0, 0x07, 0x64};
    ASSERT_EQ(midi.SendMIDIBytes(third.data(), 3), kQvOK);
    ASSERT_TRUE(inbox.WaitForShorts(2));
    // The second message, which would be 0x80400000, is absent, so it was neither delivered while
    // closed nor kept back for the new parser.
    EXPECT_EQ(inbox.Shorts(), (std::vector<u32>{0x90407F00, 0xB0076400}));
}

TEST_F(DirectMidiUsbTest, InputReopenedWhileTheDeviceStreamsSwapsItsParserSafely)
{
    QvSimTestWorld world(Scenario(Device("se", "0x4141", "model=\"loopback\"")));
    const std::shared_ptr<QvIOUSBInterface> interface = Interface(world, "se");
    ASSERT_TRUE(interface);
    // Two inboxes take turns as callback context, so each reopening changes the target as well as
    // the parser. Both are declared before the object and outlive it.
    MidiInbox inboxes[2];
    QvDirectMidiMac midi(interface.get(), 5);
    ASSERT_EQ(midi.Init(), kQvOK);
    ASSERT_EQ(midi.OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inboxes[0]), kQvOK);
    // A note, a five-byte SysEx and a controller change, so a swap can also fall in the middle of
    // a SysEx message.
    const Bytes stream = {0x90, 0x40, 0x7F, 0xF0, 0x01, 0x02, 0x03, 0xF7, 0xB0, 0x07, 0x64};
    for (int round = 0; round < 300; ++round) {
        ASSERT_TRUE(world.World().InjectOutput("se", stream));
        // Reopens without waiting for the injected bytes, so that swaps and deliveries overlap in
        // ever different ways over the 300 rounds.
        ASSERT_EQ(midi.OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inboxes[round % 2]), kQvOK);
        // Rounds 0, 3, 6 and so on also close input, so the next opening sometimes follows a close
        // and sometimes replaces a live parser.
        if (round % 3 == 0) {
            ASSERT_EQ(midi.CloseMidiIn(), kQvOK);
        }
    }
    // Input keeps flowing to the last parser. Streams from the loop may still
    // be arriving, so the last one is distinct and awaited by its own words.
    ASSERT_EQ(midi.OpenMidiIn(&MidiInbox::OnShort, &MidiInbox::OnSysEx, &inboxes[1]), kQvOK);
    // Note 0x41 and controller 0x08 do not occur in the loop's stream, so these two words cannot
    // come from a late round.
    ASSERT_TRUE(world.World().InjectOutput("se", Bytes{0x90, 0x41, 0x7F, 0xB0, 0x08, 0x01}));
    EXPECT_TRUE(QvWaitUntil([&] {
        // Both checks work on one copy, as the inbox may still grow between two calls.
        const std::vector<u32> shorts = inboxes[1].Shorts();
        // The size is tested first because size() - 2 would wrap around on a shorter list. Only
        // the last two entries count, since this inbox already holds messages from the odd rounds.
        return shorts.size() >= 2 && shorts[shorts.size() - 2] == 0x90417F00 &&
               shorts.back() == 0xB0080100;
    }));
}

}  // namespace
