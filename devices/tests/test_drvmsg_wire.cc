// The driver message wire format (marshal and unmarshal, with the bounds on
// what the driver hands back) and the process-wide handle table.
#include "QvBoundedThread.h"
#include "QvDriverMessageService.h"
#include "QvDrvMsgHandles.h"
#include "QvDrvMsgNotification.h"
#include "QvHexBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

// Checks the byte layout of driver messages and the bounds on reading them with no driver behind
// them, then the process-wide table that swaps pointers for 32-bit handles. Small helpers build
// blocks from words and bytes, which go through marshalling, unmarshalling or the notification
// decoder. A message is an id, a count and then each parameter after its own size word; a callback
// block puts a token and two handles in front. Decoded parameters point into the block, so it must
// outlive them. The handle tests give back what they take, since the table is shared.
Bytes Words(std::initializer_list<u32> words)
{
    Bytes bytes(words.size() * 4);
    u8* at = bytes.data();
    for (const u32 word : words) {
        std::memcpy(at, &word, 4);
        at += 4;
    }
    return bytes;
}

// Joins the two without padding, so words added after an odd number of bytes end up unaligned,
// which some tests want. The first argument is taken by value, so the caller's block is not
// changed.
Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Marshals in the two steps a sender needs: ask for the length, then write into a buffer of
// exactly that size. The number of bytes written must equal the length asked for. That check is an
// EXPECT because gtest's ASSERT macros need a function that returns void.
Bytes MarshalAll(eQvDrvMsg id, const std::vector<Bytes>& params)
{
    std::vector<const void*> pointers;
    std::vector<u32> sizes;
    for (const Bytes& param : params) {
        pointers.push_back(param.data());
        sizes.push_back(u32(param.size()));
    }
    const u64 length = QvDriverMessageService::GetMarshalLength(u32(params.size()), sizes.data());
    Bytes out(length);
    const QvResult written =
        QvDriverMessageService::Marshal(out.data(), out.size(), id, u32(params.size()), pointers.data(), sizes.data());
    EXPECT_EQ(written, QvResult(length));
    return out;
}

TEST(DrvMsgWireTest, MessageWithoutParametersIsItsIdAndACountOfZero)
{
    const Bytes out = MarshalAll(kQvDrvMsgUniqueId, {});
    // Words are stored with the low byte first, so id 0xA0001 reads as 01 00 0A 00.
    EXPECT_EQ(HexBytes(out), "01 00 0A 00 00 00 00 00");
}

TEST(DrvMsgWireTest, ParametersFollowTheirSizesUnpadded)
{
    // An empty parameter still takes its size word. The total is 8 + 8 + 5 + 4 + 6 = 31 bytes, and
    // the last size word starts at an odd offset because nothing is padded.
    const Bytes out = MarshalAll(kQvDrvMsgRegister, {{0x11, 0x22, 0x33, 0x44}, {0x05}, {}, {0xA0, 0xA1}});
    EXPECT_EQ(HexBytes(out), "00 00 00 00 04 00 00 00 "
                             "04 00 00 00 11 22 33 44 "
                             "01 00 00 00 05 "
                             "00 00 00 00 "
                             "02 00 00 00 A0 A1");
}

TEST(DrvMsgWireTest, RoundTripPointsIntoTheBlock)
{
    Bytes big(4096);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = u8(i * 13);
    const std::vector<Bytes> params = {{1, 2, 3, 4}, Bytes(16, 0x5A), {}, big};
    // The result is 4140 bytes: 8 for the header, then 8, 20, 4 and 4100 for the parameters with
    // their size words.
    const Bytes block = MarshalAll(eQvDrvMsg(0x12345678), params);

    QvDrvMsgParts parts;
    ASSERT_EQ(QvDriverMessageService::UnMarshal(block.data(), block.size(), parts), QvResult(block.size()));
    EXPECT_EQ(parts.id, eQvDrvMsg(0x12345678));
    ASSERT_EQ(parts.count, params.size());
    for (u32 i = 0; i < parts.count; ++i) {
        ASSERT_EQ(parts.sizes[i], params[i].size()) << i;
        const u8* bytes = static_cast<const u8*>(parts.params[i]);
        // The pointer must lie within the block, which shows that unmarshalling makes no copy. The
        // block has to stay alive and unchanged for as long as the parts are used.
        EXPECT_GE(bytes, block.data());
        EXPECT_LE(bytes + parts.sizes[i], block.data() + block.size());
        EXPECT_EQ(Bytes(bytes, bytes + parts.sizes[i]), params[i]) << i;
    }
}

