// QvEventQueue: the event queue of one dialog, a ring of 1024 QvEVENT records
// (so at most 1023 wait) under the ring's own lock. Any thread posts; the
// dialog drains it on the user-interface thread. An event equal to another has
// the same id, so a unique post finds a waiting event of that id.
#pragma once

#include "QvEvent.h"
#include "QvQueue.h"

class QvEventQueue : public QvQueue<QvEVENT> {
public:
    static constexpr u32 kSlots = 1024;

    QvEventQueue() : QvQueue<QvEVENT>(kSlots) {}
};
