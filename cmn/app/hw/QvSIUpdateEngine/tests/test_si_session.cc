// The SI message layer, the node's command set and the update procedure
// against the simulated SI nodes behind a driver-served device: the frame on
// the wire, the field widths, refused interfaces, replies from another
// address, negotiated time-outs, the handle checks, the choice of slots, the
// chunking, the refusals before and during a transfer, cancelling, and two
// updates of two devices at once.
#include "QvSISvcGlue.h"
#include "UpdateEngine.h"
#include "support/SIArchiveBytes.h"
#include "support/SIArchiveLoad.h"

#include "QvBoundedThread.h"
#include "QvSIDeviceWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <string>

namespace {

using namespace QvUUE;
using Bytes = std::vector<u8>;

// kAmp and kTwin equal the location attributes of the two devices in kScenario and have to change
// together with them.
constexpr u32 kAmp = 0x14100000;
constexpr u32 kTwin = 0x14200000;
// The host's address in the sessions; it is the first payload byte of the golden frame below, and
// replies are addressed to it.
constexpr u8 kHost = 2;

// Nodes are grouped by the test that uses them: 0x10 to 0x30 differ in field widths, 0x40 and 0x41
// are refused, 0x50 answers from another address, 0x60 to 0x64 negotiate time-outs, 0x70 holds the
// slot choices and 0x80 to 0x82 the chunk limits. The transfer properties come in threes, key
// first and value last. silent-at counts commands from 1: at node 0x61 Query and NegotiateTransfer
// are answered and the third command is not.
const char kScenario[] = R"(<quorvel-sim>
<device id="amp">
  <usb product="0x414D" location="0x14100000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-SORN-1">
    <si-node address="0x10"><slot index="0" word-size="1"/><slot index="1" word-size="2"/><slot index="2" word-size="4"/></si-node>
    <si-node address="0x20" aux-width="2" value-width="2" id-width="2"><slot index="0" word-size="1"/><slot index="1" word-size="2"/><slot index="2" word-size="4"/></si-node>
    <si-node address="0x30" aux-width="4" value-width="4" id-width="4"><slot index="0" word-size="1"/><slot index="1" word-size="2"/><slot index="2" word-size="4"/></si-node>
    <si-node address="0x40" value-width="5"><slot index="0"/></si-node>
    <si-node address="0x41" interface-version="2"><slot index="0"/></si-node>
    <si-node address="0x50" foreign-at="1"><slot index="0"/></si-node>
    <si-node address="0x60" transfer-properties="1 1 700 2 1 800 3 1 900 4 1 5"><slot index="0"/></si-node>
    <si-node address="0x61" transfer-properties="1 1 700 2 1 800 3 1 900" silent-at="3"><slot index="0"/></si-node>
    <si-node address="0x62" transfer-properties="1 1 700 2 1 800 3 1 900" silent-at="3"><slot index="0"/></si-node>
    <si-node address="0x63" transfer-properties="1 1 700 2 1 800 3 1 900" silent-at="3"><slot index="0"/></si-node>
    <si-node address="0x64" transfer-properties="1 1 700 2 1 800 3 1 900" silent-at="4"><slot index="0"/></si-node>
    <si-node address="0x70">
      <slot index="0" kind="4" version="5"/><slot index="1" kind="5" version="9"/><slot index="2" kind="3"/>
      <slot index="3" class="7" version="5"/><slot index="4" guarded="1"/><slot index="5" version="9"/>
      <slot index="6" version="5"/><slot index="7" kind="5" version="5"/>
    </si-node>
    <si-node address="0x80" max-chunk="100" next-chunks="10"><slot index="0"/><slot index="1" word-size="3"/></si-node>
    <si-node address="0x81" max-chunk="0"><slot index="0"/></si-node>
    <si-node address="0x82"/>
  </driver>
</device>
<device id="twin">
  <usb product="0x414D" location="0x14200000" name="KEL Sorn500" served="driver"/>
  <driver unique-id="QV-SORN-2">
    <si-node address="0x10"><slot index="0"/></si-node>
  </driver>
</device>
</quorvel-sim>
)";

// Forwards to the glue and keeps every frame sent, header and payload.
class RecordingService : public IQvSIService {
public:
    explicit RecordingService(IQvSIService& inner) : inner(inner) {}
    UUEResult Send(const u8* header, const u8* payload, u32 size) override
    {
        Bytes frame(header, header + kSIFrameHeaderSize);
        frame.insert(frame.end(), payload, payload + size);
        // Kept before the frame is forwarded, so it is on record even when the inner service
        // refuses it.
        frames.push_back(frame);
        return inner.Send(header, payload, size);
    }
    u32 RegisterFilter(IMsgFilter& filter) override { return inner.RegisterFilter(filter); }
    i32 Wait(u32 registration, u32 ms) override { return inner.Wait(registration, ms); }
    void Unregister(u32 registration) override { inner.Unregister(registration); }

    std::vector<Bytes> frames;

private:
    // Borrowed, not owned: the wrapped service has to outlive this object.
    IQvSIService& inner;
};

