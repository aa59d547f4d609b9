// The device library's thread table: starts threads under numeric ids, waits
// for their end and collects their results, and abandons a thread that will
// not end, since no thread is ever ended by force. One per process
// (GetInstance); any thread may call it. Waits for a thread's end hold no
// lock, so one slow wait never holds up other threads' starts and waits.
//
// It runs on the base library's QvThreadTable, as QvThreadManager does, and
// differs from QvThreadManager where the library's own contract does:
// - its table is its own, so its ids count from 1 whatever the base library
//   starts;
// - any number of callers may wait for one thread, each getting its result,
//   and KillThread and CleanupThread take a thread even while someone waits
//   for it (who still gets the result): the contract turns no second waiter
//   away, it only queued waiters behind its lock, which is not held here;
// - KillThread answers for an unknown id, CleanupThread joins, and a start
//   needs a variable for the id;
// - entry objects run through IThreadEntry::Run;
// - it offers no stop requests: the library's threads are run-loop threads
//   that their owners stop.
#pragma once

#include "QvThreadTable.h"
#include "QvTypes.h"

// Requested thread priorities; they have no effect on this platform.
enum _QvDMTHREAD_PRIORITY : u32 {
    kQvDMThreadPriorityLowest = 0,
    kQvDMThreadPriorityBelowNormal = 1,
    kQvDMThreadPriorityNormal = 2,
    kQvDMThreadPriorityAboveNormal = 3,
    kQvDMThreadPriorityHighest = 4,
    kQvDMThreadPriorityTimeCritical = 5,
};

// A thread's entry: runs on the new thread with its context; the value it
// returns is the thread's result.
using QvDMThreadProc = QvResult (*)(void* context);

// The thread table's codes under the library's names.
inline constexpr QvResult kQvDMErrNoSuchThread = kQvErrNoSuchThread;
inline constexpr QvResult kQvDMErrThreadCreation = kQvErrThreadCreation;
inline constexpr QvResult kQvDMErrWaitTimedOut = kQvErrWaitTimeout;

class QvDMThreadManager {
public:
    class IThreadEntry {
    public:
        virtual ~IThreadEntry() = default;
        [[nodiscard]] virtual QvResult Run(void* context) = 0;
    };

    // The process's manager, made on first use; it lives until the process
    // ends.
    static QvDMThreadManager* GetInstance();
    // Forgets every thread: those that have ended are collected, those still
    // running are abandoned. The manager stays usable; thread ids go on from
    // where they were.
    static void ExitInstance();

    // Starts the entry on a new thread and writes its id, taken from a
    // process-wide counter that starts at 1 and never reuses an id.
    // kQvErrInvalidParameter for a null entry or id variable (no id taken);
    // kQvDMErrThreadCreation when the thread could not be made (the id
    // written stays taken).
    [[nodiscard]] QvResult StartThread(QvDMThreadProc entry, void* context, u32* id);
    [[nodiscard]] QvResult StartThread(IThreadEntry* entry, void* context, u32* id);

    // Waits up to ms clock milliseconds (0xFFFFFFFF: without limit) for the
    // thread's end. Then answers its result and forgets the thread; on
    // time-out kQvDMErrWaitTimedOut and the thread stays known.
    // kQvDMErrNoSuchThread for an unknown id.
    [[nodiscard]] QvResult WaitForThreadExit(u32 id, u32 ms);

    // Forgets the thread without waiting for it; a thread still running is
    // abandoned (detached, traced at level 2) and ends on its own later. A
    // thread giving itself up is detached without a trace.
    // 0, or kQvDMErrNoSuchThread for an unknown id.
    [[nodiscard]] QvResult KillThread(u32 id);

    // Forgets the thread after joining it, which waits for its end.
    // 0, or kQvDMErrNoSuchThread for an unknown id.
    [[nodiscard]] QvResult CleanupThread(u32 id);

    // False for an unknown id.
    bool IsThreadRunning(u32 id);
    u32 GetNativeThreadId(u32 id) const;
    // Has no effect; answers the priority given.
    _QvDMTHREAD_PRIORITY ChangePriority(u32 id, _QvDMTHREAD_PRIORITY priority) const;
    // Suspends the caller for ms clock milliseconds.
    void Sleep(u32 ms) const;

private:
    QvDMThreadManager() = default;
    ~QvDMThreadManager() = delete;
    QvDMThreadManager(const QvDMThreadManager&) = delete;
    QvDMThreadManager& operator=(const QvDMThreadManager&) = delete;

    QvThreadTable threads{QvThreadTable::Waiters::kAny};
};
