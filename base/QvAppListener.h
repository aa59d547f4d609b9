// The registry listener of a running program: a thread of the thread manager
// that accepts one connection at a time on the program's socket, refuses
// peers of other users, reads one frame within 1000 ms, checks it and hands
// it to the receiver on that thread. Owned by the application object, which
// starts and stops it from its main thread; the socket file goes with it.
#pragma once

#include "QvEvent.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <memory>

class QvAppListener {
public:
    // Called on the listener thread, one frame at a time.
    class IReceiver {
    public:
        virtual ~IReceiver() = default;
        virtual void OnExternalEvent(const QvEVENT& event) = 0;
        virtual void OnActivateRequest() = 0;
    };

    struct State;

    // Binds the socket at path and starts the thread; null (with a level-2
    // line) when the socket cannot be had or a live listener owns it.
    static std::unique_ptr<QvAppListener> Start(const QvStringEx& path, IReceiver* receiver);
    // Wakes the thread and waits up to 4000 ms for it; a thread still busy
    // then is left to end on its own and never calls the receiver again.
    ~QvAppListener();
    QvAppListener(const QvAppListener&) = delete;
    QvAppListener& operator=(const QvAppListener&) = delete;

    static constexpr u32 kReadMs = 1000;

private:
    QvAppListener(std::shared_ptr<State> state, u32 thread) : state(std::move(state)), thread(thread) {}

    std::shared_ptr<State> state;
    u32 thread;
};
