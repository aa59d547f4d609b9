// The start handshake of the device library's I/O threads, in one place. Open
// starts a thread, runs the owner's set-up there against the thread's run
// loop, and returns once the thread confirms, with the set-up's failure, or
// after 60000 clock milliseconds (a give-up bound, QvClock::GiveUpMs); Stop
// ends the loop and the thread. The device manager, the driver message pipe,
// the meter service and the direct MIDI objects each embed one and call Open
// and Stop from their own thread, one call at a time. The set-up, and every
// callback the loop dispatches, run on the new thread.
#pragma once

#include "QvDMThread.h"
#include "QvRunLoop.h"
#include "QvTypes.h"

#include <functional>
#include <memory>

class QvDMRunLoopThread {
public:
    static constexpr u32 kStartTimeoutMs = 60000;

    // Attaches the owner's sources and watches to the new thread's loop;
    // answers 0, or a failure code that Open then returns. It must not wait
    // for the owner's thread, which is waiting for it.
    using SetUp = std::function<QvResult(QvRunLoop& loop)>;

    QvDMRunLoopThread() = default;
    // Stop.
    ~QvDMRunLoopThread();
    QvDMRunLoopThread(const QvDMRunLoopThread&) = delete;
    QvDMRunLoopThread& operator=(const QvDMRunLoopThread&) = delete;

    // Stops what an earlier Open started, then starts the thread. 0 once the
    // set-up succeeded and the loop is about to run. The set-up's failure code
    // at once, after the thread has ended. kQvErrThread at once when no thread
    // could be made, or after 60000 clock milliseconds without confirmation,
    // when the thread has been stopped as by Stop.
    [[nodiscard]] QvResult Open(SetUp setUp);

    // Stops the loop (also one that has not begun to run yet) and deletes the
    // thread object, which waits up to 5000 clock milliseconds for the thread
    // and then abandons it. Nothing happens when nothing was opened.
    void Stop();

    bool IsStarted() const { return started; }
    // The thread's loop while opened, else null.
    std::shared_ptr<QvRunLoop> GetRunLoop() const;

private:
    struct Handshake;

    [[nodiscard]] static QvResult ThreadEntry(void* context);

    // Shared with the thread, which may outlive this object when abandoned.
    std::shared_ptr<Handshake> handshake;
    std::unique_ptr<QvDMThread> thread;
    bool started = false;
};
