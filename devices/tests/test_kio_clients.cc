// The user clients' base operations, their edge cases, the values they carry
// to and from the simulated kernel driver, and the bounds on what the driver
// hands back (fetch counts, auxiliary word counts, reply lengths).
#include "QvDeviceCodes.h"
#include "kio/QvKIOCWAudio.h"
#include "kio/QvKIODSP.h"
#include "kio/QvKIODrvMsg.h"
#include "kio/QvKIOHBConfig.h"
#include "kio/QvKIOKEv.h"
#include "kio/QvKIOMeterSys.h"
#include "kio/QvKIOStelko.h"

#include "QvWaitUntil.h"
#include "SimFaultSwitches.h"
#include "support/QvKIOTestWorld.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Each test opens a client on a sub-service of the simulated driver, clears the driver's call log,
// runs one step and then checks two things: what the client answered and which calls the driver
// logged. The log is what tells a refusal inside the client from one by the driver, since a call
// refused in the client leaves no entry.
class KIOClientTest : public QvKIOTest {
protected:
    // The selectors of the sub-service's logged calls of a kind, in order.
    std::vector<u32> Selectors(u32 service, SimDriverCallKind kind = SimDriverCallKind::kMethod) const
    {
        // Only one kind is collected at a time, and plain method calls by default, so unmaps and
        // traps never show up in the selector lists the tests compare.
        std::vector<u32> selectors;
        for (const SimDriverCall& call : world.Calls(service))
            if (call.kind == kind)
                selectors.push_back(call.selector);
        return selectors;
    }
};

TEST_F(KIOClientTest, ConnectToNothingKeepsTheConnection)
{
    QvKIOHBConfig client;
    Open(client, kSimDriverHBConfig);
    // Drops the calls that opening made, so the empty log below shows that the null connect did
    // not close the client behind the caller's back.
    world.ClearCalls();

    EXPECT_FALSE(client.connect(nullptr));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_TRUE(client.IsOpened());
    EXPECT_TRUE(world.Calls(kSimDriverHBConfig).empty());
    // A call that succeeds proves the connection still works, which the two flags alone would not.
    EXPECT_EQ(client.SelectInput(2), kQvOK);
}

TEST_F(KIOClientTest, ConnectOnAConnectedClientDisconnectsFirst)
{
    QvKIODSP client;
    Open(client, kSimDriverDsp);
    ASSERT_NE(client.SharedBuffer(), nullptr);
    world.ClearCalls();

    // The same entry serves again. The old connection is torn down first, and the new one is
    // connected but not opened, so a caller has to call open() again before using it.
    ASSERT_TRUE(client.connect(world.Entry(kSimDriverDsp)));
    EXPECT_TRUE(client.IsConnected());
    EXPECT_FALSE(client.IsOpened());
    EXPECT_EQ(client.SharedBuffer(), nullptr);
    EXPECT_EQ(client.SharedBufferSize(), 0u);
    // For an unmap the log's selector holds the memory type, here that of the one buffer the
    // client kept.
    EXPECT_EQ(Selectors(kSimDriverDsp, SimDriverCallKind::kUnmap), std::vector<u32>{QvKIO::kSharedBufferType});
    // Exactly one close and no open: reconnecting does not carry the opened state over.
    EXPECT_EQ(Selectors(kSimDriverDsp), std::vector<u32>{QvKIO::kCloseSelector});
}

TEST_F(KIOClientTest, OpenAndCloseNeedTheirState)
{
    QvKIOKEv client;
    EXPECT_FALSE(client.open());
    ASSERT_TRUE(client.connect(world.Entry(kSimDriverKeyEvents)));
    // Connecting comes before the clear, so the log covers only the refused close, which must not
    // reach the driver.
    world.ClearCalls();
    EXPECT_FALSE(client.close());
    EXPECT_TRUE(world.Calls(kSimDriverKeyEvents).empty());

    ASSERT_TRUE(client.open());
    EXPECT_TRUE(client.close());
    EXPECT_FALSE(client.IsOpened());
    // The list has one open and one close, so the earlier refused attempts left no trace in it.
    EXPECT_EQ(Selectors(kSimDriverKeyEvents), (std::vector<u32>{QvKIO::kOpenSelector, QvKIO::kCloseSelector}));
}

