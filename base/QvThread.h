// QvThread: an object that owns one thread running a plain function through
// the thread manager. Its owner starts and ends it from any one thread at a
// time; the function runs on the new thread. Ending asks the thread to stop
// (QvThreadManager::IsStopRequested, WaitForStopRequest), waits, and gives up
// a thread that does not end in time.
#pragma once

#include "QvThreadManager.h"

class QvThread {
public:
    using EntryFunction = QvThreadManager::EntryFunction;

    // No thread yet.
    QvThread(EntryFunction entry, void* context);
    // Ends the thread as TerminateObject does.
    virtual ~QvThread();
    QvThread(const QvThread&) = delete;
    QvThread& operator=(const QvThread&) = delete;

    // False without a thread, else whether the function is still running.
    virtual bool IsRunning();
    // Starts the function on a new thread and keeps its id; 0, or the
    // manager's failure (then no thread is kept).
    [[nodiscard]] virtual QvResult Start();
    // TimedTerminate(5000), a give-up bound (QvClock::GiveUpMs).
    [[nodiscard]] virtual QvResult TerminateObject();
    // Without a thread: 0. Else asks the thread to stop, waits up to ms clock
    // milliseconds and answers the function's result; on kQvErrWaitTimeout
    // the thread is given up (detached). kQvErrAlreadyWaiting leaves it to
    // the caller that waits for it. Either way the object then has no thread.
    [[nodiscard]] virtual QvResult TimedTerminate(u32 ms);
    // The thread's id; 0 without a thread.
    virtual u32 GetId();
    // The manager's answer: 0.
    u32 GetNativeThreadId();

    static constexpr u32 kTerminateMs = 5000;

private:
    EntryFunction entry;
    void* context;
    u32 id = 0;
};
