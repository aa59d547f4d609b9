// ZVMsgChannel: the way from any thread to one window port's message
// handlers. Posters and the port share it (shared_ptr): a post appends a
// MsgDataObj to a mutex-guarded queue, and when the queue turns non-empty one
// drain is queued on the user-interface thread, which delivers the messages
// in the order posted. Once the port closes the channel, what arrives is
// dropped, so a poster that outlives the window never touches it.
#pragma once

#include "QvTypes.h"

#include <deque>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>

// One posted message; the data pointer belongs to the poster's protocol.
struct MsgDataObj {
    u32 theID = 0;
    void* msgData = nullptr;
};

class ZVMsgChannel : public std::enable_shared_from_this<ZVMsgChannel> {
public:
    using Receiver = std::function<void(const MsgDataObj&)>;

    // The receiver runs on the user-interface thread for each message.
    static std::shared_ptr<ZVMsgChannel> Create(Receiver receiver);

    // Any thread. False when the channel is closed and the message dropped.
    bool Post(u32 id, void* data);
    // User-interface thread: drops what waits and everything later.
    void Close();

private:
    explicit ZVMsgChannel(Receiver receiver) : receiver(std::move(receiver)) {}
    // What a queued drain holds: the channel, and the flag that publishes it.
    struct Holder {
        std::shared_ptr<ZVMsgChannel> channel;
        std::atomic<bool> published{false};
    };
    static int Drain(void* channel);

    const Receiver receiver;  // user-interface thread only; never called once closed
    std::mutex lock;
    std::deque<MsgDataObj> queue;  // guarded by lock
    bool drainQueued = false;      // guarded by lock
    bool closed = false;           // guarded by lock
};