TEST_F(KIOClientTest, DisconnectClosesAndReleases)
{
    QvKIOHBConfig client;
    Open(client, kSimDriverHBConfig);
    world.ClearCalls();
    client.disconnect();
    EXPECT_FALSE(client.IsConnected());
    EXPECT_FALSE(client.IsOpened());
    // An opened client is closed by disconnect() itself; the caller need not call close() first.
    EXPECT_EQ(Selectors(kSimDriverHBConfig), std::vector<u32>{QvKIO::kCloseSelector});
    // No call reaches the host without a connection.
    EXPECT_EQ(client.SelectInput(1), kQvDevErrIOFailed);
    // The list is unchanged, so SelectInput failed in the client and sent nothing.
    EXPECT_EQ(Selectors(kSimDriverHBConfig), std::vector<u32>{QvKIO::kCloseSelector});
}

TEST_F(KIOClientTest, MsgNeedsASelectorAnOpenedClientAndARecord)
{
    // This client is opened, so the missing selector is the only reason for its refusal. The
    // second client has a selector but is only connected, which separates the two conditions.
    QvKIOHBConfig noSelector;
    Open(noSelector, kSimDriverHBConfig);
    QvKIODSP dsp;
    ASSERT_TRUE(dsp.connect(world.Entry(kSimDriverDsp)));
    world.ClearCalls();

    QvKIOMsg in;
    QvKIOMsg out;
    EXPECT_FALSE(noSelector.msg(&in, &out));
    EXPECT_FALSE(dsp.msg(&in, &out));  // not opened
    ASSERT_TRUE(dsp.open());
    EXPECT_FALSE(dsp.msg(nullptr, &out));
    // A message refused before the call leaves the reply's status at 0. The failed-call status is
    // kept for messages that were sent, as FailedMsgMarksTheReply checks.
    EXPECT_EQ(out.status, 0u);
    EXPECT_EQ(Selectors(kSimDriverDsp), std::vector<u32>{QvKIO::kOpenSelector});
    EXPECT_TRUE(world.Calls(kSimDriverHBConfig).empty());

    // Without a reply record the call still goes out.
    in.code = 0x1000000A;
    EXPECT_TRUE(dsp.msg(&in, nullptr));
    EXPECT_EQ(world.CallsOf(kSimDriverDsp, QvKIODSP::kMsg).size(), 1u);
}

TEST_F(KIOClientTest, FailedMsgMarksTheReply)
{
    QvKIODSP client;
    Open(client, kSimDriverDsp);
    // The fault names both the sub-service and the selector, so it hits only the msg call. It is
    // set after opening, and the client is in its normal opened state when the call fails.
    ASSERT_TRUE(world.SetFault(kSimFaultCallFails, SimDriverCallFault(kSimDriverDsp, QvKIODSP::kMsg)));
    QvKIOMsg in;
    QvKIOMsg out;
    EXPECT_FALSE(client.msg(&in, &out));
    EXPECT_EQ(out.status, QvKIOMsg::kStatusCallFailed);
}

