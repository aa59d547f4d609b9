// The simulated SI nodes behind a driver-served device, driven with frames
// written here from the protocol and sent through a raw driver message
// channel: every scenario fault of a node takes effect at the command or
// chunk the scenario names, only once (the same exchange run again goes
// through), and the node's dump lists it.
#include "QvClockScale.h"
#include "QvRunLoopThread.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimKernelDriver.h"
#include "SimSINode.h"
#include "support/SimDrvMsgChannel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace simdrvmsg;

constexpr u8 kPort = 3;
constexpr u8 kHost = 2;
constexpr u8 kNode = 0x10;

// Commands of the exchange below.
constexpr u8 kQuery = 1;
constexpr u8 kBeginSession = 2;
constexpr u8 kNegotiate = 5;
constexpr u8 kStart = 6;
constexpr u8 kChunk = 7;
constexpr u8 kFinish = 9;

const std::vector<u32> kImage = {0x11111111, 0x22222222, 0x33333333, 0x44444444};

std::string Scenario(const std::string& fault)
{
    return R"(<quorvel-sim>
<device id="amp">
  <usb product="0x414D" location="0x14100000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-SORN-1" si-dump="dump">
    <si-node address="0x10" )" +
           fault + R"(><slot index="0"/></si-node>
  </driver>
</device>
</quorvel-sim>
)";
}

// A request to the node: the header, then the body: the command id and an id
// field (the node's id width is 1), then fields of its value width, 4 bytes
// each, little-endian, each aligned to its width.
Bytes Frame(u8 sequence, u8 command, u8 id, const std::vector<u32>& fields)
{
    const u32 words = u32(fields.size() + 2);
    Bytes frame = {u8(words), u8(words >> 8), kPort, kNode, kHost, sequence, 0, 0, command, id, 0, 0};
    for (const u32 field : fields) {
        for (int shift = 0; shift < 32; shift += 8)
            frame.push_back(u8(field >> shift));
    }
    return frame;
}

// A chunk of image elements from first, with its running sums.
std::vector<u32> ChunkFields(u32 index, size_t first, size_t count)
{
    u32 a = 0;
    u32 b = 0;
    std::vector<u32> fields = {index, 0, 0, u32(count)};
    for (size_t i = first; i < first + count; ++i) {
        a += kImage[i];
        b += a;
        fields.push_back(kImage[i]);
    }
    fields[1] = a;
    fields[2] = b;
    return fields;
}

// One image written to slot 0 in two chunks of two elements: commands 1 to 7.
struct Step {
    u8 command;
    u8 slot;
    std::vector<u32> fields;
};
const std::vector<Step> kExchange = {
    {kQuery, 0, {}},
    {kBeginSession, 0, {}},
    {kNegotiate, 0, {0, u32(kImage.size())}},  // slot 0: no flags, the element count
    {kStart, 0, {}},
    {kChunk, 0, ChunkFields(0, 0, 2)},
    {kChunk, 0, ChunkFields(1, 2, 2)},
    {kFinish, 0, {}},
};

// A reply as it came back: sender, sequence and, for commands with one, the
// result at the body's start.
struct Reply {
    u8 from;
    u8 sequence;
    i32 result;
};

class SimSINodeTest : public QvClockScaleTest {
protected:
    void Start(const std::string& fault)
    {
        world = std::make_unique<QvSimTestWorld>(Scenario(fault));
        ASSERT_TRUE(world->Started()) << world->Error();
        driver = SimKernelDriver::Of("amp");
        ASSERT_NE(driver, nullptr);
        channel = std::make_unique<Channel>(driver->SubServiceEntry(kSimDriverMessages), loop.Loop());
        ASSERT_TRUE(channel->Opened());
        ASSERT_EQ(channel->Send(Registration(kSimDrvMsgRegister, 0x11, 0x22, 0)), kQvIOReturnSuccess);
    }
    void TearDown() override
    {
        channel.reset();
        driver.reset();
        world.reset();
        got.clear();
        sent.clear();
    }

    // Sends the request; the replies that came back while the node took it.
    std::vector<Reply> Send(u8 sequence, const Step& step)
    {
        const size_t before = channel->Notices().size();
        EXPECT_EQ(channel->Send(SimMarshalDriverMessage(kSimDrvMsgPacketOut,
                                                        {Frame(sequence, step.command, step.slot, step.fields)})),
                  kQvIOReturnSuccess);
        // The node answers on the sender's thread; what it posted has run
        // once the loop ran the next piece of work.
        EXPECT_TRUE(loop.RunAndWait([] {}));
        std::vector<Reply> replies;
        const std::vector<Notice> notices = channel->Notices();
        for (size_t i = before; i < notices.size(); ++i) {
            // The block: token, callback, context, then message 3 with the packet.
            const Bytes& block = notices[i].block;
            const size_t packet = kBlockHeader + 12;
            EXPECT_GE(block.size(), packet + 8);
            if (block.size() < packet + 8)
                continue;
            EXPECT_EQ(ReadWord(block.data() + kBlockHeader), kSimDrvMsgDevicePacket);
            EXPECT_EQ(block[packet + 2], kPort);
            EXPECT_EQ(block[packet + 3], kHost);
            const i32 result = block.size() >= packet + 12 ? i32(ReadWord(block.data() + packet + 8)) : 0;
            replies.push_back({block[packet + 4], block[packet + 5], result});
        }
        return replies;
    }

