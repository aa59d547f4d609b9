// One thread of the device library running a plain entry function, started
// and ended through QvDMThreadManager. Owned and driven by one owner thread.
// Deleting it waits up to 5000 clock milliseconds (a give-up bound, see
// QvClock::GiveUpMs) for the entry to return; a thread that has not returned
// by then is abandoned, never ended by force, so the entry's context must
// stay valid until it does return.
#pragma once

#include "QvDMThreadManager.h"
#include "QvTypes.h"

class QvDMThread {
public:
    static constexpr u32 kTerminateWaitMs = 5000;

    QvDMThread(QvDMThreadProc entry, void* context);
    virtual ~QvDMThread();
    QvDMThread(const QvDMThread&) = delete;
    QvDMThread& operator=(const QvDMThread&) = delete;

    virtual bool IsRunning();
    // The manager's result for starting the entry on a new thread.
    [[nodiscard]] virtual QvResult Start();
    // TimedTerminate(QvClock::GiveUpMs(kTerminateWaitMs)).
    [[nodiscard]] virtual QvResult TerminateObject();
    // 0 at once when the thread was never started. Otherwise waits up to ms
    // clock milliseconds for the entry to return and answers the wait's result
    // (the entry's result, or kQvDMErrWaitTimedOut on time-out, when the
    // thread is abandoned); the object is no longer started afterwards in
    // every case.
    [[nodiscard]] virtual QvResult TimedTerminate(u32 ms);
    virtual u32 GetId();

    // False when not running; otherwise true, without effect.
    bool ChangePriority(_QvDMTHREAD_PRIORITY priority);
    u32 GetNativeThreadId();

private:
    QvDMThreadProc entry;
    void* context;
    u32 id = 0;
};
