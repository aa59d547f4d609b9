/*
 * Puts a process-wide face on one QvThreadTable, which does the locking and keeps the thread
 * records. Both StartThread forms reduce their entry to a closure for the table. KillThread and
 * ExitInstance share GiveUpThread, which turns the table's outcome into a trace line where one is
 * due.
 */
#include "QvThreadManager.h"

#include "QvClock.h"
#include "QvSafeSprintf.h"
#include "QvTrace.h"

namespace {

// The format must hold exactly one conversion, for an unsigned id.
void TraceThread(const char* format, u32 id)
{
    char line[96];
    Qv_SAFE_SPRINTF(line, sizeof line, format, id);
    _Trace(line, 2);
}

}  // namespace

QvThreadManager* QvThreadManager::GetInstance()
{
    // Allocated and never deleted, so threads still running at process exit do not lose the table
    // under them.
    static QvThreadManager* const instance = new QvThreadManager;
    return instance;
}

void QvThreadManager::ExitInstance()
{
    QvThreadManager* manager = GetInstance();
    // Ids returns a copy, so GiveUpThread can remove entries during the loop. Threads started
    // after the copy was taken are not covered.
    for (const u32 id : manager->threads.Ids())
        manager->GiveUpThread(id, true);
}

QvResult QvThreadManager::StartThread(EntryFunction entry, void* context, u32* id)
{
    if (entry == nullptr)
        return kQvErrInvalidParameter;
    return threads.Start([entry, context] { return entry(context); }, id);
}

QvResult QvThreadManager::StartThread(IThreadEntry* entry, void* context, u32* id)
{
    if (entry == nullptr)
        return kQvErrInvalidParameter;
    // Only the pointers are captured: the entry object must live until ThreadStart returns, which
    // may be long after KillThread has detached the thread.
    return threads.Start([entry, context] { return entry->ThreadStart(context); }, id);
}

QvResult QvThreadManager::WaitForThreadExit(u32 id, u32 ms)
{
    return threads.WaitForExit(id, ms);
}

void QvThreadManager::KillThread(u32 id)
{
    GiveUpThread(id, false);
}

void QvThreadManager::GiveUpThread(u32 id, bool traceWaitedFor)
{
    switch (threads.GiveUp(id)) {
    case QvThreadTable::GiveUpOutcome::kDetached:
        TraceThread("QvThreadManager: thread %u did not end in time; detached\n", id);
        break;
    case QvThreadTable::GiveUpOutcome::kLeftToWaiter:
        if (traceWaitedFor)
            TraceThread("QvThreadManager: thread %u is being waited for; left to its waiter\n", id);
        break;
    case QvThreadTable::GiveUpOutcome::kUnknownId:
    case QvThreadTable::GiveUpOutcome::kJoined:
    case QvThreadTable::GiveUpOutcome::kDetachedSelf:
        break;
    }
}

QvResult QvThreadManager::RequestStop(u32 id)
{
    return threads.RequestStop(id);
}

bool QvThreadManager::IsThreadRunning(u32 id)
{
    return threads.IsRunning(id);
}

u32 QvThreadManager::GetNativeThreadId(u32 /*id*/) const
{
    return 0;
}

void QvThreadManager::Sleep(u32 ms)
{
    QvClock::SleepMs(ms);
}

bool QvThreadManager::IsStopRequested()
{
    return QvThreadTable::IsStopRequested();
}

bool QvThreadManager::WaitForStopRequest(u32 ms)
{
    return QvThreadTable::WaitForStopRequest(ms);
}
