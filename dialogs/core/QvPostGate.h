// QvPostGate: lets any number of posts run at once while the dialog's end
// waits for those under way and holds later ones back. Posts pass it shared;
// the end takes it alone, ahead of posts that arrive while it waits, so a
// steady stream of posts cannot keep the end waiting. Not recursive: a
// thread that holds it must not take it again.
//
// The gate is kLanes atomic words, each on a cache line of its own; a thread
// always passes through the same lane, and threads take the lanes in turn, so
// posts from a few threads at once do not take a shared line from each other
// twice per post. Each word holds the number of posts under way in its lane
// and a flag the end sets. A post passes with one atomic add on its lane and
// leaves with one atomic subtract; it blocks only while an end holds or wants
// the gate. The end sets the flag in every lane and waits until every lane is
// empty. It waits for the last post out on a counter of the process's own,
// not on the gate: once that post has counted itself out, the end may go on
// and destroy the gate before the post's wake, which therefore must not
// touch it.
#pragma once

#include "QvTypes.h"

#include <atomic>

class QvPostGate {
    struct Lane;

public:
    QvPostGate() = default;
    QvPostGate(const QvPostGate&) = delete;
    QvPostGate& operator=(const QvPostGate&) = delete;

    // A post's pass, for its scope.
    class Shared {
    public:
        explicit Shared(QvPostGate& gate) : lane(gate.lanes[LaneOfThisThread()])
        {
            // The end's flag clear: passed. Set: the post steps back and
            // waits for the end (EnterAfterEnd).
            if ((lane.state.fetch_add(1, std::memory_order_acquire) & kEnding) != 0)
                EnterAfterEnd(lane);
        }
        ~Shared() { Leave(lane); }
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

    private:
        Lane& lane;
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
    // As many as a busy machine runs posting threads at once.
    static constexpr u32 kLanes = 8;
    // Set while an end holds the gate or waits for the posts under way; the
    // other bits count the posts that passed and have not left.
    static constexpr u32 kEnding = 0x8000'0000u;

    struct alignas(64) Lane {
        std::atomic<u32> state{0};
    };

    // The calling thread's lane, the same for every gate: the first thread
    // to post takes lane 0, the next lane 1, and so on round.
    static u32 LaneOfThisThread()
    {
        static std::atomic<u32> threadsSeen{0};
        thread_local const u32 lane = threadsSeen.fetch_add(1, std::memory_order_relaxed) % kLanes;
        return lane;
    }
    // A post that counted itself in while the end's flag was set: counts
    // itself out again, waits until the end lets the gate go, then passes.
    static void EnterAfterEnd(Lane& lane);
    // A post leaves; the last one out of a lane the end waits for wakes it,
    // touching nothing of the gate after its subtract.
    static void Leave(Lane& lane)
    {
        if (lane.state.fetch_sub(1, std::memory_order_release) - 1 == kEnding) {
            lastOut.fetch_add(1, std::memory_order_release);
            lastOut.notify_all();
        }
    }

    // Counts the wakes of ends by last posts out, for every gate: it
    // outlives them all. An end may wake for another gate's post and looks
    // again.
    static inline std::atomic<u32> lastOut{0};

    Lane lanes[kLanes];
};