class ProgressLog : public IProgress {
public:
    void Progress(u32 done, u32, bool quiet) override
    {
        // Quiet reports and those with nothing done yet are not counted as chunks.
        if (!quiet && done > 0)
            ++chunksReported;
    }
    void Status(const char*) override {}
    void BeginImage(u32, u32) override {}
    // With cancelAfterChunk set, the answer turns to true at the first counted chunk and stays so,
    // because the count is not reset here.
    bool IsCancelled() override { return cancelAfterChunk && chunksReported > 0; }

    bool cancelAfterChunk = false;
    u32 chunksReported = 0;
};

std::vector<u32> Elements(u32 count, u32 seed, u32 wordSize)
{
    std::vector<u32> elements;
    for (u32 i = 0; i < count; ++i) {
        // Repeatable test data: the same count, seed and word size give the same elements. The
        // multiplier is odd, so 4-byte elements do not repeat within a run, and a misplaced chunk
        // shows up in the comparison.
        const u32 value = (i + 1) * 2654435761u ^ seed;
        // Narrower elements are masked to their width, for example with 0xFF at word size 1. Word
        // size 4 skips the mask because shifting a u32 by 32 bits is undefined.
        elements.push_back(wordSize == 4 ? value : value & ((1u << (8 * wordSize)) - 1));
    }
    return elements;
}

ImageArchive Archive(const std::vector<SIArchiveNodeSpec>& nodes)
{
    ImageArchive archive;
    // The archive is built through the file format and the reader, so the updates run on the
    // objects that Read produces.
    SILoadArchive(SIArchiveBytes().Nodes(nodes).bytes, archive);
    return archive;
}

// The code of the library exception that body throws; 0 when none.
template <class Body>
i32 ThrownCode(Body body, std::string* text = nullptr)
{
    // Exceptions of other types pass through to the test. When nothing is thrown, text is left as
    // it was and body's own result is not reported.
    try {
        body();
    } catch (const UpdateException& error) {
        if (text)
            *text = error.what();
        return error.Code();
    } catch (const UUEResultEx& error) {
        if (text)
            *text = error.what();
        return error.Result().code;
    }
    return 0;
}

// A node that answers every command at once with the slot count it is
// given, and counts the slot questions it is asked.
class TableNode : public IDevQueryInterface, public IDevUpdateInterface_V1 {
public:
    explicit TableNode(u32 slots) : slots(slots) {}
    UUEResult Query(SIQueryReply& reply) override
    {
        reply = {};
        return {kUUEOK, 0};
    }
    // Hands out itself for whatever interface version is asked, so InitSession gets as far as the
    // slot table.
    IDevUpdateInterface_V1* GetInterface(u32) override { return this; }
    const char* ResultText(i32) const override { return ""; }
    UUEResult BeginSession(i32& result) override { return Ok(result); }
    UUEResult GetImageTable(u32& count, SIByteMap&, SIPropertyMap&) override
    {
        count = slots;
        return {kUUEOK, 0};
    }
    UUEResult GetImageInfo(u32, DeviceImageInfo&) override
    {
        // Counts questions across the node's lifetime; both the cancelling sink and the test read
        // the count.
        ++asked;
        return {kUUEOK, 0};
    }
    UUEResult NegotiateTransfer(const SITransferRequest&, u32&, SIPropertyMap&) override { return {kUUEOK, 0}; }
    UUEResult StartTransfer(i32& result) override { return Ok(result); }
    UUEResult SendChunk(const SIChunk&, i32& result, u32&) override { return Ok(result); }
    UUEResult Command8(i32& result) override { return Ok(result); }
    UUEResult FinishTransfer(i32& result) override { return Ok(result); }
    UUEResult EndSession(i32& result, u8&, u32&) override { return Ok(result); }
    UUEResult Command11(u32, i32& result) override { return Ok(result); }
    UUEResult Command12(u32, u32, SIChunkRecord&) override { return {kUUEOK, 0}; }

    u32 asked = 0;

private:
    static UUEResult Ok(i32& result)
    {
        result = 0;
        return {kUUEOK, 0};
    }
    u32 slots;
};

// Cancels once the node has been asked about a number of slots.
class CancelAfterSlots : public ProgressLog {
public:
    CancelAfterSlots(const TableNode& node, u32 slots) : node(node), slots(slots) {}
    // Judged from the node's own count, so the answer changes exactly when the given number of
    // slots has been asked about. A limit of ~0u stands for no cancelling in the table below.
    bool IsCancelled() override { return node.asked >= slots; }

private:
    const TableNode& node;
    u32 slots;
};