TEST(DrvMsgWireTest, UnmarshalReadsAnUnalignedBlockAndLeavesTrailingBytes)
{
    // The message is 19 bytes long, and the size word of its second parameter stands at offset 13.
    // Reading such a word through a u32 pointer would be a misaligned access.
    const Bytes message = Cat(Words({3, 2, 1}), Cat({0x7E}, Cat(Words({2}), {0x01, 0x02})));
    Bytes stored = Cat({0xEE}, Cat(message, {0xFF, 0xFF, 0xFF}));
    QvDrvMsgParts parts;
    // The call is given 22 bytes and returns 19, the length of the message itself. The three bytes
    // left over are no error.
    ASSERT_EQ(QvDriverMessageService::UnMarshal(stored.data() + 1, stored.size() - 1, parts), QvResult(message.size()));
    EXPECT_EQ(parts.id, kQvDrvMsgDevicePacket);
    ASSERT_EQ(parts.count, 2u);
    EXPECT_EQ(parts.sizes[0], 1u);
    EXPECT_EQ(*static_cast<const u8*>(parts.params[0]), 0x7E);
    EXPECT_EQ(parts.sizes[1], 2u);
    EXPECT_EQ(HexBytes(static_cast<const u8*>(parts.params[1]), 2), "01 02");
}

TEST(DrvMsgWireTest, MessageWithoutParametersAllocatesNoArrays)
{
    const Bytes block = Words({kQvDrvMsgDspVersion, 0});
    QvDrvMsgParts parts;
    ASSERT_EQ(QvDriverMessageService::UnMarshal(block.data(), block.size(), parts), 8);
    EXPECT_EQ(parts.id, kQvDrvMsgDspVersion);
    EXPECT_EQ(parts.count, 0u);
    // With a count of 0 both arrays stay null, so a reader must go by the count before it touches
    // them.
    EXPECT_EQ(parts.params, nullptr);
    EXPECT_EQ(parts.sizes, nullptr);
}

// One malformed block; the text names what is wrong with it and is printed when a check fails.
struct BadBlock {
    const char* fault;
    Bytes block;
};

// Blocks the driver could hand back that claim more than they hold. Each is
// refused before anything is allocated, and the caller's record is left as
// it was.
const std::vector<BadBlock>& BadBlocks()
{
    // Each entry breaks one rule. A count of 3 needs at least 12 bytes of size words where 8 are
    // left, a size of 5 meets 4 remaining bytes, and a block of seven bytes is one short of a
    // header. The list is static, so the returned reference stays valid.
    static const std::vector<BadBlock> blocks = {
        {"empty", {}},
        {"header cut short", Words({1})},
        {"seven bytes", Cat(Words({1}), {0, 0, 0})},
        {"count of 0xFFFFFFFF", Words({3, 0xFFFFFFFF, 0, 0, 0})},
        {"count above what the block can hold", Words({3, 3, 0, 0})},
        {"size field cut short", Cat(Words({3, 1}), {4, 0})},
        {"parameter one byte past the end", Cat(Words({3, 1, 5}), {1, 2, 3, 4})},
        {"size of 0xFFFFFFFF", Cat(Words({3, 1, 0xFFFFFFFF}), Bytes(64))},
        {"second parameter past the end", Cat(Words({3, 2, 1}), Cat({9}, Words({5, 0})))},
        // 8 + 4 + 0xFFFFFFF4 wraps to 0 in 32 bits; 64-bit sums see it.
        {"sizes that wrap a 32-bit sum", Cat(Words({3, 2, 0xFFFFFFF4}), Words({0, 0}))},
    };
    return blocks;
}

