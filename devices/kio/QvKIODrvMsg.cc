/*
 * Sends messages to the driver either copied into a fixed-size block or, for large ones, as an
 * address and length. FillBlock writes the stored ids into each block, so they must be set before
 * anything is sent. Opening the channel goes through CallAsync with a callback; the other calls
 * give their result directly.
 */
#include "kio/QvKIODrvMsg.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using Block = std::array<u8, QvKIODrvMsg::kBlockSize>;

// Copied bytewise, so the target needs no u32 alignment; the value keeps the machine's own byte
// order.
void PutWord(u8* at, u32 value)
{
    std::memcpy(at, &value, sizeof value);
}

}  // namespace

bool QvKIODrvMsg::OpenDrvMsgIn(QvKIOCallback callback, void* buffer, u32 channelAppId, u32 channelUniqueId,
                               void* context)
{
    // The ids come from the arguments, not from the stored uniqueId and appId, which this call
    // neither reads nor sets. The buffer's address travels as an integer.
    const u64 in[] = {u64(reinterpret_cast<std::uintptr_t>(buffer)), channelAppId, channelUniqueId, 0};
    return CallAsync(kOpenDrvMsgIn, callback, context, in) == kQvIOReturnSuccess;
}

bool QvKIODrvMsg::CloseDrvMsgIn(u32 channelUniqueId)
{
    const u64 in[] = {channelUniqueId};
    return CallScalar(kCloseDrvMsgIn, in) == kQvIOReturnSuccess;
}

bool QvKIODrvMsg::SendDrvMsg(const void* data, std::size_t length)
{
    // The limit is 4096 - 12 = 4084 bytes; one more would make FillBlock write past the block.
    if (data == nullptr || length == 0 || length > kMaxBlockMessage)
        return false;
    // Zeroed because the whole block is sent whatever the message length: otherwise stale stack
    // bytes would follow a short message.
    Block block{};
    FillBlock(block.data(), data, length);
    const u64 in[] = {uniqueId};
    return CallMethod(kSendDrvMsg, {.scalarsIn = in, .blockIn = block.data(), .blockInSize = block.size()}) ==
           kQvIOReturnSuccess;
}

bool QvKIODrvMsg::SendGetDrvMsg(const void* data, std::size_t length, void* reply, std::size_t replyLength)
{
    // Both lengths are bounded by the block: a longer reply would be read
    // past the end of the returned block.
    if (data == nullptr || length == 0 || length > kMaxBlockMessage || reply == nullptr || replyLength == 0 ||
        replyLength > kMaxBlockMessage)
        return false;
    Block block{};
    FillBlock(block.data(), data, length);
    // Zeroed so that the copy below reads defined bytes even when the call fails without writing a
    // reply.
    Block answer{};
    const QvIOReturn result = CallMethod(kSendGetDrvMsg, {.blockIn = block.data(),
                                                          .blockInSize = block.size(),
                                                          .blockOut = answer.data(),
                                                          .blockOutSize = answer.size()});
    // At the largest replyLength the copy ends exactly at the block's end: 12 + 4084 = 4096.
    std::memcpy(reply, answer.data() + kBlockHeaderSize, replyLength);
    return result == kQvIOReturnSuccess;
}

bool QvKIODrvMsg::SendLargeDrvMsg(const void* data, std::size_t length)
{
    if (data == nullptr || length == 0)
        return false;
    // No block is built, so kMaxBlockMessage does not apply and no app id is sent.
    const u64 in[] = {uniqueId, u64(reinterpret_cast<std::uintptr_t>(data)), length};
    return CallScalar(kSendLargeDrvMsg, in) == kQvIOReturnSuccess;
}

bool QvKIODrvMsg::SendGetLargeDrvMsg(const void*, std::size_t, void*, std::size_t)
{
    return false;
}

void QvKIODrvMsg::FillBlock(u8* block, const void* data, std::size_t length) const
{
    // The three header words lie at offsets 0, 4 and 8, and the message follows at 12. Narrowing
    // length to u32 loses nothing, as both callers have limited it to 4084.
    PutWord(block, uniqueId);
    PutWord(block + 4, appId);
    PutWord(block + 8, u32(length));
    std::memcpy(block + kBlockHeaderSize, data, length);
}
