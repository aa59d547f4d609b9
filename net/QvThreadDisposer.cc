#include "QvThreadDisposer.h"

#include "QvClock.h"
#include "QvThread.h"
#include "QvTrace.h"

QvThreadDisposer::QvThreadDisposer()
{
    constructedOk = queue.AttachMessageMap(HandleMsg, this, HandleMsg) && queue.Start();
}

QvThreadDisposer::~QvThreadDisposer()
{
    if (!queue.Stop(QvClock::GiveUpMs(kStopMs)))
        _Trace("Thread disposer: its thread did not stop in time\n", 2);
    constructedOk = false;
}

bool QvThreadDisposer::Retire(QvThread* thread)
{
    if (!constructedOk || thread == nullptr)
        return false;
    return queue.PostMsg(kRetireMessage, thread, nullptr);
}

void QvThreadDisposer::HandleMsg(void* context, u32 message, void* param1, void*)
{
    if (context == nullptr || message != kRetireMessage || param1 == nullptr)
        return;
    // Deleting the thread object waits for the thread, within its own bound.
    delete static_cast<QvThread*>(param1);
}