TEST(DrvMsgWireTest, UnmarshalRefusesBlocksThatRunPastTheirEnd)
{
    for (const BadBlock& bad : BadBlocks()) {
        QvDrvMsgParts parts;
        // Marker values that no block in the list contains, so a record written before the refusal
        // would show.
        parts.id = eQvDrvMsg(0xDEAD);
        parts.count = 77;
        EXPECT_EQ(QvDriverMessageService::UnMarshal(bad.block.data(), bad.block.size(), parts), kQvErrInvalidParameter)
            << bad.fault;
        EXPECT_EQ(parts.id, eQvDrvMsg(0xDEAD)) << bad.fault;
        EXPECT_EQ(parts.count, 77u) << bad.fault;
        EXPECT_EQ(parts.params, nullptr) << bad.fault;
    }
    QvDrvMsgParts parts;
    // A null block is refused even though the stated length would be enough for a header.
    EXPECT_EQ(QvDriverMessageService::UnMarshal(nullptr, 64, parts), kQvErrInvalidParameter);
}

TEST(DrvMsgWireTest, UnmarshalTakesAParameterThatEndsExactlyAtTheEnd)
{
    // The counterpart of the block that runs one byte past its end: 8 + 4 + 4 = 16 bytes, filled
    // exactly, must be accepted.
    const Bytes block = Cat(Words({3, 1, 4}), {1, 2, 3, 4});
    QvDrvMsgParts parts;
    EXPECT_EQ(QvDriverMessageService::UnMarshal(block.data(), block.size(), parts), QvResult(block.size()));
    EXPECT_EQ(parts.count, 1u);
}

TEST(DrvMsgWireTest, MarshalRefusesWhatDoesNotFitAndLeavesTheBufferAlone)
{
    const u8 param[4] = {1, 2, 3, 4};
    const void* params[] = {param};
    const u32 sizes[] = {4};
    std::array<u8, 16> out;
    out.fill(0xCC);
    // The message needs 8 + 4 + 4 = 16 bytes, so 15 is one too few. The two calls after it fail
    // for a null buffer and for a null parameter with a size of 4.
    EXPECT_EQ(QvDriverMessageService::Marshal(out.data(), 15, kQvDrvMsgAcknowledge, 1, params, sizes),
              kQvErrInvalidParameter);
    EXPECT_EQ(QvDriverMessageService::Marshal(nullptr, 16, kQvDrvMsgAcknowledge, 1, params, sizes),
              kQvErrInvalidParameter);
    const void* missing[] = {nullptr};
    EXPECT_EQ(QvDriverMessageService::Marshal(out.data(), 16, kQvDrvMsgAcknowledge, 1, missing, sizes),
              kQvErrInvalidParameter);
    // No byte may have changed, so the checks have to come before the first write. The last call
    // differs from the refused ones in a single argument each and succeeds.
    for (const u8 byte : out)
        EXPECT_EQ(byte, 0xCC);
    EXPECT_EQ(QvDriverMessageService::Marshal(out.data(), 16, kQvDrvMsgAcknowledge, 1, params, sizes), 16);
}

TEST(DrvMsgWireTest, MarshalLengthIsSummedIn64Bits)
{
    const u32 sizes[] = {0xFFFFFFFF, 0xFFFFFFFF};
    // The sum is 0x20000000E. In 32 bits it would come out as 14, and a buffer of that size would
    // be far too small for the parameters.
    EXPECT_EQ(QvDriverMessageService::GetMarshalLength(2, sizes), 8 + 2 * (4 + u64(0xFFFFFFFF)));
}

