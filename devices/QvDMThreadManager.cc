/*
 * Turns the library's thread calls into QvThreadTable calls, with the entry and its context
 * wrapped in a lambda and the table's outcomes mapped to result codes. The id that StartThread
 * writes ties the calls together until a completed wait, a join or a give-up forgets the thread.
 */
#include "QvDMThreadManager.h"

#include "QvClock.h"
#include "QvTrace.h"

#include <cstdio>

QvDMThreadManager* QvDMThreadManager::GetInstance()
{
    // Built once, even when first calls race, and never deleted, so threads still running while
    // the process exits can go on using it.
    static QvDMThreadManager* const instance = new QvDMThreadManager;
    return instance;
}

void QvDMThreadManager::ExitInstance()
{
    QvDMThreadManager* manager = GetInstance();
    for (const u32 id : manager->threads.Ids())
        static_cast<void>(manager->KillThread(id));
}

QvResult QvDMThreadManager::StartThread(QvDMThreadProc entry, void* context, u32* id)
{
    if (entry == nullptr || id == nullptr)
        return kQvErrInvalidParameter;
    // The lambda copies just the two pointers, so what context points at must stay valid until the
    // entry returns.
    return threads.Start([entry, context] { return entry(context); }, id);
}

QvResult QvDMThreadManager::StartThread(IThreadEntry* entry, void* context, u32* id)
{
    if (entry == nullptr || id == nullptr)
        return kQvErrInvalidParameter;
    return threads.Start([entry, context] { return entry->Run(context); }, id);
}

QvResult QvDMThreadManager::WaitForThreadExit(u32 id, u32 ms)
{
    return threads.WaitForExit(id, ms);
}

QvResult QvDMThreadManager::CleanupThread(u32 id)
{
    return threads.Join(id);
}

QvResult QvDMThreadManager::KillThread(u32 id)
{
    switch (threads.GiveUp(id)) {
    case QvThreadTable::GiveUpOutcome::kUnknownId:
        return kQvDMErrNoSuchThread;
    case QvThreadTable::GiveUpOutcome::kDetached: {
        // With a ten-digit id the text is 66 characters long, so 96 bytes hold it with its end
        // mark.
        char text[96];
        std::snprintf(text, sizeof text, "QvDMThreadManager: thread %u did not end and is abandoned\n", id);
        _Trace(text, 2);
        break;
    }
    case QvThreadTable::GiveUpOutcome::kJoined:
    case QvThreadTable::GiveUpOutcome::kDetachedSelf:
    case QvThreadTable::GiveUpOutcome::kLeftToWaiter:  // not with any number of waiters
        break;
    }
    return kQvOK;
}

bool QvDMThreadManager::IsThreadRunning(u32 id)
{
    return threads.IsRunning(id);
}

u32 QvDMThreadManager::GetNativeThreadId(u32 /*id*/) const
{
    return 0;
}

_QvDMTHREAD_PRIORITY QvDMThreadManager::ChangePriority(u32 /*id*/, _QvDMTHREAD_PRIORITY priority) const
{
    return priority;
}

void QvDMThreadManager::Sleep(u32 ms) const
{
    QvClock::SleepMs(ms);
}
