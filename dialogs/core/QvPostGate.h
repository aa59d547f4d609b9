// QvPostGate: lets any number of posts run at once while the dialog's end
// waits for those under way and holds later ones back. Posts pass it shared;
// the end takes it alone, ahead of posts that arrive while it waits, so a
// steady stream of posts cannot keep the end waiting. Not recursive: a
// thread that holds it must not take it again.
//
// One atomic word: the number of posts under way and a flag the end sets.
// A post passes with one atomic add and leaves with one atomic subtract; it
// blocks only while an end holds or wants the gate. The end waits for the
// last post out on a counter of the process's own, not on the gate: once
// that post has counted itself out, the end may go on and destroy the gate
// before the post's wake, which therefore must not touch it.
#pragma once

#include "QvTypes.h"

#include <atomic>

class QvPostGate {
public:
    QvPostGate() = default;
    QvPostGate(const QvPostGate&) = delete;
    QvPostGate& operator=(const QvPostGate&) = delete;

    // A post's pass, for its scope.
    class Shared {
    public:
        explicit Shared(QvPostGate& gate) : gate(gate)
        {
            // The end's flag clear: passed. Set: the post steps back and
            // waits for the end (EnterAfterEnd).
            if ((gate.state.fetch_add(1, std::memory_order_acquire) & kEnding) != 0)
                gate.EnterAfterEnd();
        }
        ~Shared() { gate.Leave(); }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        QvPostGate& gate;
    };

    // The end's hold, for its scope: no post is under way.
    class Alone {
    public:
        explicit Alone(QvPostGate& gate);
        ~Alone();
        Alone(const Alone&) = delete;
        Alone& operator=(const Alone&) = delete;

    private:
        QvPostGate& gate;
    };

private:
    // Set while an end holds the gate or waits for the posts under way; the
    // other bits count the posts that passed and have not left.
    static constexpr u32 kEnding = 0x8000'0000u;

    // A post that counted itself in while the end's flag was set: counts
    // itself out again, waits until the end lets the gate go, then passes.
    void EnterAfterEnd();
    // A post leaves; the last one out wakes an end that waits for it,
    // touching nothing of the gate after its subtract.
    void Leave()
    {
        if (state.fetch_sub(1, std::memory_order_release) - 1 == kEnding) {
            lastOut.fetch_add(1, std::memory_order_release);
            lastOut.notify_all();
        }
    }

    // Counts the wakes of ends by last posts out, for every gate: it
    // outlives them all. An end may wake for another gate's post and looks
    // again.
    static inline std::atomic<u32> lastOut{0};

    std::atomic<u32> state{0};
};
