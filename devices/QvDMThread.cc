/*
 * Ties one entry function to the numeric id under which QvDMThreadManager runs it, and passes that
 * id on to the manager. An id of 0 means not started; TimedTerminate sets it back to 0 whatever
 * the wait answered.
 */
#include "QvDMThread.h"

#include "QvClock.h"

QvDMThread::QvDMThread(QvDMThreadProc entryFunction, void* entryContext) : entry(entryFunction), context(entryContext)
{
}

QvDMThread::~QvDMThread()
{
    static_cast<void>(TerminateObject());
}

bool QvDMThread::IsRunning()
{
    return id != 0 && QvDMThreadManager::GetInstance()->IsThreadRunning(id);
}

QvResult QvDMThread::Start()
{
    return QvDMThreadManager::GetInstance()->StartThread(entry, context, &id);
}

QvResult QvDMThread::TerminateObject()
{
    return TimedTerminate(QvClock::GiveUpMs(kTerminateWaitMs));
}

QvResult QvDMThread::TimedTerminate(u32 ms)
{
    if (id == 0)
        return kQvOK;
    QvDMThreadManager* manager = QvDMThreadManager::GetInstance();
    const QvResult result = manager->WaitForThreadExit(id, ms);
    // After a time-out the manager still knows the thread, so it is given up here; a completed
    // wait has already made the manager forget it.
    if (result == kQvDMErrWaitTimedOut)
        static_cast<void>(manager->KillThread(id));
    id = 0;
    return result;
}

u32 QvDMThread::GetId()
{
    return id;
}

bool QvDMThread::ChangePriority(_QvDMTHREAD_PRIORITY priority)
{
    if (!IsRunning())
        return false;
    static_cast<void>(QvDMThreadManager::GetInstance()->ChangePriority(id, priority));
    return true;
}

u32 QvDMThread::GetNativeThreadId()
{
    return QvDMThreadManager::GetInstance()->GetNativeThreadId(id);
}
