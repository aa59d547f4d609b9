// QvTMSQ: the threaded queue of thread messages (an id and two pointers it
// never looks through), 1024 slots, that hands each message to one callback
// on its thread. Owned by a QvThreadMsgQueue. Messages still waiting when it
// is deleted go, on the deleting thread, to the drop callback when one is set.
#pragma once

#include "QvThreadedQueue.h"

struct QvTMSQSTRUCT {
    u32 message = 0;
    void* param1 = nullptr;
    void* param2 = nullptr;

    bool operator==(const QvTMSQSTRUCT&) const = default;
};

// (context, message id, first parameter, second parameter).
using QvTMSQCallback = void (*)(void* context, u32 message, void* param1, void* param2);

class QvTMSQ : public QvThreadedQueue<QvTMSQSTRUCT> {
public:
    static constexpr u32 kCapacity = 1024;

    // Refuses posts when full; not started.
    QvTMSQ(QvTMSQCallback callback, void* context, u32 quitMessage, QvTMSQCallback dropCallback);
    // Stops its thread first (without limit), then hands every message still
    // waiting, in ring order, to the drop callback.
    ~QvTMSQ() override;

protected:
    // Calls the callback; after the quit message the thread ends.
    void OnMessage(QvTMSQSTRUCT& message) override;

private:
    QvTMSQCallback callback;
    void* context;
    u32 quitMessage;
    QvTMSQCallback dropCallback;
};
