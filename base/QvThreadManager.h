// QvThreadManager: the process-wide table of worker threads, each known by a
// numeric id that is never reused. Any thread may start, wait for, ask to stop
// or give up any thread; entries run on their new thread. Threads are never
// ended by force: one that must end is asked to stop, and one that does not
// end in time is detached and left to finish on its own. One caller at a time
// may wait for a thread. Runs on a QvThreadTable of its own.
#pragma once

#include "QvThreadTable.h"
#include "QvTypes.h"

class QvThreadManager {
public:
    // A thread entry as an object; ThreadStart runs on the new thread.
    class IThreadEntry {
    public:
        virtual ~IThreadEntry() = default;
        [[nodiscard]] virtual i32 ThreadStart(void* context) = 0;
    };
    using EntryFunction = i32 (*)(void* context);

    // The one instance, made by the first call from whichever thread; it lives
    // until the process ends.
    static QvThreadManager* GetInstance();
    // Gives up every thread in the table (the last user of the core unit calls
    // it): each is asked to stop; one that has returned is joined, one still
    // running is detached with a level-2 line, one another caller waits for is
    // left to that caller. The manager stays usable and ids go on counting.
    static void ExitInstance();

    // Starts a thread running entry(context) or entry->ThreadStart(context).
    // The new id is written to *id (when id is not null) before the thread is
    // created, also when creation fails; that id is then used up and unknown.
    // 0, kQvErrThreadCreation, or kQvErrInvalidParameter for a null entry
    // (which uses no id).
    [[nodiscard]] QvResult StartThread(EntryFunction entry, void* context, u32* id);
    [[nodiscard]] QvResult StartThread(IThreadEntry* entry, void* context, u32* id);

    // Waits up to ms clock milliseconds (QvClock::kForever: no limit) for the
    // thread to return; then forgets it and answers the entry's result.
    // kQvErrWaitTimeout leaves it known; kQvErrAlreadyWaiting when another
    // caller waits for it; kQvErrNoSuchThread for an unknown id.
    [[nodiscard]] QvResult WaitForThreadExit(u32 id, u32 ms);

    // Asks the thread to stop, forgets it at once and joins it when it has
    // returned, else detaches it with a level-2 line. A thread giving itself
    // up (its own id, from its entry) is detached without a line. Does
    // nothing for an unknown id or a thread another caller waits for.
    void KillThread(u32 id);

    // Sets the thread's stop flag and stop event: 0, or kQvErrNoSuchThread.
    [[nodiscard]] QvResult RequestStop(u32 id);

    // True from the start until the entry returns; false for an unknown id.
    bool IsThreadRunning(u32 id);
    // 0 on this platform, for every id.
    u32 GetNativeThreadId(u32 id) const;

    // Sleeps ms clock milliseconds.
    static void Sleep(u32 ms);

    // For the entry on its own thread: whether a stop was requested (false on
    // threads no thread manager started).
    static bool IsStopRequested();
    // Waits up to ms clock milliseconds for a stop request; true as soon as
    // there is one. On threads no thread manager started: sleeps, then false.
    static bool WaitForStopRequest(u32 ms);

private:
    QvThreadManager() = default;
    ~QvThreadManager() = delete;

    // Removes the thread from the table unless another caller waits for it,
    // then joins or detaches it. traceWaitedFor: say so when it was skipped.
    void GiveUpThread(u32 id, bool traceWaitedFor);

    QvThreadTable threads{QvThreadTable::Waiters::kOne};
};
