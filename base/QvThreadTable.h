// QvThreadTable: worker threads known by numeric ids, counted from 1 and never
// reused, each running one entry. A thread is waited for with a time-out, or
// given up: asked to stop, then joined when its entry has returned, else
// detached to finish on its own, since no thread is ended by force. Each
// thread holds its own record, so one given up may outlive the table's
// memory of it. QvThreadManager and the device library's QvDMThreadManager
// each own one for the life of the process. Any thread may call it; entries
// run on their new threads, and the table's lock is never held over a wait.
#pragma once

#include "QvLock.h"
#include "QvMap.h"
#include "QvTypes.h"

#include <functional>
#include <memory>
#include <vector>

constexpr QvResult kQvErrAlreadyWaiting = QvFailureCode(0x80000006u);  // another caller waits for the thread
constexpr QvResult kQvErrNoSuchThread = QvFailureCode(0x8000D005u);
constexpr QvResult kQvErrThreadCreation = QvFailureCode(0x8000D006u);

class QvThreadTable {
public:
    // Who may wait for one thread.
    enum class Waiters {
        // One caller at a time: another gets kQvErrAlreadyWaiting, and
        // GiveUp and Join leave the thread to the caller that waits.
        kOne,
        // Any number, each answered with the result: GiveUp and Join take
        // the thread even while others wait, and they still get the result.
        kAny,
    };
    // What GiveUp did with the thread.
    // kDetachedSelf: the thread gave itself up, the normal way for an entry
    // to let go of its own thread; nothing to report.
    enum class GiveUpOutcome { kUnknownId, kLeftToWaiter, kJoined, kDetached, kDetachedSelf };

    explicit QvThreadTable(Waiters waiters);
    QvThreadTable(const QvThreadTable&) = delete;
    QvThreadTable& operator=(const QvThreadTable&) = delete;

    // Starts a thread running entry. Its id is written to *id (when id is not
    // null) before the thread is created, also when creation fails; that id
    // is then used up and unknown. 0 or kQvErrThreadCreation.
    [[nodiscard]] QvResult Start(std::function<i32()> entry, u32* id);

    // Waits up to ms clock milliseconds (QvClock::kForever: no limit) for the
    // entry to return; then forgets the thread and answers the entry's
    // result. kQvErrWaitTimeout leaves it known; kQvErrNoSuchThread for an
    // unknown id; kQvErrAlreadyWaiting as the waiter rule says.
    [[nodiscard]] QvResult WaitForExit(u32 id, u32 ms);

    // Forgets the thread after joining it, which waits without limit for its
    // end: 0, kQvErrNoSuchThread, or kQvErrAlreadyWaiting as the waiter rule
    // says.
    [[nodiscard]] QvResult Join(u32 id);

    // Asks the thread to stop and forgets it at once: joined when its entry
    // had returned at the call, else detached. The caller reports a detached
    // thread in its own words; a thread giving itself up is detached as
    // kDetachedSelf.
    GiveUpOutcome GiveUp(u32 id);

    // Sets the thread's stop flag and stop event: 0, or kQvErrNoSuchThread.
    [[nodiscard]] QvResult RequestStop(u32 id);

    // True from the start until the entry returns; false for an unknown id.
    bool IsRunning(u32 id);
    // The ids known at the call, in ascending order.
    std::vector<u32> Ids();

    // For an entry on its own thread: whether a stop was requested (false on
    // threads no table started).
    static bool IsStopRequested();
    // Waits up to ms clock milliseconds for a stop request; true as soon as
    // there is one. On threads no table started: sleeps, then false.
    static bool WaitForStopRequest(u32 ms);

    // One started thread, shared by the table and the thread itself.
    struct THREADINFO;

private:
    enum class Taking { kUnknownId, kWaitedFor, kTaken };

    // The thread's record, or null for an unknown id.
    std::shared_ptr<THREADINFO> Find(u32 id);

    // Removes the thread for a caller that then joins or detaches it, unless
    // the waiter rule leaves it to the caller that waits.
    Taking TakeOut(u32 id, std::shared_ptr<THREADINFO>& info);

    const Waiters waiters;
    QvLock lock;
    QvMap<u32, std::shared_ptr<THREADINFO>> threads;  // under the lock
    u32 nextId = 1;                                     // under the lock
};
