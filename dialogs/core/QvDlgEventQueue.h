// QvDlgEventQueue: the event queue of one QvDialog, a ring of 1024 QvDLGEVENT
// records (so at most 1023 wait) under the ring's lock. Any thread posts; the
// dialog takes the events on the UI thread. Close, at the dialog's end, drops
// what waits and refuses every later post under the same lock, so a worker
// racing the end either got its event in before the close or is told no. The
// dialog owns it until its destructor.
#pragma once

#include "QvDlgEvent.h"
#include "QvQueue.h"

class QvDlgEventQueue : private QvQueue<QvDLGEVENT> {
public:
    static constexpr u32 kSlots = 1024;

    QvDlgEventQueue() : QvQueue<QvDLGEVENT>(kSlots) {}

    // Copies the event in; false when the queue is full or closed.
    [[nodiscard]] bool Post(const QvDLGEVENT& event) override;
    // Empties the queue and refuses later posts. Closing twice is harmless.
    void Close();

    using QvQueue<QvDLGEVENT>::GetNextEvent;
    using QvQueue<QvDLGEVENT>::TakeBackNewest;
    using QvQueue<QvDLGEVENT>::GetNumEvents;

private:
    bool closed = false;  // under the ring's lock
};
