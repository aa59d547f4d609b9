#include "hid/QvByteQueue.h"

#include <gtest/gtest.h>

#include <numeric>
#include <ostream>
#include <vector>

namespace {

std::vector<u8> Counting(u32 n, u8 first)
{
    std::vector<u8> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// One step on a queue: put n counting bytes in, or take n out, and whether
// the queue accepts it.
struct QueueStep {
    bool enqueue;
    u32 n;
    bool accepted;
};

struct QueueCase {
    const char* name;
    u32 capacity;
    std::vector<QueueStep> steps;
};

void PrintTo(const QueueCase& row, std::ostream* out)
{
    *out << row.name;
}

const QueueCase kQueueCases[] = {
    {"WrapsAroundTheEnd", 8, {{true, 6, true}, {false, 6, true}, {true, 5, true}, {false, 5, true}}},
    {"WriteEndingExactlyAtTheEndRestartsAtZero",
     8,
     {{true, 8, true}, {false, 8, true}, {true, 3, true}, {false, 3, true}}},
    {"ReadEndingExactlyAtTheEndRestartsAtZero",
     8,
     {{true, 5, true}, {false, 5, true}, {true, 3, true}, {true, 4, true}, {false, 3, true}, {false, 4, true}}},
    {"FillsToTheByteThenRefuses",
     8,
     {{true, 5, true}, {true, 3, true}, {true, 1, false}, {false, 2, true}, {true, 2, true}, {false, 8, true}}},
    {"RefusesMoreThanTheCapacity", 8, {{true, 9, false}, {true, 8, true}}},
    {"RefusesToTakeMoreThanHeld", 8, {{true, 3, true}, {false, 4, false}, {false, 3, true}, {false, 1, false}}},
    {"ZeroBytesAlwaysFit", 4, {{true, 4, true}, {true, 0, true}, {false, 0, true}, {false, 4, true}}},
};

class ByteQueueTest : public testing::TestWithParam<QueueCase> {};

// Each case runs its steps against a model of the bytes held: every accepted
// take must give exactly the oldest bytes, in order, and a refused step must
// change nothing.
TEST_P(ByteQueueTest, KeepsBytesInOrder)
{
    const QueueCase& row = GetParam();
    QvByteQueue queue(row.capacity);
    std::vector<u8> model;
    u8 next = 1;
    for (const QueueStep& step : row.steps) {
        if (step.enqueue) {
            // One byte more than put, so that even 0 bytes come from a real buffer.
            const std::vector<u8> bytes = Counting(step.n + 1, next);
            ASSERT_EQ(queue.Enqueue(bytes.data(), step.n), step.accepted) << "put " << step.n;
            if (step.accepted) {
                model.insert(model.end(), bytes.begin(), bytes.begin() + step.n);
                next = u8(next + step.n);
            }
        } else {
            std::vector<u8> out(step.n + 1, 0xEE);
            ASSERT_EQ(queue.Dequeue(out.data(), step.n), step.accepted) << "take " << step.n;
            if (step.accepted) {
                EXPECT_EQ(std::vector<u8>(out.begin(), out.begin() + step.n),
                          std::vector<u8>(model.begin(), model.begin() + step.n));
                model.erase(model.begin(), model.begin() + step.n);
            }
            EXPECT_EQ(out[step.n], 0xEE) << "nothing is written past n";
        }
        ASSERT_EQ(queue.GetCount(), model.size());
        ASSERT_EQ(queue.GetFreeSpace(), row.capacity - model.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ByteQueueTest, testing::ValuesIn(kQueueCases),
                         [](const testing::TestParamInfo<QueueCase>& info) { return info.param.name; });

TEST(ByteQueueNullTest, NullPointersAreRefusedAndChangeNothing)
{
    QvByteQueue queue(8);
    const u8 two[2] = {1, 2};
    EXPECT_FALSE(queue.Enqueue(nullptr, 2));
    ASSERT_TRUE(queue.Enqueue(two, 2));
    EXPECT_FALSE(queue.Dequeue(nullptr, 2));
    EXPECT_EQ(queue.GetCount(), 2u);
    u8 out[2] = {};
    ASSERT_TRUE(queue.Dequeue(out, 2));
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
}

}  // namespace