TEST(DrvMsgWireTest, TheAbstractServiceImplementsNothing)
{
    // The base class can be created, so a derived service that leaves out a method still compiles.
    // The caller then gets kQvErrNotImplemented, or false from PingDriver.
    QvDriverMessageService service;
    EXPECT_FALSE(service.PingDriver());
    EXPECT_EQ(service.OpenPipe(nullptr), kQvErrNotImplemented);
    EXPECT_EQ(service.ClosePipe(), kQvErrNotImplemented);
    EXPECT_EQ(service.SendMessage(kQvDrvMsgAcknowledge, 0, nullptr, nullptr), kQvErrNotImplemented);
    EXPECT_EQ(service.SendGetMessage(kQvDrvMsgDspVersion, 0, nullptr, nullptr, nullptr, 0), kQvErrNotImplemented);
    EXPECT_EQ(service.RegisterCallback(nullptr, nullptr, 0), kQvErrNotImplemented);
    EXPECT_EQ(service.UnRegisterCallback(nullptr, nullptr, 0), kQvErrNotImplemented);
    EXPECT_EQ(service.SendMessageMarshaled(nullptr, 0), kQvErrNotImplemented);
}

// Notifications as the driver hands them over.

void* Address(const Bytes& block)
{
    return const_cast<u8*>(block.data());
}

// Puts a plain number into a pointer-sized argument, the form in which a notification carries
// sizes, tokens and MIDI bytes. Such a value must not be dereferenced.
void* Arg(u64 value)
{
    return reinterpret_cast<void*>(uintptr_t(value));
}

TEST(DrvMsgNotificationTest, ACallbackBlockCarriesTokenHandlesAndMessage)
{
    // The block has 12 bytes for the token and the two handles, then 17 for the message, 29 in
    // all. The second argument carries that length.
    const Bytes block = Cat(Words({0x51, 0x1001, 0x2002}), MarshalAll(kQvDrvMsgDevicePacket, {{1, 2, 3, 4, 5}}));
    void* const args[] = {Address(block), Arg(block.size())};
    QvDrvMsgNotice notice;
    ASSERT_EQ(QvDrvMsgNotification::Decode(args, 2, notice), kQvOK);
    EXPECT_EQ(notice.kind, QvDrvMsgNotice::Kind::kCallbackMessage);
    EXPECT_TRUE(notice.hasToken);
    EXPECT_EQ(notice.token, 0x51u);
    EXPECT_EQ(notice.callbackHandle, 0x1001u);
    EXPECT_EQ(notice.contextHandle, 0x2002u);
    EXPECT_EQ(notice.message.id, kQvDrvMsgDevicePacket);
    ASSERT_EQ(notice.message.count, 1u);
    EXPECT_EQ(HexBytes(static_cast<const u8*>(notice.message.params[0]), notice.message.sizes[0]), "01 02 03 04 05");
}

struct BadNotification {
    const char* fault;
    Bytes block;
    u64 size;  // as the driver states it; the block holds at least this much
    // True when the stated size covers the four bytes of the token, whatever is wrong after them.
    bool tokenReadable;
};

TEST(DrvMsgNotificationTest, RefusedBlocksKeepTheirTokenWhenItCouldBeRead)
{
    // One byte above the limit and filled with zeros, so the token expected from it is 0.
    const Bytes oversized(QvDrvMsgNotification::kMaxBlockLength + 1);
    // The stated size counts, not the bytes that are there: the second case holds a whole token
    // but states 3 bytes, so it has none. At 11 bytes the second handle is cut short, and at 12
    // the message is missing. In the 28-byte case a parameter claims 9 bytes where 4 are left.
    const std::vector<BadNotification> cases = {
        {"no bytes", Words({7}), 0, false},
        {"three bytes", Words({7}), 3, false},
        {"token only", Words({7}), 4, true},
        {"handles cut short", Words({7, 1, 2}), 11, true},
        {"no message header", Words({7, 1, 2}), 12, true},
        {"message count of 0xFFFFFFFF", Words({7, 1, 2, 3, 0xFFFFFFFF, 0}), 24, true},
        {"parameter past the end", Words({7, 1, 2, 3, 1, 9, 0}), 28, true},
        {"block above 12 + 0x20000 bytes", oversized, oversized.size(), true},
    };
    for (const BadNotification& bad : cases) {
        void* const args[] = {Address(bad.block), Arg(bad.size)};
        QvDrvMsgNotice notice;
        EXPECT_EQ(QvDrvMsgNotification::Decode(args, 2, notice), kQvErrInvalidParameter) << bad.fault;
        EXPECT_EQ(notice.kind, QvDrvMsgNotice::Kind::kNothing) << bad.fault;
        // The token has to survive a refusal, because the pipe still owes the driver an
        // acknowledgement for it.
        EXPECT_EQ(notice.hasToken, bad.tokenReadable) << bad.fault;
        if (bad.tokenReadable) {
            // Comparing with the first byte is enough, since the tokens used here are 7 and 0.
            EXPECT_EQ(notice.token, u32(bad.block[0])) << bad.fault;
        }
    }
}

