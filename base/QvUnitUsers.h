// The user count of a library unit: each Init adds a user, each Terminate
// takes one away and never goes below none. Any thread may call it.
#pragma once

#include "QvTypes.h"

#include <atomic>

class QvUnitUsers {
public:
    // One user more; true when it is the first.
    bool Add() { return count.fetch_add(1) == 0; }

    // One user fewer; true when it took the last one away.
    bool Remove()
    {
        u32 users = count.load();
        while (users != 0 && !count.compare_exchange_weak(users, users - 1)) {
        }
        return users == 1;
    }

    u32 Get() const { return count.load(); }

private:
    std::atomic<u32> count{0};
};
