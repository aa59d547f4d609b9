// QvInterlockedInt: a signed count that any thread may change; increment and
// decrement answer the new value.
#pragma once

#include "QvTypes.h"

#include <atomic>

class QvInterlockedInt {
public:
    explicit QvInterlockedInt(i32 start = 0) : value(start) {}
    QvInterlockedInt(const QvInterlockedInt&) = delete;
    QvInterlockedInt& operator=(const QvInterlockedInt&) = delete;

    i32 operator++() { return value.fetch_add(1) + 1; }
    i32 operator--() { return value.fetch_sub(1) - 1; }
    i32 Get() const { return value.load(); }

private:
    std::atomic<i32> value;
};