TEST(DrvMsgNotificationTest, WithoutABlockThereIsNoToken)
{
    QvDrvMsgNotice notice;
    void* const nullBlock[] = {nullptr, Arg(64)};
    EXPECT_EQ(QvDrvMsgNotification::Decode(nullBlock, 2, notice), kQvErrInvalidParameter);
    EXPECT_FALSE(notice.hasToken);
    // A single argument is refused although its value is not zero, and it must not be taken for a
    // token.
    void* const oneArgument[] = {Arg(0x1234)};
    EXPECT_EQ(QvDrvMsgNotification::Decode(oneArgument, 1, notice), kQvErrInvalidParameter);
    EXPECT_FALSE(notice.hasToken);
    EXPECT_EQ(QvDrvMsgNotification::Decode(nullptr, 3, notice), kQvErrInvalidParameter);
    EXPECT_FALSE(notice.hasToken);
}

// Guitar MIDI: [token, 0, bytes..., five padding words].
std::vector<void*> GuitarArgs(u32 token, u32 byteCount)
{
    std::vector<void*> args = {Arg(token), nullptr};
    // The upper bits are filled on purpose. The argument for i = 2 is 0xABCD02 and must arrive as
    // the byte 0x02, which shows that the low byte alone is used.
    for (u32 i = 0; i < byteCount; ++i)
        args.push_back(Arg(0xABCD00 + (i & 0xFF)));
    args.insert(args.end(), 5, nullptr);
    return args;
}

TEST(DrvMsgNotificationTest, GuitarMidiCarriesTheArgumentCountLessSeven)
{
    struct Case {
        u32 argCount;
        QvResult result;
        u32 bytes;
    };
    // Seven arguments are overhead, so 10 carry 3 bytes and 263 carry 256, the most that is
    // accepted. Counts of 5 and 6 must give no bytes; a plain unsigned subtraction would wrap to a
    // huge count.
    const Case cases[] = {
        {5, kQvOK, 0},
        {6, kQvOK, 0},
        {7, kQvOK, 0},
        {8, kQvOK, 1},
        {10, kQvOK, 3},
        {263, kQvOK, 256},
        {264, kQvErrInvalidParameter, 0},
        {100000, kQvErrInvalidParameter, 0},
    };
    for (const Case& c : cases) {
        // For counts below seven the helper builds the full seven arguments and the resize cuts
        // them down, so the token in front is still there.
        std::vector<void*> args = GuitarArgs(0x99, c.argCount > 7 ? c.argCount - 7 : 0);
        args.resize(c.argCount);
        QvDrvMsgNotice notice;
        EXPECT_EQ(QvDrvMsgNotification::Decode(args.data(), c.argCount, notice), c.result) << c.argCount;
        // Also checked for the refused counts, as these notifications must be acknowledged too.
        EXPECT_TRUE(notice.hasToken) << c.argCount;
        EXPECT_EQ(notice.token, 0x99u) << c.argCount;
        EXPECT_EQ(notice.midiCount, c.bytes) << c.argCount;
        EXPECT_EQ(notice.kind, c.bytes > 0 ? QvDrvMsgNotice::Kind::kGuitarMidi : QvDrvMsgNotice::Kind::kNothing)
            << c.argCount;
        for (u32 i = 0; i < c.bytes; ++i)
            ASSERT_EQ(notice.midi[i], u8(i)) << c.argCount;
    }
}

// Handles.

