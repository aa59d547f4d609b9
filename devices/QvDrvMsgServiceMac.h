// QvDrvMsgServiceMac: the driver message pipe of one driver-served device
// (service 11), over the kqvdrvmsg user client. It opens the driver's
// message channel, sends messages in a 4096-byte block or, when longer, by
// reference, and receives the driver's notifications on an I/O thread of its
// own (QvDMRunLoopThread): callback messages go to the pairs this pipe
// registered, MIDI input to this pipe's MIDI sinks, and each notification
// whose token could be read is acknowledged.
//
// Owned by the device's control, which calls Open, Close and the destructor
// from one thread. Its users open and close the pipe (counted: the channel
// closes at the last ClosePipe), send and register from their own threads.
// Callbacks and sinks run on the I/O thread while the pipe's lock is held,
// so that once UnRegisterCallback or a Set...DirectMidi(null) has returned,
// none of them is running or runs again; they must not open or close the
// pipe.
#pragma once

#include "QvDMLock.h"
#include "QvDMRunLoopThread.h"
#include "QvDriverMessageService.h"
#include "kio/QvKIODrvMsg.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QvIORegistryEntry;
struct QvDrvMsgNotice;

// A direct MIDI object fed by the pipe: the guitar interface's (guitar MIDI
// notifications) or the kernel one (message 1).
class QvDrvMsgMidiSink {
public:
    virtual ~QvDrvMsgMidiSink() = default;
    // MIDI bytes the driver forwarded, on the pipe's I/O thread.
    virtual void DriverMidiInput(const u8* bytes, u32 count) = 0;
    // The pipe is going away (Close or its destructor) and has let go of
    // this sink: nothing more arrives, and sends through the pipe would fail.
    virtual void DriverMessagesDetached() = 0;
};

class QvDrvMsgServiceMac final : public QvDriverMessageService {
public:
    // The longest reply SendGetMessage takes: a 4096-byte block less its header.
    static constexpr u32 kMaxReplyLength = u32(QvKIODrvMsg::kMaxBlockMessage);

    // Connects the user client to the kqvdrvmsg sub-service's entry (null:
    // not connected, so Open fails) with the program's application id.
    QvDrvMsgServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService, u32 appId);
    // Closes when started, then disconnects the client.
    ~QvDrvMsgServiceMac() override;

    // 0: the pipe serves every product.
    [[nodiscard]] QvResult Init(u16 productId);
    // Opens the user client (kQvDevErrIOFailed when it does not) and starts
    // the I/O thread, whose set-up registers the client on its loop: 0, or
    // kQvErrThread when the thread does not confirm.
    [[nodiscard]] QvResult Open();
    // Ignores notifications from now on, closes the channel and the client
    // (kQvErrFailure when the client is not connected), stops the I/O thread,
    // forgets the registered pairs and detaches both MIDI sinks.
    [[nodiscard]] QvResult Close();

    // Starts the thread when needed and, unless open, opens the channel,
    // asks the driver for the unique id and sends the version check 0. Each
    // success counts one user. With a callback, also registers
    // {callback, null, flag 0} unless this pipe has it already: such a user
    // calls UnRegisterCallback(callback, nullptr, 0) before its ClosePipe.
    // kQvErrFailure when the client is not connected or the channel does not
    // open, or Open's codes when the thread had to start; a failed
    // registration is answered and does not count.
    [[nodiscard]] QvResult OpenPipe(QvDrvMsgCallback callback) override;
    // One user less: 1. The last one closes the channel and forgets the
    // registered pairs, keeping the MIDI sinks for later users: 1, or
    // kQvErrFailure when the driver refused the close (the channel stays open
    // with its last user, so a later ClosePipe tries again). 0 when not open.
    [[nodiscard]] QvResult ClosePipe() override;

    // kQvErrFailure when the channel is not open or the driver refused;
    // kQvErrOutOfMemory for more than kMaxMessageLength marshalled bytes,
    // before any call; kQvErrInvalidParameter for parameters without bytes.
    [[nodiscard]] QvResult SendMessage(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes) override;
    // As SendMessage, and kQvErrInvalidParameter for a reply length above
    // kMaxReplyLength, before any call. Messages longer than a block cannot
    // be answered (kQvErrFailure). The reply is what the driver wrote.
    [[nodiscard]] QvResult SendGetMessage(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes,
                                          void* reply, u32 replyLength) override;
    // Sends message 0 / 4 with the handles of callback and context and the
    // flag. A registered pair joins this pipe's record before the send and
    // leaves it again when the driver refused; an unregistered one leaves it
    // when the driver agreed.
    // kQvErrFailure when the channel is not open or the driver refused.
    [[nodiscard]] QvResult RegisterCallback(QvDrvMsgCallback callback, void* context, u8 flag) override;
    [[nodiscard]] QvResult UnRegisterCallback(QvDrvMsgCallback callback, void* context, u8 flag) override;
    // A message already marshalled, in a block or by reference.
    [[nodiscard]] QvResult SendMessageMarshaled(const u8* data, u32 length) override;

    // Message 0xA0004 with the value; kQvErrFailure when not open.
    [[nodiscard]] QvResult SendVersionCheck(u32 value);
    // Message 0xA0001; id is written on success only.
    [[nodiscard]] QvResult GetUniqueIdFromDriver(u32& id);
    // This pipe's MIDI sinks; null detaches.
    void SetLyrantDirectMidi(QvDrvMsgMidiSink* sink);
    void SetKernelDirectMidi(QvDrvMsgMidiSink* sink);

private:
    struct Pair {
        u32 callback;  // handles from QvDrvMsgHandles, held while recorded
        u32 context;
        u8 flag;
    };

    // With the state mutex held.
    [[nodiscard]] QvResult Start();
    [[nodiscard]] QvResult OpenChannel();
    [[nodiscard]] QvResult CloseChannel();
    // The message in a new buffer: its length, kQvErrOutOfMemory above
    // kMaxMessageLength, or Marshal's failure.
    [[nodiscard]] static QvResult MarshalToSend(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes,
                                                std::unique_ptr<u8[]>& buffer);
    [[nodiscard]] QvResult Send(const u8* message, u32 length);
    // SendGetMessage without the open check.
    [[nodiscard]] QvResult Ask(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes, void* reply,
                               u32 replyLength);
    // Message 0 or 4: the pair's two handles as 4 bytes each, its flag as 1.
    [[nodiscard]] QvResult SendPair(eQvDrvMsg id, const Pair& pair);
    [[nodiscard]] bool IsRegistered(QvDrvMsgCallback callback, const void* context, u8 flag);
    // With the delivery lock held: releases the recorded pair's handles.
    void Forget(const Pair& pair);
    void ForgetPairs();
    // Tells both MIDI sinks that the pipe is going away, and drops them.
    void DetachSinks();

    static void Notification(void* self, QvIOReturn result, void** args, u32 count);
    void Handle(void** args, u32 count);
    void Deliver(const QvDrvMsgNotice& notice);

    const std::unique_ptr<QvKIODrvMsg> client;
    const u32 appId;
    QvDMRunLoopThread thread;
    std::atomic<bool> closing = false;
    std::atomic<bool> channelOpen = false;

    // Open, Close, OpenPipe and ClosePipe, one at a time.
    std::mutex stateMutex;
    u32 users = 0;  // successful OpenPipe calls not yet closed

    // The record and the sinks, and every delivery to them.
    QvDMLock deliveryLock;
    std::vector<Pair> pairs;
    QvDrvMsgMidiSink* lyrantMidi = nullptr;
    QvDrvMsgMidiSink* kernelMidi = nullptr;
};
