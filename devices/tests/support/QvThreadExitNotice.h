// Lets a test know when a thread it cannot join has ended: the thread calls
// NotifyAtThreadExit, and the event fires from the thread's exit processing,
// after its start routine has returned. Called on the thread to watch.
#pragma once

#include "QvDMSyncEvent.h"

#include <memory>
#include <utility>

// A manual-reset event, not fired, for NotifyAtThreadExit.
inline std::shared_ptr<QvDMSyncEvent> MakeThreadExitEvent()
{
    auto exited = std::make_shared<QvDMSyncEvent>();
    static_cast<void>(exited->InitManualReset());
    return exited;
}

inline void NotifyAtThreadExit(std::shared_ptr<QvDMSyncEvent> exited)
{
    struct Notice {
        std::shared_ptr<QvDMSyncEvent> event;
        ~Notice()
        {
            if (event != nullptr)
                static_cast<void>(event->Fire());
        }
    };
    thread_local Notice notice;
    notice.event = std::move(exited);
}
