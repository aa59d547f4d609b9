// QvKIODrvMsg: the user client of the driver-message sub-service, under the
// driver message pipe. Messages of up to kMaxBlockMessage bytes travel in
// 4096-byte blocks (header {u32 unique id, u32 app id, u32 message length},
// the message at offset kBlockHeaderSize, the rest zero); longer ones are
// passed by address for the driver to read. Once the message channel is open,
// the driver's notifications run the channel's callback on the loop the pipe
// registered (its I/O thread). Owned by the pipe, which sends from its
// callers' threads one call at a time.
#pragma once

#include "kio/QvKIORunLoopAsync.h"

#include <cstddef>

class QvKIODrvMsg : public QvKIORunLoopAsync {
public:
    enum Selector : u32 {
        kSendDrvMsg = 2,
        kSendGetDrvMsg = 3,
        kCloseDrvMsgIn = 5,
        kSendLargeDrvMsg = 6,
        kOpenDrvMsgIn = 8,
    };
    static constexpr std::size_t kBlockSize = 4096;
    static constexpr std::size_t kBlockHeaderSize = 12;
    // The longest message, and the longest reply, a block carries.
    static constexpr std::size_t kMaxBlockMessage = kBlockSize - kBlockHeaderSize;

    // Calls go to the driver whatever the client's state; true when the call
    // answered 0.

    // Opens the message channel (asynchronous: needs RegisterOnRunLoop
    // first) with the address of buffer (may be null), the app id and the
    // unique id.
    [[nodiscard]] virtual bool OpenDrvMsgIn(QvKIOCallback callback, void* buffer, u32 appId, u32 uniqueId,
                                            void* context);
    [[nodiscard]] virtual bool CloseDrvMsgIn(u32 uniqueId);
    // One block with the unique id. False without a call for null data, a
    // length of 0 or above kMaxBlockMessage.
    [[nodiscard]] virtual bool SendDrvMsg(const void* data, std::size_t length);
    // One block out and one back; replyLength bytes from the reply block's
    // offset kBlockHeaderSize go to reply, after a failed call too (when they
    // mean nothing). False without a call for null pointers, zero lengths,
    // or a length or replyLength above kMaxBlockMessage.
    [[nodiscard]] virtual bool SendGetDrvMsg(const void* data, std::size_t length, void* reply,
                                             std::size_t replyLength);
    // The message by address and length, with the unique id; data must stay
    // valid for the call. False without a call for null data or length 0.
    [[nodiscard]] virtual bool SendLargeDrvMsg(const void* data, std::size_t length);
    // Not offered by the driver: always false, without a call.
    [[nodiscard]] virtual bool SendGetLargeDrvMsg(const void* data, std::size_t length, void* reply,
                                                  std::size_t replyLength);

    // Set by the pipe: the unique id the driver gave it (0 until then) and
    // the application id; both go into every block's header.
    void SetUniqueId(u32 id) { uniqueId = id; }
    void SetAppId(u32 id) { appId = id; }
    u32 GetUniqueId() const { return uniqueId; }
    u32 GetAppId() const { return appId; }

private:
    // The block for a message that fits (checked by the caller).
    void FillBlock(u8* block, const void* data, std::size_t length) const;

    u32 uniqueId = 0;
    u32 appId = 0;
};
