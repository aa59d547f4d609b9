// For the suites of the fault "realtime": the device's own bytes back from
// an output stream, every logged real-time byte taken out at its position
// after checking that it is there. Test thread.
#pragma once

#include "SimRealtimeInserter.h"

#include <gtest/gtest.h>

#include <vector>

// stream begins at output position firstPosition.
inline std::vector<u8> SimWithoutInserted(const std::vector<u8>& stream, const std::vector<SimInsertedByte>& inserted,
                                          u64 firstPosition = 0)
{
    std::vector<u8> device;
    size_t next = 0;
    for (size_t i = 0; i < stream.size(); ++i) {
        if (next < inserted.size() && inserted[next].position == firstPosition + i) {
            EXPECT_EQ(stream[i], inserted[next].byte) << "at " << i;
            ++next;
            continue;
        }
        device.push_back(stream[i]);
    }
    EXPECT_EQ(next, inserted.size()) << "logged bytes past the stream";
    return device;
}
