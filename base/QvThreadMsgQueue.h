// QvThreadMsgQueue: the message thread an owner embeds. The owner attaches a
// callback, starts, stops and deletes it from one thread; any thread posts
// messages (an id and two pointers, never looked through), which arrive on
// the queue's thread in the order each poster posted them. Message 1 ends the
// thread after its callback.
#pragma once

#include "QvTMSQ.h"

#include <memory>

class QvThreadMsgQueue {
public:
    static constexpr u32 kQuitMessage = 1;

    // No queue yet.
    QvThreadMsgQueue();
    // Stops the queue (without limit) and deletes it; messages still waiting
    // go to the drop callback.
    virtual ~QvThreadMsgQueue();
    QvThreadMsgQueue(const QvThreadMsgQueue&) = delete;
    QvThreadMsgQueue& operator=(const QvThreadMsgQueue&) = delete;

    // Deletes an earlier queue as the destructor does, then makes a new one,
    // not started, that calls callback with context for each message.
    // dropCallback (same shape, same context) receives each message still
    // waiting when the queue is deleted, after its thread ended; without one
    // they are discarded. Not while other threads post. Answers true.
    bool AttachMessageMap(QvTMSQCallback callback, void* context, QvTMSQCallback dropCallback = nullptr);

    // False without a queue, or when its thread cannot be started.
    [[nodiscard]] bool Start();
    // True without a queue or running thread (one that ended is collected);
    // else asks the thread to stop and waits up to ms clock milliseconds:
    // false when it did not end (it stays held and a later Stop collects it).
    // Messages left waiting stay for a later Start.
    [[nodiscard]] bool Stop(u32 ms);
    bool IsRunning();

    // Queues the message without blocking. False, with a level-2 line naming
    // the message, without a queue or running thread or when 1023 messages
    // wait; the caller still owns what the pointers designate then.
    [[nodiscard]] virtual bool PostMsg(u32 message, void* param1, void* param2);

private:
    std::unique_ptr<QvTMSQ> queue;
};