// The limit itself is accepted and one more is refused. The refusal has to come before the first
// slot question, hence 0 asked even when the node claims 0xFFFFFFFF slots. With cancelling after
// three, the loop has to poll the sink between slots, or more than three would be asked.
TEST(SISlotTableTest, ASlotCountBeyondTheLimitIsRefusedAndTheSlotLoopHonoursCancel)
{
    struct Case {
        const char* name;
        u32 slots;
        u32 cancelAfter;
        i32 code;
        u32 asked;
    };
    const Case cases[] = {
        {"the most slots", UpdateEngine::kMaxSlots, ~0u, 0, UpdateEngine::kMaxSlots},
        {"one slot too many", UpdateEngine::kMaxSlots + 1, ~0u, kUUEFailure, 0},
        {"every id of four bytes", 0xFFFFFFFF, ~0u, kUUEFailure, 0},
        {"cancelled after three slots", UpdateEngine::kMaxSlots, 3, kUUECancelled, 3},
    };
    for (const Case& c : cases) {
        TableNode node(c.slots);
        // The sink refers to the node, so the node is declared first and outlives it.
        CancelAfterSlots progress(node, c.cancelAfter);
        UpdateEngine engine;
        std::string text;
        EXPECT_EQ(ThrownCode([&] { static_cast<void>(engine.InitSession(node, {}, progress)); }, &text), c.code)
            << c.name;
        EXPECT_EQ(node.asked, c.asked) << c.name;
        if (c.code == kUUEFailure) {
            EXPECT_EQ(text, "Too many image slots on the device") << c.name;
        }
    }
}

// Answers every request at once from the request's node with the body set
// for the request's command.
class ScriptedReplyService : public IQvSIService {
public:
    UUEResult Send(const u8* header, const u8* payload, u32 size) override
    {
        // Without a filter nobody could take the reply, and a payload that ends with the
        // transaction header has no command id to look up.
        if (filter == nullptr || size <= kSITransactionHeaderSize)
            return {kUUESendRefused, 0};
        // The reply's payload starts with the node the request was sent to, taken from the frame
        // header, and repeats the request's second payload byte.
        Bytes reply = {header[3], payload[1], 0, 0};
        // A command without a scripted body gets an empty one, so its reply is the bare four-byte
        // header.
        const Bytes& body = bodies[payload[kSITransactionHeaderSize]];
        reply.insert(reply.end(), body.begin(), body.end());
        // The frame header gives the length in 4-byte words, so the body is padded with zeros: 8
        // bytes stay 8, and 9 become 12.
        while (reply.size() % 4 != 0)
            reply.push_back(0);
        const u32 words = u32(reply.size() / 4);
        // Word count with the low byte first, then the port and the requester's address, taken
        // from the first payload byte of the request.
        const u8 replyHeader[kSIFrameHeaderSize] = {u8(words), u8(words >> 8), kSIPort, payload[0]};
        const u8* replyPayload = reply.data();
        u32 replySize = u32(reply.size());
        // Match receives the payload pointer and size by reference and may move them, so Deliver
        // is given the variables as Match left them. The reply arrives before Send returns, which
        // is why the filter has to be registered first.
        if (filter->Match(replyHeader, replyPayload, replySize) == IMsgFilter::kMine) {
            filter->Deliver(replyHeader, replyPayload, replySize);
            delivered = true;
        }
        return {kUUEOK, 0};
    }
    u32 RegisterFilter(IMsgFilter& registered) override
    {
        filter = &registered;
        // Cleared at registration so that the reply to an earlier request cannot satisfy the next
        // wait.
        delivered = false;
        return 1;
    }
    // Does not wait: a reply has either come during Send or will not come, so the time limit plays
    // no part.
    i32 Wait(u32, u32) override { return delivered ? kUUEOK : kUUETimeout; }
    void Unregister(u32) override { filter = nullptr; }

    std::map<u8, Bytes> bodies;  // by command id

private:
    // Not owned; null whenever no request is registered, which makes Send refuse.
    IMsgFilter* filter = nullptr;
    bool delivered = false;
};

// Appends value as width little-endian bytes.
void Put(Bytes& body, u32 value, u32 width)
{
    for (u32 i = 0; i < width; ++i)
        body.push_back(u8(value >> (8 * i)));
}

// A map of entries keyed 1 to carried, each key also its value, that claims
// claimed entries; ids are 2 bytes wide and values 4.
Bytes MapBody(u32 claimed, u32 carried, bool properties)
{
    Bytes body;
    // The claim is written as given, whatever follows, so the count and the entries can disagree.
    Put(body, claimed, 4);
    for (u32 key = 1; key <= carried; ++key) {
        Put(body, key, 2);
        // A property entry has a 2-byte 1 here and then its 4-byte value, 8 bytes in all. A byte
        // map entry has the low byte of its key and ends, 4 bytes in all. Three entries with their
        // count thus take 28 or 16 bytes.
        Put(body, properties ? 1 : key & 0xFF, 2);
        if (properties)
            Put(body, key, 4);
    }
    return body;
}

