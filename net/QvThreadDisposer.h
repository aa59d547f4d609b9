// QvThreadDisposer: a message thread that deletes client threads handed over
// by their clients, so a client's callback can retire the very thread it runs
// on, and then the clients let go with them. Owned by the network object;
// Retire, Release and Drain may be called from any thread, the threads are
// joined and the clients deleted on the disposer's own thread, in the order
// they were handed over.
#pragma once

#include "QvThreadMsgQueue.h"

#include <memory>

class IQvNetClient;
class QvThread;

class QvThreadDisposer {
public:
    static constexpr u32 kRetireMessage = 2;
    static constexpr u32 kReleaseMessage = 3;
    static constexpr u32 kDrainMessage = 4;
    static constexpr u32 kStopMs = 5000;

    // Starts the queue thread; CtorOk tells whether it runs.
    QvThreadDisposer();
    // Stops the queue thread, waiting up to QvClock::GiveUpMs(kStopMs);
    // threads still waiting are deleted on the destroying thread.
    ~QvThreadDisposer();
    QvThreadDisposer(const QvThreadDisposer&) = delete;
    QvThreadDisposer& operator=(const QvThreadDisposer&) = delete;

    // Takes ownership of the thread; false (the caller keeps it) when the
    // disposer is not running, for null, or when the post fails.
    bool Retire(QvThread* thread);
    // Keeps the client until every thread retired before it has been
    // deleted: a protocol client whose child's read thread still runs in it
    // lives until that thread has left. False as Retire.
    bool Release(std::shared_ptr<IQvNetClient> client);
    // Waits up to ms clock milliseconds until everything handed over before
    // has been deleted; true at once on the disposer's own thread, whose
    // earlier messages are done, and when the disposer is not running.
    bool Drain(u32 ms);
    bool CtorOk() const { return constructedOk; }

private:
    static void HandleMsg(void* context, u32 message, void* param1, void* param2);

    QvThreadMsgQueue queue;
    bool constructedOk = false;
};
