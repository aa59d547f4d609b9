// For the simulated world's tests: waits, with a bound, until the world's
// server thread has run everything due within ms clock milliseconds from now,
// so a test can check that something did not happen. Test thread only.
#pragma once

#include "SimWorld.h"

#include "QvWaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

inline testing::AssertionResult SimServerPassed(SimWorld& world, u32 ms)
{
    auto passed = std::make_shared<std::atomic<bool>>(false);
    if (!world.Server().PostAfter(ms, [passed] { *passed = true; }))
        return testing::AssertionFailure() << "the server thread has ended";
    if (!QvWaitUntil([&] { return passed->load(); }))
        return testing::AssertionFailure() << "the server thread did not get there";
    return testing::AssertionSuccess();
}
