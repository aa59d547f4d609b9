/*
 * Passes each queued message to a callback and, on destruction, the leftovers to a second one.
 */
#include "QvTMSQ.h"

QvTMSQ::QvTMSQ(QvTMSQCallback messageCallback, void* callbackContext, u32 quit, QvTMSQCallback drop)
    : QvThreadedQueue<QvTMSQSTRUCT>(kCapacity, false),
      callback(messageCallback),
      context(callbackContext),
      quitMessage(quit),
      dropCallback(drop)
{
}

QvTMSQ::~QvTMSQ()
{
    // The thread must have ended before the loop below takes over as the queue's reader.
    static_cast<void>(Stop(QvClock::kForever));
    if (dropCallback == nullptr)
        return;
    QvTMSQSTRUCT message;
    while (GetNextEvent(message))
        dropCallback(context, message.message, message.param1, message.param2);
}

void QvTMSQ::OnMessage(QvTMSQSTRUCT& message)
{
    if (callback != nullptr)
        callback(context, message.message, message.param1, message.param2);
    // Tested after the callback, so the callback sees the quit message too.
    if (message.message == quitMessage)
        SetStopRequested();
}