// A claim above 0xFFFF entries is cut to that number instead of failing the reply. Keys are 2
// bytes wide and run from 1, so 0xFFFF of them are still distinct, and the size of the map read
// equals the number of entries taken.
TEST(SIReplyMapTest, MapsStopAtTheMostEntriesTheReplyMayClaim)
{
    constexpr u32 kMost = 0xFFFF;
    struct Case {
        const char* name;
        u32 claimed;
        u32 carried;
        size_t read;
    };
    const Case cases[] = {
        {"as many as carried", 3, 3, 3},
        {"the most entries", kMost, kMost, kMost},
        {"one more claimed than the most", kMost + 1, kMost, kMost},
        {"every count of four bytes claimed", 0xFFFFFFFF, kMost, kMost},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedReplyService service;
        QvSIMsgLayer layer(service);
        SISession session{kHost, 0x10, kSIPort, 0};
        UpdateSpsiDevice device(layer, &session);
        service.bodies[1] = {1, 1, 4, 2};  // ids 2 bytes wide, values 4
        SIQueryReply widths;
        // The query comes first because the device learns from it the widths by which it reads the
        // later bodies.
        ASSERT_EQ(device.Query(widths).code, kUUEOK);

        // The transfer's property map: the reading stops where the claim is
        // cut, and the time-out key 1 in it is taken.
        service.bodies[5] = {100, 0, 0, 0};
        const Bytes properties = MapBody(c.claimed, c.carried, true);
        service.bodies[5].insert(service.bodies[5].end(), properties.begin(), properties.end());
        u32 maxChunk = 0;
        SIPropertyMap read;
        ASSERT_EQ(device.NegotiateTransfer({0, 0, 4, 0, 0}, maxChunk, read).code, kUUEOK);
        // The first four bytes of the body, 100 0 0 0, taken as a little-endian number.
        EXPECT_EQ(maxChunk, 100u);
        EXPECT_EQ(read.size(), c.read);
        EXPECT_EQ(read.at(1).value, 1u);

        // The table's byte map, then its property map right after the
        // entries read.
        service.bodies[3] = {7, 0, 0, 0};  // the byte map's count is aligned to its 4 bytes
        const Bytes bytes = MapBody(c.claimed, c.carried, false);
        service.bodies[3].insert(service.bodies[3].end(), bytes.begin(), bytes.end());
        const Bytes tableProperties = MapBody(1, 1, true);
        // Appended straight after the last carried entry, with nothing in between to help a reader
        // that stopped at the wrong place.
        service.bodies[3].insert(service.bodies[3].end(), tableProperties.begin(), tableProperties.end());
        u32 slots = 0;
        SIByteMap byteMap;
        ASSERT_EQ(device.GetImageTable(slots, byteMap, read).code, kUUEOK);
        EXPECT_EQ(slots, 7u);
        EXPECT_EQ(byteMap.size(), c.read);
        // One entry is found only if the byte map ended exactly on its last carried entry;
        // otherwise the property count would be taken from the wrong bytes. The map also held the
        // negotiated entries before, at least three, so it has to be replaced and not added to.
        EXPECT_EQ(read.size(), 1u);
    }
}

// Takes every reply and fails to keep it, as when memory runs out.
class FailingFilter : public IMsgFilter {
public:
    int Match(const u8*, const u8*&, u32&) override { return kMine; }
    // Match has already claimed the frame, so this exception leaves a reply that is taken but not
    // stored.
    void Deliver(const u8*, const u8*, u32) override { throw std::bad_alloc(); }
};

class SISessionTest : public QvSIDeviceWorldTest {
protected:
    SISessionTest() : QvSIDeviceWorldTest(kScenario) {}

    void SetUp() override
    {
        QvSIDeviceWorldTest::SetUp();
        amp.emplace(At(kAmp));
        // Stops here when the device did not open, before the next line would dereference a null
        // pointer.
        ASSERT_NE(amp->Get(), nullptr);
        glue = std::make_unique<QvSISvcGlue>(*amp->Get());
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the glue was built over the object that amp owns,
        // so it goes first.
        glue.reset();
        amp.reset();
        QvSIDeviceWorldTest::TearDown();
    }

    SimSINodes& AmpNodes() { return *Nodes("amp"); }

    // A device object over a fresh session with the node.
    struct NodeLink {
        NodeLink(IQvSIService& service, u8 node) : layer(service)
        {
            static_cast<void>(layer.CreateSession(session, kHost, node, kSIPort));
            device = std::make_unique<UpdateSpsiDevice>(layer, session);
        }
        ~NodeLink()
        {
            // The device was built over the layer and the session, so it is released before the
            // session is destroyed; the layer goes last, as a member.
            device.reset();
            layer.DestroySession(session);
        }
        // Declared before the device, so it is built first and destroyed after it.
        QvSIMsgLayer layer;
        SISession* session = nullptr;
        std::unique_ptr<UpdateSpsiDevice> device;
    };

    std::optional<QvOpenDriverMessages> amp;
    std::unique_ptr<QvSISvcGlue> glue;
};