    // Sends the steps and adds to got what each command got, one letter a
    // command: '.' its reply, 'f' its reply with a negative result, 'a' its
    // reply from another address, 's' nothing, 'l' its reply only with the
    // next command's, just before that one.
    void Run(const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            got += 's';
            sent.push_back(step.command);
            const u8 sequence = u8(got.size());
            for (const Reply& reply : Send(sequence, step)) {
                const size_t at = reply.sequence - 1u;
                if (at >= got.size()) {
                    ADD_FAILURE() << "a reply to no request: " << int(reply.sequence);
                    continue;
                }
                const u8 command = sent[at];
                const bool hasResult = command != kQuery && command != kNegotiate;
                char letter = '.';
                if (reply.from != kNode)
                    letter = 'a';
                else if (hasResult && reply.result < 0)
                    letter = 'f';
                got[at] = reply.sequence == sequence ? letter : 'l';
            }
        }
    }
    // Runs the exchange once more.
    void RunExchange() { Run(kExchange); }

    std::string Manifest() const
    {
        std::ifstream in(world->Folder() / "dump/manifest.json");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    QvRunLoopThread loop;
    std::unique_ptr<QvSimTestWorld> world;
    std::shared_ptr<SimKernelDriver> driver;
    std::unique_ptr<Channel> channel;
    std::string got;
    std::vector<u8> sent;  // the command of each request so far
};

TEST_F(SimSINodeTest, EachFaultFiresWhereTheScenarioSaysOnceAndTheDumpListsIt)
{
    std::vector<u32> flipped = kImage;
    flipped[2] ^= 1;
    struct Case {
        const char* fault;
        const char* got;  // commands 1 to 7, then the same again as 8 to 14
        const char* fired;
        std::vector<u32> afterFirst;  // slot 0 after the first exchange
        u32 checksumFailures;
    };
    const Case cases[] = {
        {"", "..............", "", kImage, 0},
        // The node still takes the chunk it does not answer.
        {"silent-at=\"5\"", "....s.........", R"({"kind": "silent-at", "command": 5})", kImage, 0},
        {"late-at=\"5\"", "....l.........", R"({"kind": "late-at", "command": 5})", kImage, 0},
        {"fail-at=\"2\"", ".f............", R"({"kind": "fail-at", "command": 2})", kImage, 0},
        // A failed finish stores nothing.
        {"fail-at=\"7\"", "......f.......", R"({"kind": "fail-at", "command": 7})", {}, 0},
        {"foreign-at=\"1\"", "a.............", R"({"kind": "foreign-at", "command": 1})", kImage, 0},
        // The changed byte fails the sums; the transfer then lacks that chunk.
        {"corrupt-chunk=\"2\"", ".....ff.......", R"({"kind": "corrupt-chunk", "command": 6, "chunk": 1})", {}, 1},
        // The restarted node has no transfer any more.
        {"reboot-at-chunk=\"2\"", ".....sf.......", R"({"kind": "reboot-at-chunk", "command": 6, "chunk": 1})", {}, 0},
        {"flip-element=\"3\"", "..............", R"({"kind": "flip-element", "command": 7})", flipped, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        Start(c.fault);
        if (HasFatalFailure())
            return;
        SimSINodes& nodes = *driver->SINodes();
        RunExchange();
        EXPECT_EQ(nodes.Slots(kNode).at(0).elements, c.afterFirst);
        // Run again, the fault does not come back and the image is stored whole.
        RunExchange();
        EXPECT_EQ(got, c.got);
        EXPECT_EQ(nodes.Slots(kNode).at(0).elements, kImage);
        EXPECT_EQ(nodes.Slots(kNode).at(0).finishedTransfers, c.afterFirst.empty() ? 1u : 2u);
        EXPECT_EQ(nodes.Counters(kNode).checksumFailures, c.checksumFailures);
        const std::string manifest = Manifest();
        EXPECT_NE(manifest.find(std::string("\"faults\": [") + c.fired + "]"), std::string::npos) << manifest;
        TearDown();
    }
}

TEST_F(SimSINodeTest, AnUnplugAtAChunkLeavesItUnansweredTakesTheDeviceOffTheBusAndIsDumped)
{
    Start("unplug-at-chunk=\"2\"");
    ASSERT_FALSE(HasFatalFailure());
    for (size_t i = 0; i + 1 < kExchange.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(Send(u8(i + 1), kExchange[i]).size(), i == 5 ? 0u : 1u);
    }
    EXPECT_TRUE(QvWaitUntil([] { return SimKernelDriver::Of("amp") == nullptr; }));
    EXPECT_NE(Manifest().find(R"("faults": [{"kind": "unplug-at-chunk", "command": 6, "chunk": 1}])"),
              std::string::npos)
        << Manifest();
}

TEST_F(SimSINodeTest, ANewBeginSessionDropsAnUnfinishedTransfer)
{
    struct Case {
        const char* name;
        size_t beginBefore;  // the step of the exchange the new BeginSession comes before
        const char* got;
    };
    // The steps after the new BeginSession find no transfer and are refused.
    const Case cases[] = {
        {"after NegotiateTransfer", 3, "....ffff"},
        {"after StartTransfer", 4, ".....fff"},
        {"after the first chunk", 5, "......ff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start("");
        if (HasFatalFailure())
            return;
        std::vector<Step> steps = kExchange;
        steps.insert(steps.begin() + long(c.beginBefore), Step{kBeginSession, 0, {}});
        Run(steps);
        EXPECT_EQ(got, c.got);
        SimSINodes& nodes = *driver->SINodes();
        EXPECT_EQ(nodes.Slots(kNode).at(0).finishedTransfers, 0u);
        // A whole exchange after it stores the image.
        RunExchange();
        EXPECT_EQ(nodes.Slots(kNode).at(0).elements, kImage);
        TearDown();
    }
}

}  // namespace
