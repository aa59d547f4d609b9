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
    // The drain holds the channel until it has run.
    QvUiThread::Queue(&ZVMsgChannel::Drain, new std::shared_ptr<ZVMsgChannel>(shared_from_this()),
                      [](gpointer held) { delete static_cast<std::shared_ptr<ZVMsgChannel>*>(held); });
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
    ZVMsgChannel& channel = **static_cast<std::shared_ptr<ZVMsgChannel>*>(held);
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
