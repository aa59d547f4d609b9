// The first lookups of a fresh process come from eight threads at once, so
// the one-time unscrambling of the table races with itself and with readers.
#include "DeviceNameTable.h"
#include "QvBoundedThread.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <memory>
#include <string>

namespace {

TEST(DeviceNamesThreaded, FirstLookupsFromEightThreadsAgree)
{
    constexpr int kThreads = 8;
    constexpr u32 kScrambledId = 0x19000C;
    std::array<const char*, kThreads> answers{};
    std::array<std::string, kThreads> texts;
    std::latch start(kThreads);
    {
        std::array<std::unique_ptr<QvBoundedThread>, kThreads> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads[i] = std::make_unique<QvBoundedThread>([&, i] {
                start.arrive_and_wait();
                answers[i] = GetMIDIDeviceName(kScrambledId);
                texts[i] = answers[i];
            });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(answers[i], answers[0]);
        EXPECT_EQ(texts[i], texts[0]);
    }
    EXPECT_STRNE(answers[0], "Unknown Quorvel Device");
    EXPECT_EQ(GetMIDIDeviceName(kScrambledId), answers[0]);
}

}  // namespace