TEST_F(KIOClientTest, TrapsNeedAnOpenedClient)
{
    QvKIODSP client;
    ASSERT_TRUE(client.connect(world.Entry(kSimDriverDspFactory)));
    world.ClearCalls();
    EXPECT_FALSE(client.trap(u64(1)));
    // The refused trap must not be logged, so the single trap found further down belongs to the
    // opened client.
    EXPECT_TRUE(Selectors(kSimDriverDspFactory, SimDriverCallKind::kTrap).empty());

    ASSERT_TRUE(client.open());
    // The argument needs more than 32 bits: its upper and lower halves are both 1. It still
    // travels as a single scalar, as the scalarsIn check below shows.
    EXPECT_TRUE(client.trap(0x100000001ull));
    EXPECT_EQ(world.Driver()->ProcessSteps(kSimDriverDspFactory), 1u);
    // Selectors() returns only the selector numbers; the scalar count is needed too, so the whole
    // trap records are copied out of the log.
    const std::vector<SimDriverCall> traps = [&] {
        std::vector<SimDriverCall> found;
        for (const SimDriverCall& call : world.Calls(kSimDriverDspFactory))
            if (call.kind == SimDriverCallKind::kTrap)
                found.push_back(call);
        return found;
    }();
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].selector, 1u);
    EXPECT_EQ(traps[0].scalarsIn, 1u);
}

TEST_F(KIOClientTest, MappingsByTypeLeaveTheKeptOneAlone)
{
    QvKIODSP client;
    Open(client, kSimDriverDspFactory);
    // This is the mapping the client made on opening and keeps for itself. It is remembered so
    // that a later mapping by type can be shown not to replace it.
    void* const kept = client.SharedBuffer();
    ASSERT_NE(kept, nullptr);

    void* address = nullptr;
    size_t size = 0;
    // The instance's buffers map once it is prepared.
    QvKIOMsg prepare;
    prepare.code = 0x10000000;
    ASSERT_TRUE(client.msg(&prepare, nullptr));
    ASSERT_TRUE(client.GetSharedBufferWithTypeIndex(address, size, 0x10000));
    EXPECT_NE(address, nullptr);
    EXPECT_GT(size, 0u);
    // The new mapping goes to the caller's variables only; the client's own pointer is unchanged.
    EXPECT_EQ(client.SharedBuffer(), kept);

    // A refused mapping leaves the caller's variables alone.
    ASSERT_TRUE(world.SetFault(kSimFaultMapFails, 0x10001));
    // The starting values are a non-null address and 77, so a refusal that cleared the variables
    // would be noticed as well as one that filled them.
    void* refused = &size;
    size_t refusedSize = 77;
    EXPECT_FALSE(client.GetSharedBufferWithTypeIndex(refused, refusedSize, 0x10001));
    EXPECT_EQ(refused, &size);
    EXPECT_EQ(refusedSize, 77u);
}

TEST_F(KIOClientTest, RefusedSharedBufferFailsOnlyTheBlockMessage)
{
    // The fault has to be set before Open, because opening is when the client maps its shared
    // buffer.
    ASSERT_TRUE(world.SetFault(kSimFaultMapFails, QvKIO::kSharedBufferType));
    QvKIODSP client;
    Open(client, kSimDriverDsp);
    EXPECT_EQ(client.SharedBuffer(), nullptr);
    u32 reply = 0;
    const u8 block[4] = {};
    world.ClearCalls();
    EXPECT_FALSE(client.SendQvSPBlockMessage(block, sizeof block, &reply));
    // Without a buffer the block message has nowhere to put its bytes, so it fails before any call
    // is made.
    EXPECT_TRUE(world.CallsOf(kSimDriverDsp, QvKIODSP::kSendQvSPBlockMessage).empty());
    u32 version = 0;
    // The version request does not depend on the buffer, so opening without the mapping leaves the
    // client usable for such calls.
    EXPECT_TRUE(client.GetQvSPVersion(&version));
    EXPECT_EQ(version, QvKIOTestWorld::kDspVersion);
}

