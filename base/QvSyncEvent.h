// An event that one thread fires and others wait for with a time-out, in one
// of two modes: manual-reset (stays set until Reset, a Fire releases every
// waiter) or auto-reset (a Fire releases one waiter, whose Wait clears it).
// Owned by the object that signals through it; any thread may call it.
#pragma once

#include "QvTypes.h"

#include <memory>

class QvSyncEvent {
public:
    QvSyncEvent();
    ~QvSyncEvent();
    QvSyncEvent(const QvSyncEvent&) = delete;
    QvSyncEvent& operator=(const QvSyncEvent&) = delete;

    // Makes the event usable; until then every operation answers false and
    // does nothing. The name is ignored. False when already initialised.
    [[nodiscard]] bool Init(bool initiallySignalled, const char* name, bool autoReset);
    // The common case: a manual-reset event that starts cleared.
    [[nodiscard]] bool InitManualReset() { return Init(false, nullptr, false); }

    // Sets the event: a manual-reset event wakes every waiter, an auto-reset
    // event one of them.
    [[nodiscard]] bool Fire();
    // Clears the event; wakes nobody.
    [[nodiscard]] bool Reset();
    // True when the event was set or became set within ms clock milliseconds
    // (QvClock::kForever: no limit); a successful Wait clears an auto-reset
    // event. False on time-out.
    [[nodiscard]] bool Wait(u32 ms);

private:
    struct Record;
    std::unique_ptr<Record> record;
};
