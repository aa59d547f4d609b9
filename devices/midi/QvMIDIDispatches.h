// The dispatches of one callback list that run with no lock held, so that a
// removal can wait until no callback it removed can still be running. Every
// call is made with the owner's mutex held; the owner's lock is the one the
// waiting removal gives up while it waits. Any thread.
#pragma once

#include "QvTypes.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class QvMIDIDispatches {
public:
    QvMIDIDispatches() { running.reserve(8); }

    // A dispatch starts on the calling thread; its ticket ends it.
    u64 Begin()
    {
        running.push_back({nextTicket, std::this_thread::get_id()});
        return nextTicket++;
    }
    void End(u64 ticket)
    {
        std::erase_if(running, [ticket](const Running& r) { return r.ticket == ticket; });
        ended.notify_all();
    }

    // Waits until every dispatch begun before this call has ended. On a
    // thread that is dispatching (a removal from inside a callback) it
    // returns at once: that dispatch cannot end while its callback waits.
    void WaitForOthers(std::unique_lock<std::mutex>& held)
    {
        const std::thread::id self = std::this_thread::get_id();
        if (std::any_of(running.begin(), running.end(), [self](const Running& r) { return r.thread == self; }))
            return;
        const u64 before = nextTicket;
        ended.wait(held, [&] {
            return std::none_of(running.begin(), running.end(), [before](const Running& r) { return r.ticket < before; });
        });
    }

private:
    struct Running {
        u64 ticket;
        std::thread::id thread;
    };
    std::vector<Running> running;
    std::condition_variable ended;
    u64 nextTicket = 0;
};