TEST_F(KIOClientTest, BlockMessageFitsTheSharedBuffer)
{
    QvKIODSP client;
    Open(client, kSimDriverDsp);
    ASSERT_NE(client.SharedBuffer(), nullptr);
    const size_t room = client.SharedBufferSize();
    // One byte more than the buffer holds, so the same vector serves both the refused length and
    // the largest accepted one.
    std::vector<u8> block(room + 1, 0x5A);
    u32 reply = 0xFFFF;
    world.ClearCalls();

    EXPECT_FALSE(client.SendQvSPBlockMessage(block.data(), room + 1, &reply));
    EXPECT_TRUE(world.CallsOf(kSimDriverDsp, QvKIODSP::kSendQvSPBlockMessage).empty());
    // The refused message leaves the reply at its starting value.
    EXPECT_EQ(reply, 0xFFFFu);

    // Stepping by 3 gives 256 different bytes before the pattern repeats (index 86 gives 258,
    // stored as 2), so shifted or dropped bytes would show in the comparison.
    for (u32 i = 0; i < room; ++i)
        block[i] = u8(i * 3);
    EXPECT_TRUE(client.SendQvSPBlockMessage(block.data(), room, &reply));
    EXPECT_EQ(world.CallsOf(kSimDriverDsp, QvKIODSP::kSendQvSPBlockMessage).size(), 1u);
    // The vector still has the spare byte that was never sent; it is removed so that the sizes
    // match the driver's copy.
    block.pop_back();
    EXPECT_EQ(world.Driver()->DspBlock(kSimDriverDsp), block);
}

TEST_F(KIOClientTest, StoredStateComesBack)
{
    QvKIOHBConfig config;
    Open(config, kSimDriverHBConfig);
    ASSERT_EQ(config.SelectInput(3), kQvOK);
    u8 input = 0;
    ASSERT_EQ(config.GetInputSelection(input), kQvOK);
    EXPECT_EQ(input, 3);
    // Two different values, so that a swap of first and second on the way would be caught.
    ASSERT_EQ(config.SelectHWMeters(1, 2), kQvOK);
    HB2VUMeterSelection meters;
    ASSERT_EQ(config.GetSelectedHWMeters(&meters), kQvOK);
    EXPECT_EQ(meters.first, 1);
    EXPECT_EQ(meters.second, 2);

    QvKIOCWAudio audio;
    Open(audio, kSimDriverAudio);
    ASSERT_EQ(audio.SetPPU(256), kQvOK);
    u32 ppu = 0;
    ASSERT_EQ(audio.GetPPU(ppu), kQvOK);
    EXPECT_EQ(ppu, 256u);
    ASSERT_EQ(audio.SetMonitorStreamBoost(true, 1), kQvOK);
    bool boost = false;
    ASSERT_EQ(audio.GetMonitorStreamBoost(boost, 1), kQvOK);
    EXPECT_TRUE(boost);

    QvKIOKEv keys;
    Open(keys, kSimDriverKeyEvents);
    _QvKEvActionStruct action;
    for (size_t i = 0; i < sizeof action.bytes; ++i)
        action.bytes[i] = u8(i * 7);
    ASSERT_EQ(keys.SetRDKEvAction(9, action), kQvOK);
    _QvKEvActionStruct back;
    ASSERT_EQ(keys.GetRDKEvAction(9, back), kQvOK);
    EXPECT_EQ(std::memcmp(back.bytes, action.bytes, sizeof action.bytes), 0);
    // The third-party table is another table.
    ASSERT_EQ(keys.Get3rdPartyKEvAction(9, back), kQvOK);
    // The buffer still held the bytes of the first table, so a difference shows that the second
    // read replaced them with the other table's entry.
    EXPECT_NE(std::memcmp(back.bytes, action.bytes, sizeof action.bytes), 0);
}

