// The simulated world's MIDI server thread: one QvRunLoop on a thread of its
// own, with work posted at once or after a delay in clock milliseconds (a
// timerfd on the monotonic clock, so the scaled clock of tests applies).
// Work posted from any thread runs there in order; work due at the same time
// runs in the order it was posted. Owned by the world; Stop, and the
// destructor, stop the loop, drop work not yet run and join the thread.
#pragma once

#include "QvRunLoop.h"
#include "QvTypes.h"

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <utility>

class SimServerThread {
public:
    SimServerThread();
    ~SimServerThread();  // Stop
    SimServerThread(const SimServerThread&) = delete;
    SimServerThread& operator=(const SimServerThread&) = delete;

    // Ends the loop and joins the thread, from another thread; idempotent.
    void Stop();

    // False once the loop has ended; never runs work inline.
    bool Post(std::function<void()> work);
    bool PostAfter(u32 delayMs, std::function<void()> work);
    bool IsServerThread() const { return std::this_thread::get_id() == threadId; }
    // The loop itself, for watching descriptors on the server thread.
    const std::shared_ptr<QvRunLoop>& Loop() const { return loop; }

private:
    using Due = std::pair<std::chrono::steady_clock::time_point, u64>;

    void Schedule(Due due, std::function<void()> work);
    void RunDueWork();
    void ArmTimer();

    std::shared_ptr<QvRunLoop> loop;
    std::thread::id threadId;
    int timerFd = -1;
    // Only the loop's thread touches these.
    std::map<Due, std::function<void()>> timed;
    u64 nextSequence = 0;
    std::thread thread;
};