void SomeCallback(eQvDrvMsg, void*, u32, const void* const*, const u32*) {}

TEST(DrvMsgHandlesTest, NullIsZeroBothWays)
{
    EXPECT_EQ(QvDrvMsgHandles::Acquire(nullptr), 0u);
    EXPECT_EQ(QvDrvMsgHandles::Resolve(0), nullptr);
    // Releasing 0 must do nothing, so a caller can release the handle of a null context without a
    // test of its own.
    QvDrvMsgHandles::Release(0);
}

TEST(DrvMsgHandlesTest, APointerKeepsItsHandleWhileItHasUses)
{
    int object = 0;
    // Uses are counted. Two calls to Acquire give the same handle, the first Release leaves it
    // valid, and the second removes it.
    const u32 first = QvDrvMsgHandles::Acquire(&object);
    const u32 second = QvDrvMsgHandles::Acquire(&object);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(second, first);
    QvDrvMsgHandles::Release(first);
    EXPECT_EQ(QvDrvMsgHandles::Resolve(first), &object);
    QvDrvMsgHandles::Release(first);
    EXPECT_EQ(QvDrvMsgHandles::Resolve(first), nullptr);
    QvDrvMsgHandles::Release(first);  // no longer known: nothing happens
}

TEST(DrvMsgHandlesTest, AReleasedHandleIsNotGivenToTheNextPointer)
{
    int objects[3] = {};
    const u32 a = QvDrvMsgHandles::Acquire(&objects[0]);
    QvDrvMsgHandles::Release(a);
    const u32 b = QvDrvMsgHandles::Acquire(&objects[1]);
    const u32 c = QvDrvMsgHandles::Acquire(&objects[2]);
    // Neither of the next two pointers gets the released number. A late message that still carries
    // the old handle then resolves to null and not to another object.
    EXPECT_NE(b, a);
    EXPECT_NE(c, a);
    EXPECT_NE(c, b);
    EXPECT_EQ(QvDrvMsgHandles::Resolve(a), nullptr);
    EXPECT_EQ(QvDrvMsgHandles::Resolve(b), &objects[1]);
    QvDrvMsgHandles::Release(b);
    QvDrvMsgHandles::Release(c);
}

TEST(DrvMsgHandlesTest, FunctionPointersRoundTrip)
{
    // Function pointers do not convert to void* by themselves, so they have their own Acquire and
    // Resolve. Release is the same for both kinds.
    const u32 handle = QvDrvMsgHandles::AcquireFunction(&SomeCallback);
    EXPECT_EQ(QvDrvMsgHandles::ResolveFunction<QvDrvMsgCallback>(handle), &SomeCallback);
    QvDrvMsgHandles::Release(handle);
}

TEST(DrvMsgHandlesTest, HandlesTakenOnManyThreadsAreDistinct)
{
    constexpr int kThreads = 4;
    constexpr int kEach = 500;
    // Gives 2000 different addresses. Being static, the array can be used in the lambda without a
    // capture.
    static std::array<std::array<char, kEach>, kThreads> objects;
    std::array<std::vector<u32>, kThreads> handles;
    {
        // The inner scope destroys the thread objects before the handles are read below, which the
        // test relies on as the end of their work.
        std::vector<std::unique_ptr<QvBoundedThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            // The index is captured by value because the loop goes on changing it. Each thread
            // appends to its own vector, so the table is the only thing they share.
            threads.push_back(std::make_unique<QvBoundedThread>([t, &handles] {
                for (int i = 0; i < kEach; ++i)
                    handles[t].push_back(QvDrvMsgHandles::Acquire(&objects[t][i]));
            }));
        }
    }
    std::set<u32> distinct;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kEach; ++i) {
            EXPECT_EQ(QvDrvMsgHandles::Resolve(handles[t][i]), &objects[t][i]);
            distinct.insert(handles[t][i]);
            QvDrvMsgHandles::Release(handles[t][i]);
        }
    }
    // Two threads given the same number would make the set smaller than 2000.
    EXPECT_EQ(distinct.size(), size_t(kThreads * kEach));
}

}  // namespace