TEST_F(KIOClientTest, AnswersKeepTheirWidths)
{
    QvKIOCWAudio audio;
    Open(audio, kSimDriverAudio);
    ASSERT_EQ(audio.StartStreaming(1, 0), kQvOK);
    bool running = false;
    ASSERT_EQ(audio.GetStreamState(running), kQvOK);
    EXPECT_TRUE(running);
    ASSERT_EQ(audio.StopStreaming(), kQvOK);
    ASSERT_EQ(audio.GetStreamState(running), kQvOK);
    EXPECT_FALSE(running);
    ASSERT_EQ(audio.SetPPU(256), kQvOK);
    float latency = 0;
    ASSERT_EQ(audio.CalculateLatency(64, latency), kQvOK);  // the host adds the PPU
    // 64 plus the PPU of 256 set above gives 320. The sum is a small whole number, which a float
    // holds exactly, so comparing for equality is sound.
    EXPECT_EQ(latency, 320.0f);
    _QvAUDIOFORMAT format;
    ASSERT_EQ(audio.GetAudioFormat(&format), kQvOK);
    u32 words[3];
    // The format is a plain byte array; memcpy reads its first three 32-bit words without relying
    // on the array's alignment.
    std::memcpy(words, format.bytes, sizeof words);
    EXPECT_EQ(words[0], 48000u);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[2], 24u);

    // The scenario's secure element: version 1.10, status 0, IOP 0.20 and 0x4C2A.
    QvKIOStelko stelko;
    Open(stelko, kSimDriverSharedZr);
    u16 version = 0;
    // Starts away from the expected 0, so the check fails if the status is never written.
    u8 status = 0xFF;
    ASSERT_TRUE(stelko.GetVersionStatus(&version, &status));
    EXPECT_EQ(version, 0x1100);
    EXPECT_EQ(status, 0);
    // The same variable takes all three answers. They differ from each other, so a call that left
    // the previous answer in place would fail its check.
    ASSERT_EQ(stelko.GetIOPVersion(version), kQvOK);
    EXPECT_EQ(version, 0x020);
    ASSERT_EQ(stelko.GetIOPChecksum(version), kQvOK);
    EXPECT_EQ(version, 0x4C2A);
}

TEST_F(KIOClientTest, SecureElementReadsWhatItWrote)
{
    QvKIOStelko client;
    Open(client, kSimDriverSharedZr);
    struct_memAccessStruct write;
    write.address = 0x120;
    write.count = 3;
    write.data[0] = 0x11;
    write.data[1] = 0x22;
    write.data[2] = 0x33;
    ASSERT_TRUE(client.MMWrite(&write));

    struct_memAccessStruct read;
    read.address = 0x120;
    read.count = 3;
    ASSERT_TRUE(client.MMRead(&read));
    // Poll reports either busy or the number of bytes ready. Starting from busy means the 3
    // checked below must come from the driver.
    u8 status = QvKIOStelko::kBusy;
    ASSERT_TRUE(client.Poll(&status));
    ASSERT_EQ(status, 3);
    u8 data[8] = {};
    // The count goes in as the number of bytes wanted and comes back as the number fetched. A read
    // takes this order: MMRead, Poll, then Fetch.
    u16 count = 3;
    ASSERT_TRUE(client.Fetch(data, &count));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(data[0], 0x11);
    EXPECT_EQ(data[1], 0x22);
    EXPECT_EQ(data[2], 0x33);
}

// The driver's count byte may say more than was asked for: nothing is
// copied and the fetch fails.
TEST_F(KIOClientTest, FetchRefusesACountAboveTheRequest)
{
    QvKIOStelko client;
    Open(client, kSimDriverSharedZr);
    // 9 is the first count above the 8 requested and 255 is the largest a byte can hold.
    for (const u32 said : {9u, 255u}) {
        SCOPED_TRACE(said);
        ASSERT_TRUE(world.SetFault(kSimFaultPollCount, said));
        struct_memAccessStruct read;
        read.count = 8;
        ASSERT_TRUE(client.MMRead(&read));
        u8 status = 0;
        ASSERT_TRUE(client.Poll(&status));
        // Poll hands the driver's count on unchanged, so the refusal has to come from Fetch.
        EXPECT_EQ(status, said);
        u8 data[8];
        std::memset(data, 0xA5, sizeof data);
        u16 count = 8;
        EXPECT_FALSE(client.Fetch(data, &count));
        EXPECT_EQ(count, 8);
        EXPECT_TRUE(std::all_of(data, data + sizeof data, [](u8 b) { return b == 0xA5; }));
    }
    world.ClearCalls();
    u8 data[16];
    u16 count = 9;
    EXPECT_FALSE(client.Fetch(data, &count));
    // Asking for 9 bytes is refused before any fetch call, although the array here has room for
    // 16.
    EXPECT_TRUE(world.CallsOf(kSimDriverSharedZr, QvKIOStelko::kFetch).empty());
}

