/*
 * Guards a QvTMSQ that exists only after AttachMessageMap; before that, Start and PostMsg fail and
 * Stop succeeds. Posted messages go through the queue to the attached callback on its thread.
 */
#include "QvThreadMsgQueue.h"

#include "QvSafeSprintf.h"
#include "QvTrace.h"

namespace {

void TraceDropped(const char* format, u32 message)
{
    char line[80];
    Qv_SAFE_SPRINTF(line, sizeof line, format, message);
    _Trace(line, 2);
}

}  // namespace

QvThreadMsgQueue::QvThreadMsgQueue() = default;

QvThreadMsgQueue::~QvThreadMsgQueue() = default;

bool QvThreadMsgQueue::AttachMessageMap(QvTMSQCallback callback, void* context, QvTMSQCallback dropCallback)
{
    // Emptied first, so the old thread has ended and its leftovers are dropped before the new
    // queue is built; assignment alone would build the new one first.
    queue.reset();
    queue = std::make_unique<QvTMSQ>(callback, context, kQuitMessage, dropCallback);
    return true;
}

bool QvThreadMsgQueue::Start()
{
    return queue != nullptr && QvSucceeded(queue->Start());
}

bool QvThreadMsgQueue::Stop(u32 ms)
{
    if (queue == nullptr)
        return true;
    // Also collects a thread that ended by itself (quit message).
    const bool wasRunning = queue->IsRunning();
    const QvResult stopped = queue->Stop(ms);
    // If the thread had already ended, the result of Stop does not matter and the answer is true.
    return !wasRunning || QvSucceeded(stopped);
}

bool QvThreadMsgQueue::IsRunning()
{
    return queue != nullptr && queue->IsRunning();
}

bool QvThreadMsgQueue::PostMsg(u32 message, void* param1, void* param2)
{
    if (!IsRunning()) {
        TraceDropped("QvThreadMsgQueue: no running thread, message %u dropped\n", message);
        return false;
    }
    if (!queue->Post(QvTMSQSTRUCT{message, param1, param2})) {
        TraceDropped("QvThreadMsgQueue: queue full, message %u dropped\n", message);
        return false;
    }
    return true;
}
