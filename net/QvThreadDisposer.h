// QvThreadDisposer: a message thread that deletes client threads handed over
// by their clients, so a client's callback can retire the very thread it runs
// on. Owned by the network object; Retire may be called from any thread, the
// threads are joined and deleted on the disposer's own thread.
#pragma once

#include "QvThreadMsgQueue.h"

class QvThread;

class QvThreadDisposer {
public:
    static constexpr u32 kRetireMessage = 2;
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
    bool CtorOk() const { return constructedOk; }

private:
    static void HandleMsg(void* context, u32 message, void* param1, void* param2);

    QvThreadMsgQueue queue;
    bool constructedOk = false;
};