TEST_F(KIOClientTest, AuxiliaryDataCopiesOnlyAMatchingCountInsideTheBuffer)
{
    QvKIOCWAudio client;
    Open(client, kSimDriverAudio);
    ASSERT_NE(client.SharedBuffer(), nullptr);
    const size_t room = client.SharedBufferSize();
    // Fills the memory the auxiliary data is copied from, so copied bytes (0x3C) differ from
    // untouched ones (0xA5).
    std::memset(client.SharedBuffer(), 0x3C, room);

    struct Case {
        const char* name;
        u32 bytes;
        bool copies;
    };
    // The count is in 32-bit words: 16 bytes are 4 words, while 6 bytes make 1 word, or 4 bytes,
    // which does not match. The last case is a whole number of words, so only the buffer's size
    // rules it out.
    const Case cases[] = {
        {"whole words", 16, true},
        {"not four times the words", 6, false},
        {"the whole buffer", u32(room), true},
        {"more than the buffer", u32(room) + 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Four spare bytes follow the requested length to catch a copy that runs over.
        std::vector<u8> dest(c.bytes + 4, 0xA5);
        // The result is kQvOK whether or not anything was copied, so the test has to look at the
        // destination itself.
        EXPECT_EQ(client.FillWithAUXData(dest.data(), c.bytes), kQvOK);
        const bool copied = dest[0] == 0x3C;
        EXPECT_EQ(copied, c.copies);
        if (c.copies) {
            EXPECT_TRUE(std::all_of(dest.begin(), dest.begin() + c.bytes, [](u8 b) { return b == 0x3C; }));
        }
        // After a copy only the spare bytes must be untouched, for 16 bytes those at 16 to 19;
        // without a copy the whole vector must be.
        EXPECT_TRUE(std::all_of(dest.begin() + (c.copies ? c.bytes : 0), dest.end(), [](u8 b) { return b == 0xA5; }));
    }
}

TEST_F(KIOClientTest, NotOfferedAudioCallsMakeNoCall)
{
    QvKIOCWAudio client;
    Open(client, kSimDriverAudio);
    world.ClearCalls();
    _QvAUDIOFORMAT format;
    bool force = false;
    EXPECT_EQ(client.SetDefaultAudioFormat(&format), kQvErrNotImplemented);
    EXPECT_EQ(client.GetDefaultAudioFormat(&format), kQvErrNotImplemented);
    EXPECT_EQ(client.SetForceFormat(true), kQvErrNotImplemented);
    EXPECT_EQ(client.GetForceFormat(force), kQvErrNotImplemented);
    // The answer comes from the client alone, with no request to the driver.
    EXPECT_TRUE(world.Calls(kSimDriverAudio).empty());
}

TEST_F(KIOClientTest, AfterTheUnplugEveryCallFindsNoDevice)
{
    QvKIOHBConfig config;
    Open(config, kSimDriverHBConfig);
    QvKIOStelko stelko;
    Open(stelko, kSimDriverSharedZr);
    ASSERT_TRUE(world.World().Unplug(QvKIOTestWorld::kDevice));
    // The bus unplugs the driver on the world's thread.
    ASSERT_TRUE(QvWaitUntil([&] { return config.SelectInput(1) == kQvDevErrNoDevice; }));

    // Both clients belong to the same device, so once the first has seen it go, the second needs
    // no wait of its own.
    u16 version = 0;
    EXPECT_EQ(stelko.GetIOPVersion(version), kQvDevErrNoDevice);
    u8 status = 0x42;
    EXPECT_FALSE(stelko.Poll(&status));
    // A failed poll does not write the status, so the caller's old value must not be taken for a
    // new one.
    EXPECT_EQ(status, 0x42);
}

}  // namespace
