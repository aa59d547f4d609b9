/*
 * Wraps one thread of the QvThreadManager singleton, holding just its id, where 0 means no thread.
 * Start obtains the id; TimedTerminate requests a stop, waits, and gives the thread up on a
 * timeout.
 */
#include "QvThread.h"

#include "QvClock.h"

QvThread::QvThread(EntryFunction entryFunction, void* entryContext) : entry(entryFunction), context(entryContext) {}

QvThread::~QvThread()
{
    // Named with its class because overrides no longer apply during destruction.
    static_cast<void>(QvThread::TimedTerminate(QvClock::GiveUpMs(kTerminateMs)));
}

bool QvThread::IsRunning()
{
    return id != 0 && QvThreadManager::GetInstance()->IsThreadRunning(id);
}

QvResult QvThread::Start()
{
    u32 started = 0;
    const QvResult result = QvThreadManager::GetInstance()->StartThread(entry, context, &started);
    if (QvSucceeded(result))
        id = started;
    return result;
}

QvResult QvThread::TerminateObject()
{
    return TimedTerminate(QvClock::GiveUpMs(kTerminateMs));
}

QvResult QvThread::TimedTerminate(u32 ms)
{
    if (id == 0)
        return kQvOK;
    QvThreadManager* manager = QvThreadManager::GetInstance();
    static_cast<void>(manager->RequestStop(id));
    const QvResult result = manager->WaitForThreadExit(id, ms);
    if (result == kQvErrWaitTimeout)
        manager->KillThread(id);
    // Cleared whatever the outcome, so a second call returns kQvOK at once.
    id = 0;
    return result;
}

u32 QvThread::GetId()
{
    return id;
}

u32 QvThread::GetNativeThreadId()
{
    return QvThreadManager::GetInstance()->GetNativeThreadId(id);
}
