#include "ZVMsgChannel.h"

#include "QvUiThread.h"

std::shared_ptr<ZVMsgChannel> ZVMsgChannel::Create(Receiver receiver, void* context)
{
    return std::shared_ptr<ZVMsgChannel>(new ZVMsgChannel(receiver, context));
}

bool ZVMsgChannel::Post(u32 id, void* data)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        if (closed)
            return false;
        queue.push_back(MsgDataObj{id, data});
        if (keptForDrain != nullptr)
            return true;
        keptForDrain = shared_from_this();
    }
    // The drain reads the channel only under its lock, which also hands the
    // messages over, so nothing else has to travel with the pointer.
    QvUiThread::Queue(&ZVMsgChannel::Drain, this, nullptr);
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
// holds because keptForDrain stays set until this drain finds the queue
// empty: a handler running a nested main loop gets no second drain, and the
// posts made meanwhile wait until it returns.
int ZVMsgChannel::Drain(void* held)
{
    ZVMsgChannel& channel = *static_cast<ZVMsgChannel*>(held);
    // Declared before the lock's hold, so the channel can only go once the
    // lock is let go.
    std::shared_ptr<ZVMsgChannel> lastUse;
    for (;;) {
        MsgDataObj message;
        {
            std::lock_guard<std::mutex> hold(channel.lock);
            if (channel.queue.empty() || channel.closed) {
                channel.queue.clear();
                lastUse = std::move(channel.keptForDrain);
                return G_SOURCE_REMOVE;
            }
            message = channel.queue.front();
            channel.queue.pop_front();
        }
        channel.receiver(message, channel.receiverContext);
    }
}
