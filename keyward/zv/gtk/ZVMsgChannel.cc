#include "ZVMsgChannel.h"

#include "QvUiThread.h"

std::shared_ptr<ZVMsgChannel> ZVMsgChannel::Create(Receiver receiver)
{
    return std::shared_ptr<ZVMsgChannel>(new ZVMsgChannel(std::move(receiver)));
}

bool ZVMsgChannel::Post(u32 id, void* data)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (closed)
            return false;
        queue.push_back(MsgDataObj{id, data});
        if (drainQueued)
            return true;
        drainQueued = true;
    }
    // The drain holds the channel until it has run. The holder is published
    // through its own atomic as well as through GLib, so that thread checkers
    // that do not see inside GLib see the hand-over too.
    auto* holder = new Holder{shared_from_this()};
    holder->published.store(true, std::memory_order_release);
    QvUiThread::Queue(&ZVMsgChannel::Drain, holder, [](gpointer held) { delete static_cast<Holder*>(held); });
    return true;
}

void ZVMsgChannel::Close()
{
    std::lock_guard<std::mutex> hold(lock);
    closed = true;
    queue.clear();
}

// Delivers everything queued, posts made meanwhile included, taking each
// message off under the lock and calling the receiver without it. Order
// holds because drainQueued stays set until this drain finds the queue
// empty: a handler running a nested main loop gets no second drain, and the
// posts made meanwhile wait until it returns.
int ZVMsgChannel::Drain(void* held)
{
    auto* holder = static_cast<Holder*>(held);
    static_cast<void>(holder->published.load(std::memory_order_acquire));
    ZVMsgChannel& channel = *holder->channel;
    for (;;) {
        MsgDataObj message;
        {
            std::lock_guard<std::mutex> hold(channel.lock);
            if (channel.queue.empty() || channel.closed) {
                channel.queue.clear();
                channel.drainQueued = false;
                return G_SOURCE_REMOVE;
            }
            message = channel.queue.front();
            channel.queue.pop_front();
        }
        channel.receiver(message);
    }
}
