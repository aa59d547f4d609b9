// The simulated kernel driver's record of every user-client call it answered
// for one device: which sub-service, which kind of call and selector, how many
// scalars and how large the blocks the caller passed and offered, and the
// result. Owned by the device's SimKernelDriver; written on the callers'
// threads, read by tests on any thread. Keeps the latest kMaxCalls calls.
#pragma once

#include "QvTypes.h"

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

enum class SimDriverCallKind {
    kMethod,  // a scalar, struct or method call
    kAsync,   // an asynchronous call
    kTrap,    // selector: the trap index; scalarsIn: its argument count
    kMap,     // selector: the memory type
    kUnmap,   // selector: the memory type
};

struct SimDriverCall {
    u32 service = 0;  // the sub-service number (0 sharedzr ... 11 kqvdrvmsg)
    SimDriverCallKind kind = SimDriverCallKind::kMethod;
    u32 selector = 0;
    u32 scalarsIn = 0;
    u32 scalarsOut = 0;     // the room the caller offered
    size_t structIn = 0;
    size_t structOut = 0;   // the room the caller offered
    i32 result = 0;
};

class SimDriverCallLog {
public:
    static constexpr size_t kMaxCalls = 4096;

    void Add(const SimDriverCall& call);
    std::vector<SimDriverCall> Calls() const;
    // The calls of one sub-service, in order.
    std::vector<SimDriverCall> Calls(u32 service) const;
    void Clear();

private:
    mutable std::mutex mutex;
    std::deque<SimDriverCall> calls;
};
