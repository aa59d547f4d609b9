// The simulated device memory behind a driver-served J4, driven with block
// writes built here from the protocol and sent through a raw driver message
// channel: the faults that change what a write leaves take effect at the
// request the scenario names, and only there; a device unplugged or
// rebooting with a write on the wire leaves the bus, a rebooting one for its
// reboot time.
#include "QvClockScale.h"
#include "QvRunLoopThread.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimKernelDriver.h"
#include "SimRDCIMemory.h"
#include "support/SimDrvMsgChannel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace simdrvmsg;

constexpr u8 kPort = 0x0A;
constexpr u8 kDevice = 0x40;
constexpr u8 kHost = 2;
constexpr u8 kWrite = 2;
constexpr u8 kStatusReply = 3;
constexpr u32 kBlock = 5;

std::string Scenario(const std::string& fault)
{
    return R"(<quorvel-sim>
<device id="j4">
  <usb product="0x414C" location="0x14100000" name="KEL J4" served="driver"/>
  <driver unique-id="QV-J4-1" memory-blocks="tones.bin" )" +
           fault + R"(/>
</device>
</quorvel-sim>
)";
}

// A block's bytes, numbered from seed.
Bytes Pattern(u8 seed)
{
    Bytes bytes(SimRDCIMemory::kBlockBytes);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = u8(seed + i * 7);
    return bytes;
}

// Write block: the header (word count, port, device), command, source and
// sequence, the block number, then the block; every word little-endian.
Bytes WriteRequest(u8 sequence, u32 block, const Bytes& data)
{
    const u32 words = 2 + u32(data.size() / 4);
    Bytes packet = {u8(words), u8(words >> 8), kPort, kDevice, sequence, kHost, 0, kWrite};
    const Bytes number = Word(block);
    packet.insert(packet.end(), number.begin(), number.end());
    packet.insert(packet.end(), data.begin(), data.end());
    return packet;
}

class SimRDCIMemoryTest : public QvClockScaleTest {
protected:
    void Start(const std::string& fault)
    {
        world = std::make_unique<QvSimTestWorld>(Scenario(fault));
        ASSERT_TRUE(world->Started()) << world->Error();
        Connect();
    }
    // Opens a channel to the device as plugged now.
    void Connect()
    {
        driver = SimKernelDriver::Of("j4");
        ASSERT_NE(driver, nullptr);
        ASSERT_NE(driver->RDCIMemory(), nullptr);
        channel = std::make_unique<Channel>(driver->SubServiceEntry(kSimDriverMessages), loop.Loop());
        ASSERT_TRUE(channel->Opened());
        ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x11, 0x22, 0)), kQvIOReturnSuccess);
    }
    void TearDown() override
    {
        channel.reset();
        driver.reset();
        world.reset();
    }

    // Writes the block; the status of the reply to that sequence, if one came.
    std::optional<u32> Write(u8 sequence, const Bytes& data)
    {
        const size_t before = channel->Notices().size();
        // A block write is longer than a message block: it goes by reference.
        const Bytes message = SimMarshalDriverMessage(kSimDrvMsgPacketOut, {WriteRequest(sequence, kBlock, data)});
        EXPECT_EQ(channel->SendByReference(message), kQvIOReturnSuccess);
        // The memory answers on the sender's thread; its reply has been
        // delivered once the loop ran the next piece of work.
        EXPECT_TRUE(loop.RunAndWait([] {}));
        std::optional<u32> status;
        const std::vector<Notice> notices = channel->Notices();
        for (size_t i = before; i < notices.size(); ++i) {
            const Bytes& block = notices[i].block;
            const size_t packet = kBlockHeader + 12;
            if (block.size() < packet + 12 || ReadWord(block.data() + kBlockHeader) != kSimDrvMsgDevicePacket)
                continue;
            const u32 header = ReadWord(block.data() + packet + 4);
            if (u8(header >> 24) == kStatusReply && u8(header) == sequence)
                status = ReadWord(block.data() + packet + 8);
        }
        return status;
    }

    QvRunLoopThread loop;
    std::unique_ptr<QvSimTestWorld> world;
    std::shared_ptr<SimKernelDriver> driver;
    std::unique_ptr<Channel> channel;
};

TEST_F(SimRDCIMemoryTest, AFlippedWriteIsTakenAndStoredWithOneBitChangedOnlyAtItsRequest)
{
    Start("memory-flip-at=\"1\"");
    ASSERT_FALSE(HasFatalFailure());
    Bytes flipped = Pattern(1);
    flipped[2000] ^= 0x10;
    EXPECT_EQ(Write(1, Pattern(1)), std::optional<u32>(0));
    EXPECT_EQ(driver->RDCIMemory()->Block(kBlock), flipped);
    EXPECT_EQ(Write(2, Pattern(2)), std::optional<u32>(0));
    EXPECT_EQ(driver->RDCIMemory()->Block(kBlock), Pattern(2));
}

// A device that leaves the bus with a write on the wire: an unplug for good,
// a reboot for its reboot time, back with what it had stored before.
struct LeavingCase {
    const char* name;
    const char* fault;
    bool comesBack;
};

class SimRDCIMemoryLeaving : public SimRDCIMemoryTest, public testing::WithParamInterface<LeavingCase> {};

constexpr u32 kRebootMs = 300;

TEST_P(SimRDCIMemoryLeaving, TheWriteOnTheWireIsNeitherAnsweredNorStored)
{
    Start(std::string(GetParam().fault) + "=\"2\" memory-reboot-ms=\"" + std::to_string(kRebootMs) + "\"");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(Write(1, Pattern(1)), std::optional<u32>(0));
    const u64 sent = QvClock::NowMs();
    EXPECT_EQ(Write(2, Pattern(2)), std::nullopt);
    EXPECT_EQ(driver->RDCIMemory()->Block(kBlock), Pattern(1));
    // The driver goes with the device; a reboot can be over before a loaded
    // machine looks, so the driver of the device back counts as gone too.
    const std::shared_ptr<SimKernelDriver> left = driver;
    EXPECT_TRUE(QvWaitUntil([&] { return SimKernelDriver::Of("j4") != left; }));
    if (!GetParam().comesBack) {
        QvClock::SleepMs(2 * kRebootMs);
        EXPECT_EQ(SimKernelDriver::Of("j4"), nullptr);
        return;
    }
    ASSERT_TRUE(QvWaitUntil([&] {
        const std::shared_ptr<SimKernelDriver> now = SimKernelDriver::Of("j4");
        return now != nullptr && now != left;
    }));
    EXPECT_GE(QvClock::NowMs() - sent, kRebootMs);
    Connect();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(driver->RDCIMemory()->Block(kBlock), Pattern(1));
    // Back, it answers and stores writes again.
    EXPECT_EQ(Write(3, Pattern(3)), std::optional<u32>(0));
    EXPECT_EQ(driver->RDCIMemory()->Block(kBlock), Pattern(3));
}

INSTANTIATE_TEST_SUITE_P(Table, SimRDCIMemoryLeaving,
                         testing::Values(LeavingCase{"Unplug", "memory-unplug-at", false},
                                         LeavingCase{"Reboot", "memory-reboot-at", true}),
                         [](const testing::TestParamInfo<LeavingCase>& info) { return info.param.name; });

}  // namespace
