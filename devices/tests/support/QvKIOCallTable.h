// One table of a user client's numbered calls, run against the simulated
// kernel driver: each row is one operation with what the host must record
// (selector, scalar count, block sizes) and where its outputs land. The
// runner makes each call on an opened client, with the host failing that
// selector ("call-fails") and on a client that is connected but not opened,
// and checks the class's result convention, the state check and the outputs
// after a failed call. On the test's main thread.
#pragma once

#include "QvDeviceCodes.h"
#include "QvKIOTestWorld.h"
#include "QvTypes.h"
#include "SimFaultSwitches.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Where a row's outputs land.
enum class QvKIOOutput {
    kNone,
    kOnSuccess,  // a failed call leaves them as they were
    kAlways,     // written after a failed call too
};

// What one call answered, and whether it changed the outputs (each row
// starts them from a value the host never answers).
struct QvKIOOutcome {
    QvResult result = kQvOK;
    bool written = false;
};

// The result of a boolean call, as a result code for the table.
constexpr QvResult kQvKIOFalse = kQvErrFailure;
inline QvResult QvKIOBool(bool answer)
{
    return answer ? kQvOK : kQvKIOFalse;
}

template <class Client>
struct QvKIOCallRow {
    const char* name;
    u32 selector;
    u32 scalarsIn;
    u32 scalarsOut;
    size_t structIn;
    size_t structOut;
    // kQvKIOFalse for a boolean call, else the class default of a failure.
    QvResult failure;
    // No call unless connected and opened.
    bool stateChecked;
    QvKIOOutput output;
    std::function<QvKIOOutcome(Client&)> run;
};

template <class Client>
void QvKIORunCallTable(QvKIOTestWorld& world, u32 service, Client& client,
                       const std::vector<QvKIOCallRow<Client>>& rows)
{
    for (const QvKIOCallRow<Client>& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(client.IsOpened());

        world.ClearCalls();
        QvKIOOutcome outcome = row.run(client);
        EXPECT_EQ(outcome.result, kQvOK);
        EXPECT_EQ(outcome.written, row.output != QvKIOOutput::kNone);
        const std::vector<SimDriverCall> calls = world.CallsOf(service, row.selector);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].scalarsIn, row.scalarsIn);
        EXPECT_EQ(calls[0].scalarsOut, row.scalarsOut);
        EXPECT_EQ(calls[0].structIn, row.structIn);
        EXPECT_EQ(calls[0].structOut, row.structOut);

        // The host fails the selector: the class's failure, outputs kept
        // unless the class stores them anyway.
        ASSERT_TRUE(world.SetFault(kSimFaultCallFails, SimDriverCallFault(service, row.selector)));
        outcome = row.run(client);
        ASSERT_TRUE(world.ClearFault(kSimFaultCallFails));
        EXPECT_EQ(outcome.result, row.failure) << "with the selector failing";
        EXPECT_EQ(outcome.written, row.output == QvKIOOutput::kAlways) << "with the selector failing";

        // Connected, not opened: a state-checked call makes no call; any
        // other reaches the host, which answers "not open".
        static_cast<void>(client.close());
        world.ClearCalls();
        outcome = row.run(client);
        if (row.stateChecked) {
            EXPECT_EQ(outcome.result, row.failure) << "not opened";
            EXPECT_TRUE(world.CallsOf(service, row.selector).empty()) << "not opened";
            EXPECT_FALSE(outcome.written) << "not opened";
        } else {
            EXPECT_EQ(outcome.result, row.failure == kQvKIOFalse ? kQvKIOFalse : kQvDevErrNotOpen) << "not opened";
            EXPECT_EQ(world.CallsOf(service, row.selector).size(), 1u) << "not opened";
            EXPECT_EQ(outcome.written, row.output == QvKIOOutput::kAlways) << "not opened";
        }
        ASSERT_TRUE(client.open());
    }
}
