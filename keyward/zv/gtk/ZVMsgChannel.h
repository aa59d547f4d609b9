// ZVMsgChannel: the way from any thread to one window port's message
// handlers. Posters and the port share it (shared_ptr): a post appends a
// MsgDataObj to a mutex-guarded queue, and when the queue turns non-empty one
// drain is queued on the user-interface thread, which delivers the messages
// in the order posted. Once the port closes the channel, what arrives is
// dropped, so a poster that outlives the window never touches it.
#pragma once

#include "QvTypes.h"

#include <deque>
#include <memory>
#include <mutex>

// One posted message; the data pointer belongs to the poster's protocol.
struct MsgDataObj {
    u32 theID = 0;
    void* msgData = nullptr;
};

class ZVMsgChannel : public std::enable_shared_from_this<ZVMsgChannel> {
public:
    using Receiver = void (*)(const MsgDataObj& message, void* context);

    // The receiver runs on the user-interface thread for each message, with
    // the context given here.
    static std::shared_ptr<ZVMsgChannel> Create(Receiver receiver, void* context);

    // Any thread. False when the channel is closed and the message dropped.
    bool Post(u32 id, void* data);
    // User-interface thread: drops what waits and everything later.
    void Close();

private:
    ZVMsgChannel(Receiver receiver, void* context) : receiver(receiver), receiverContext(context) {}
    static int Drain(void* channel);

    // User-interface thread only; never called once closed.
    const Receiver receiver;
    void* const receiverContext;
    std::mutex lock;
    std::deque<MsgDataObj> queue;  // guarded by lock
    // Set while a drain is queued or running: the channel keeps itself alive
    // for it, so posting allocates nothing beyond the message. Guarded by lock.
    std::shared_ptr<ZVMsgChannel> keptForDrain;
    bool closed = false;  // guarded by lock
};