TEST_F(SISessionTest, TheQueryFrameIsTheGoldenFrame)
{
    RecordingService recording(*glue);
    NodeLink link(recording, 0x10);
    SIQueryReply reply;
    ASSERT_EQ(link.device->Query(reply).code, kUUEOK);
    ASSERT_EQ(recording.frames.size(), 1u);
    // Header: 02 00 is the payload length of two 4-byte words, low byte first, then port 03 and
    // node 10. Payload: host address 02 with the rest of the transaction header, then command id
    // 01 padded to a full word.
    EXPECT_EQ(recording.frames[0], (Bytes{0x02, 0x00, 0x03, 0x10, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}));
    EXPECT_EQ(reply.version, 1);
}

TEST_F(SISessionTest, EveryCommandRoundTripsAtEachWidth)
{
    struct Case {
        u8 node;
        SIQueryReply widths;
    };
    // The four numbers are the interface version and the widths of the aux, value and id fields.
    // They follow the scenario; node 0x10 states no widths there and reports 1, 4 and 1.
    const Case cases[] = {{0x10, {1, 1, 4, 1}}, {0x20, {1, 2, 2, 2}}, {0x30, {1, 4, 4, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "node 0x" << std::hex << int(c.node));
        // One image for each of the node's slots, whose word sizes are 1, 2 and 4, so both the
        // element size and the field widths vary over the cases.
        const std::vector<SIArchiveImageSpec> images = {SIImage(0, 1, Elements(300, c.node, 1)),
                                                        SIImage(1, 2, Elements(200, c.node, 2)),
                                                        SIImage(2, 4, Elements(70, c.node, 4))};
        const ImageArchive archive = Archive({{c.node, images}});
        ProgressLog progress;
        EXPECT_EQ(RunUpdate(archive, *glue, kHost, SessionOptions{1, 0, 0, 1, false, 0}, progress).code, kUUEOK);
        const std::map<u32, SimSINodes::SlotState> slots = AmpNodes().Slots(c.node);
        // Compared with the elements the archive was made from, which covers the whole way through
        // file, reader, chunks and node.
        for (const SIArchiveImageSpec& image : images)
            EXPECT_EQ(slots.at(image.imageId).elements, image.elements) << "slot " << image.imageId;
        EXPECT_EQ(AmpNodes().Counters(c.node).checksumFailures, 0u);

        // The commands the procedure does not use.
        NodeLink link(*glue, c.node);
        SIQueryReply reply;
        // This is a new device object, and it has to query again to learn the widths before its
        // other commands can be laid out.
        ASSERT_EQ(link.device->Query(reply).code, kUUEOK);
        EXPECT_EQ(reply.idWidth, c.widths.idWidth);
        EXPECT_EQ(reply.valueWidth, c.widths.valueWidth);
        // Preset to a value the node does not answer with, so the 0 checked below must have come
        // from the reply.
        i32 result = -1;
        EXPECT_EQ(link.device->Command8(result).code, kUUEOK);
        EXPECT_EQ(result, 0);
        result = -1;
        EXPECT_EQ(link.device->Command11(3, result).code, kUUEOK);
        EXPECT_EQ(result, 0);
        SIChunkRecord record;
        EXPECT_EQ(link.device->Command12(5, 6, record).code, kUUEOK);
        // The node answers with the two arguments, so 5 and 6 show that both crossed the wire at
        // this width and in the right order.
        EXPECT_EQ(record.index, 5u);
        EXPECT_EQ(record.sumA, 6u);
        // Both outputs start at values other than the expected 1 and 0, so leaving them unwritten
        // would fail.
        u8 byte = 0;
        u32 word = 1;
        EXPECT_EQ(link.device->EndSession(result, byte, word).code, kUUEOK);
        EXPECT_EQ(byte, 1);
        EXPECT_EQ(word, 0u);
        EXPECT_STREQ(link.device->ResultText(-7), "unknown DeviceResult");
    }
}

TEST_F(SISessionTest, AWidthOfFiveOrInterfaceVersionTwoFailsInitSession)
{
    // In the scenario 0x40 reports a value width of 5, and 0x41 reports interface version 2.
    for (u8 node : {u8(0x40), u8(0x41)}) {
        NodeLink link(*glue, node);
        UpdateEngine engine;
        ProgressLog progress;
        // This refusal comes back as a result code; the checks on the slot table above are thrown.
        EXPECT_EQ(engine.InitSession(*link.device, {}, progress).code, kUUEBadInterface) << int(node);
    }
}

TEST_F(SISessionTest, AReplyThatCannotBeKeptWakesTheWaiterAndTheNextRequestStillWorks)
{
    FailingFilter failing;
    const u32 registration = glue->RegisterFilter(failing);
    // Header and payload of the golden query frame, sent by hand so that the failing filter, and
    // not the message layer, receives the reply.
    const u8 header[] = {0x02, 0x00, 0x03, 0x10};
    const u8 query[] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
    ASSERT_EQ(glue->Send(header, query, sizeof query).code, kUUEOK);
    // The wait has to end with success although the filter threw while storing the reply; if the
    // failure left the waiter asleep, this would run into the time-out.
    EXPECT_EQ(glue->Wait(registration, UpdateSpsiDevice::kDefaultTimeoutMs), kUUEOK);
    glue->Unregister(registration);

    // A normal query over the same glue shows that the failed delivery left nothing behind that
    // blocks the next request.
    NodeLink link(*glue, 0x10);
    SIQueryReply reply;
    EXPECT_EQ(link.device->Query(reply).code, kUUEOK);
}

TEST_F(SISessionTest, AReplyFromAnotherAddressIsNotTakenAndTheRequestTimesOut)
{
    QvScopedClockLedger ledger;
    NodeLink link(*glue, 0x50);
    SIQueryReply reply;
    EXPECT_EQ(ThrownCode([&] { static_cast<void>(link.device->Query(reply)); }), kUUETimeout);
    // Exactly one default time-out was spent: the foreign reply neither ended the wait early nor
    // started it again.
    EXPECT_EQ(QvClock::ThisThreadLedger().timedOutMs, UpdateSpsiDevice::kDefaultTimeoutMs);
}

TEST_F(SISessionTest, NegotiatedTimeoutsGovernTransferCommandsUntilTheNextBeginSession)
{
    NodeLink link(*glue, 0x60);
    SIQueryReply reply;
    ASSERT_EQ(link.device->Query(reply).code, kUUEOK);
    u32 maxChunk = 0;
    SIPropertyMap properties;
    ASSERT_EQ(link.device->NegotiateTransfer({0, 0, 1, 0, 0}, maxChunk, properties).code, kUUEOK);
    // The keys 1, 2 and 3 of the node's properties set the limits of commands 6, 7 and 9, in that
    // order.
    EXPECT_EQ(link.device->TimeoutMs(6), 700u);
    EXPECT_EQ(link.device->TimeoutMs(7), 800u);
    EXPECT_EQ(link.device->TimeoutMs(9), 900u);
    // The negotiation itself, command 5, stays at the default.
    EXPECT_EQ(link.device->TimeoutMs(5), UpdateSpsiDevice::kDefaultTimeoutMs);
    // Other keys are carried.
    EXPECT_EQ(properties.at(4).value, 5u);
    i32 result = 0;
    // A new session drops what the previous negotiation set, so the three commands return to the
    // default below.
    ASSERT_EQ(link.device->BeginSession(result).code, kUUEOK);
    for (u32 command : {6u, 7u, 9u})
        EXPECT_EQ(link.device->TimeoutMs(command), UpdateSpsiDevice::kDefaultTimeoutMs);
}

// The previous test reads the limits; this one measures them. Each node goes silent at the command
// under test, and the time that the clock ledger counts as timed out has to equal the limit for
// that command.
TEST_F(SISessionTest, NegotiatedTimeoutsAreHowLongTransferCommandsWaitForASilentNode)
{
    struct Case {
        const char* name;
        u8 node;  // silent at the command after the negotiation (and BeginSession)
        bool beginAgain;
        u32 command;
        u32 waitedMs;
    };
    const Case cases[] = {
        {"StartTransfer", 0x61, false, 6, 700},
        {"SendChunk", 0x62, false, 7, 800},
        {"FinishTransfer", 0x63, false, 9, 900},
        {"StartTransfer after a new BeginSession", 0x64, true, 6, UpdateSpsiDevice::kDefaultTimeoutMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeLink link(*glue, c.node);
        SIQueryReply reply;
        ASSERT_EQ(link.device->Query(reply).code, kUUEOK);
        u32 maxChunk = 0;
        SIPropertyMap properties;
        ASSERT_EQ(link.device->NegotiateTransfer({0, 0, 1, 0, 0}, maxChunk, properties).code, kUUEOK);
        i32 result = 0;
        // The extra command uses up one more answer, which is why node 0x64 falls silent at its
        // fourth command and the others at their third.
        if (c.beginAgain) {
            ASSERT_EQ(link.device->BeginSession(result).code, kUUEOK);
        }
        const QvScopedClockLedger ledger;
        const auto before = QvClock::ThisThreadLedger().timedOutMs;
        const u32 element = 1;
        u32 next = 0;
        EXPECT_EQ(ThrownCode([&] {
                      if (c.command == 6)
                          static_cast<void>(link.device->StartTransfer(result));
                      else if (c.command == 7)
                          static_cast<void>(link.device->SendChunk({0, {1, 1}, &element, 4, 1}, result, next));
                      else
                          static_cast<void>(link.device->FinishTransfer(result));
                  }),
                  kUUETimeout);
        // The difference leaves out whatever the ledger held before this command.
        EXPECT_EQ(QvClock::ThisThreadLedger().timedOutMs - before, c.waitedMs);
    }
}

TEST_F(SISessionTest, NullHandlesThrowWithTheirTexts)
{
    QvSIMsgLayer layer(*glue);
    SISession* session = nullptr;
    // Session and message are valid, so in the calls below the null handle is the one thing wrong,
    // apart from the first, which needs no valid message.
    ASSERT_EQ(layer.CreateSession(session, kHost, 0x10, kSIPort).code, kUUEOK);
    QvSIObjs::Message* message = nullptr;
    QvSIObjs::Transaction* transaction = nullptr;
    ASSERT_EQ(layer.CreateMessage(session, message).code, kUUEOK);
    // Gives the empty string when the call does not throw, which matches none of the expected
    // texts; other exception types pass through to the test.
    auto text = [](auto call) -> std::string {
        try {
            call();
        } catch (const MsgLayerException& error) {
            return error.what();
        }
        return "";
    };
    EXPECT_EQ(text([&] { static_cast<void>(layer.CreateMessage(nullptr, message)); }), "invalid Session handle");
    EXPECT_EQ(text([&] { static_cast<void>(layer.SendMessage(session, nullptr)); }), "invalid Message handle");
    EXPECT_EQ(text([&] { static_cast<void>(layer.BindMessage(session, message, nullptr)); }),
              "invalid Transaction handle");
    // The transaction is still null here, since no message was ever bound to one.
    EXPECT_EQ(text([&] { static_cast<void>(layer.WaitReply(session, transaction, message, 1)); }),
              "invalid Transaction handle");
    layer.DestroyMessage(session, message);
    layer.DestroySession(session);
}

TEST_F(SISessionTest, TheProcedureChoosesSlotsByKindClassGuardAndVersion)
{
    struct Case {
        const char* name;
        SessionOptions options;
        // Slots that finish a transfer under these options. Slots 0, 1 and 7 appear in each case
        // because of their kind; every option that is set adds one more: slot 3 by class, slot 4
        // by guard, slot 5 by its newer version 9.
        std::set<u32> written;
    };
    const Case cases[] = {
        {"no options", {0, 0, 0, 0, false, 0}, {0, 1, 7}},
        {"class 7 included", {0, 0, 0, 1, false, 0}, {0, 1, 3, 7}},
        {"guarded allowed", {0, 0, 1, 0, false, 0}, {0, 1, 4, 7}},
        {"older allowed", {1, 0, 0, 0, false, 0}, {0, 1, 5, 7}},
    };
    // Images of version 5: kinds 4 and 5 (slots 0, 1 and 7) are written at any
    // version, kind 3 (slot 2) never; slot 6 holds version 5 already.
    std::vector<SIArchiveImageSpec> images;
    for (u32 slot = 0; slot < 8; ++slot)
        images.push_back(SIImage(slot, 4, Elements(3, slot, 4), 5));
    // The node has slots 0 to 7, so image 99 has no slot to go to.
    images.push_back(SIImage(99, 4, Elements(3, 99, 4), 5));
    const ImageArchive archive = Archive({{0x70, images}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The simulated node keeps its state from one case to the next, so each case compares with
        // a fresh copy.
        const std::map<u32, SimSINodes::SlotState> before = AmpNodes().Slots(0x70);
        ProgressLog progress;
        // Skipped images are reported in all four cases, since slot 2 and image 99 are left out
        // whatever the options.
        EXPECT_EQ(RunUpdate(archive, *glue, kHost, c.options, progress).code, kUUESkippedImages);
        const std::map<u32, SimSINodes::SlotState> after = AmpNodes().Slots(0x70);
        std::set<u32> written;
        for (const auto& [slot, state] : after) {
            // Counting finished transfers shows a write even when the slot's version stays the
            // same, as for slot 7, which holds version 5 before and after.
            if (state.finishedTransfers != before.at(slot).finishedTransfers)
                written.insert(slot);
        }
        EXPECT_EQ(written, c.written);
    }
}

TEST_F(SISessionTest, ChunksFollowTheNodesLimitsAndTheirRefusals)
{
    ProgressLog progress;
    const SessionOptions options{1, 0, 0, 1, false, 0};
    // maxChunk 100 with word size 4: 64 elements; then the node's nextChunk of 10.
    ASSERT_EQ(RunUpdate(Archive({{0x80, {SIImage(0, 4, Elements(100, 1, 4))}}}), *glue, kHost, options, progress).code,
              kUUEOK);
    // Together 64 + 10 + 26 make the 100 elements: the second chunk has the size that the node
    // asked for, and the third carries what remains.
    EXPECT_EQ(AmpNodes().Counters(0x80).chunkSizes, (std::vector<u32>{64, 10, 26}));

    // An image of no elements: StartTransfer and FinishTransfer, no chunk.
    const size_t commandsBefore = AmpNodes().Counters(0x80).commandIds.size();
    ASSERT_EQ(RunUpdate(Archive({{0x80, {SIImage(0, 4, {})}}}), *glue, kHost, options, progress).code, kUUEOK);
    const std::vector<u32> ids = AmpNodes().Counters(0x80).commandIds;
    // The node's record runs across updates, so the commands before this one are cut off.
    const std::vector<u32> emptyRun(ids.begin() + long(commandsBefore), ids.end());
    EXPECT_EQ(std::count(emptyRun.begin(), emptyRun.end(), 6u), 1);
    EXPECT_EQ(std::count(emptyRun.begin(), emptyRun.end(), 9u), 1);
    EXPECT_EQ(std::count(emptyRun.begin(), emptyRun.end(), 7u), 0);

    struct Refusal {
        const char* name;
        std::vector<SIArchiveNodeSpec> nodes;
        i32 code;
        const char* text;
        // Shows how far the procedure got before it gave up.
        u32 lastCommand;  // the node's last command seen
    };
    // A zero chunk limit is noticed after StartTransfer, command 6. Both word size refusals stop
    // at command 4, before the negotiation, so no transfer is opened for an image that cannot be
    // written. A null text means that the message is not checked.
    const Refusal refusals[] = {
        {"maxChunk 0", {{0x81, {SIImage(0, 4, {1})}}}, kUUEFailure, "Stream read failed (error)", 6},
        {"word size differing from the slot's",
         {{0x80, {SIImage(0, 2, {1})}}},
         kUUEFailure,
         "Image word size mismatch",
         4},
        {"word size 3 on both sides", {{0x80, {SIImage(1, 3, {1, 2})}}}, kUUEFailure, "Unsupported image word size", 4},
        {"a node of 0 slots", {{0x82, {SIImage(0, 4, {1})}}}, kUUEFailure, nullptr, 2},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        const ImageArchive archive = Archive(r.nodes);
        std::string text;
        EXPECT_EQ(ThrownCode([&] { static_cast<void>(RunUpdate(archive, *glue, kHost, options, progress)); }, &text),
                  r.code);
        if (r.text) {
            EXPECT_EQ(text, r.text);
        }
        // The last entry belongs to the update just refused, because the record is appended to and
        // each case addresses a single node.
        EXPECT_EQ(AmpNodes().Counters(u32(r.nodes[0].address)).commandIds.back(), r.lastCommand);
    }
    // An archive without nodes fails without a frame on the wire.
    RecordingService recording(*glue);
    // This failure is returned, not thrown, and the recording service shows that it is found
    // before anything is sent.
    EXPECT_EQ(RunUpdate(Archive({}), recording, kHost, options, progress).code, kUUEFailure);
    EXPECT_TRUE(recording.frames.empty());
}

TEST_F(SISessionTest, ACancellingSinkStopsAfterTheCurrentChunksReply)
{
    ProgressLog progress;
    progress.cancelAfterChunk = true;
    const ImageArchive archive = Archive({{0x10, {SIImage(2, 4, Elements(200, 7, 4))}}});
    // Earlier commands to the node would be in this count, so the test compares with it instead of
    // expecting 1.
    const u32 chunksBefore = AmpNodes().Counters(0x10).chunks;
    EXPECT_EQ(ThrownCode([&] {
                  static_cast<void>(RunUpdate(archive, *glue, kHost, SessionOptions{1, 0, 0, 1, false, 0}, progress));
              }),
              kUUECancelled);
    // The chunk under way is completed and counted by the node; the cancel takes effect before a
    // second one is sent.
    EXPECT_EQ(AmpNodes().Counters(0x10).chunks, chunksBefore + 1);
}

// Both devices have a node at 0x10 and both sessions use the same host address, so addresses alone
// do not tell the replies apart; each glue has to take the replies of its own device.
TEST_F(SISessionTest, TwoUpdatesOfTwoDevicesAtOnceEachGetTheirOwnReplies)
{
    QvOpenDriverMessages twin(At(kTwin));
    ASSERT_NE(twin.Get(), nullptr);
    QvSISvcGlue twinGlue(*twin.Get());
    // Equal lengths with different seeds: data that reached the wrong device would have the right
    // size and still fail the comparison.
    const std::vector<u32> ampElements = Elements(2000, 1, 4);
    const std::vector<u32> twinElements = Elements(2000, 2, 4);
    const ImageArchive ampArchive = Archive({{0x10, {SIImage(2, 4, ampElements)}}});
    const ImageArchive twinArchive = Archive({{0x10, {SIImage(0, 4, twinElements)}}});
    i32 ampResult = -1;
    i32 twinResult = -1;
    auto run = [](const ImageArchive& archive, IQvSIService& service, i32& result) {
        ProgressLog progress;
        result = ThrownCode([&] {
            result = RunUpdate(archive, service, kHost, SessionOptions{1, 0, 0, 1, false, 0}, progress).code;
        });
        if (result == 0)
            result = kUUEOK;
    };
    {
        // The inner block ends the lifetime of both thread objects before the results and the
        // slots are read.
        QvBoundedThread first([&] { run(ampArchive, *glue, ampResult); });
        QvBoundedThread second([&] { run(twinArchive, twinGlue, twinResult); });
    }
    EXPECT_EQ(ampResult, kUUEOK);
    EXPECT_EQ(twinResult, kUUEOK);
    EXPECT_EQ(AmpNodes().Slots(0x10).at(2).elements, ampElements);
    // The twin's image goes to slot 0 and the amp's to slot 2, and each is compared with its own
    // elements.
    EXPECT_EQ(Nodes("twin")->Slots(0x10).at(0).elements, twinElements);
}

}  // namespace
