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
    count.fetch_add(1);
    if (!queue.PostMsg(kRetireMessage, thread, nullptr)) {
        count.fetch_sub(1);
        return false;
    }
    return true;
}

void QvThreadDisposer::HandleMsg(void* context, u32 message, void* param1, void*)
{
    if (context == nullptr || message != kRetireMessage || param1 == nullptr)
        return;
    auto* disposer = static_cast<QvThreadDisposer*>(context);
    // Deleting the thread object waits for the thread, within its own bound.
    delete static_cast<QvThread*>(param1);
    i32 current = disposer->count.load();
    while (current > 0 && !disposer->count.compare_exchange_weak(current, current - 1)) {
    }
}
