/*
 * Checks QvCRC32 against zlib, against known values and across the states of its register. Random
 * bytes from fixed seeds go through the object and also straight into the two fold functions
 * underneath, the carryless one only where the processor offers it. The fold functions work on the
 * raw register, so their callers pass in all ones and invert the result, which the object does by
 * itself. The test with eight threads has to stay first, because googletest runs a suite's tests
 * in the order of definition unless told to shuffle.
 */
#include "QvCRC32.h"

#include "QvCRC32Paths.h"

#include "QvBoundedThread.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <latch>
#include <memory>
#include <random>
#include <vector>

namespace {

// Being checked by the compiler, the table must exist as a constant; one filled at run time would
// not build here.
static_assert(QvCRC32::bTableInitialized);
static_assert(QvCRC32::LookupTable[0] == 0 && QvCRC32::LookupTable[1] == 0x77073096u
              && QvCRC32::LookupTable[255] == 0x2D02EF8Du);

u32 ZlibCRC(const u8* data, size_t length)
{
    // crc32_z takes a size_t length and returns an unsigned long, which can be wider than the 32
    // bits compared here.
    return u32(crc32_z(0, data, length));
}

u32 OurCRC(const void* data, size_t length)
{
    QvCRC32 crc;
    crc.Start();
    crc.FeedData(data, length);
    return crc.GetCRC();
}

std::vector<u8> RandomBytes(size_t count, std::mt19937& random)
{
    std::vector<u8> bytes(count);
    for (u8& byte : bytes)
        byte = u8(random());
    return bytes;
}

// First in this program, so that these threads make the first objects and
// the first computation, which also picks the fold path.
TEST(QvCRC32Test, FirstObjectsMadeOnEightThreadsAtOnceAllAgree)
{
    constexpr int kThreads = 8;
    std::mt19937 random(3);
    const std::vector<u8> bytes = RandomBytes(100'000, random);
    const u32 expected = ZlibCRC(bytes.data(), bytes.size());
    std::atomic<int> agreed{0};
    // Holds each thread until all eight have arrived, so that their first uses overlap.
    std::latch start(kThreads);
    std::vector<std::unique_ptr<QvBoundedThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The threads use the locals by reference, so they have to be joined before the test
        // returns. They count matches in an atomic and leave the checking to the main thread.
        threads.push_back(std::make_unique<QvBoundedThread>([&] {
            start.arrive_and_wait();
            QvCRC32 crc;
            crc.FeedData(bytes.data(), bytes.size());
            if (crc.GetCRC() == expected)
                ++agreed;
        }));
    }
    for (auto& thread : threads)
        thread->Join();
    EXPECT_EQ(agreed.load(), kThreads);
}

TEST(QvCRC32Test, CheckValueOfTheNineDigits)
{
    EXPECT_EQ(OurCRC("123456789", 9), 0xCBF43926u);
}

TEST(QvCRC32Test, RegisterLifecycle)
{
    QvCRC32 crc;
    EXPECT_EQ(crc.GetCRC(), 0u) << "a new object";
    EXPECT_EQ(crc.GetCRC(), 0u) << "asked twice";

    crc.Start();
    EXPECT_EQ(crc.GetCRC(), 0u) << "no bytes after Start";

    crc.FeedData("123456789", 9);
    // This ends the computation and inverts the register. Asking again does not invert it twice,
    // but an explicit Stop does.
    const u32 value = crc.GetCRC();
    EXPECT_EQ(crc.GetCRC(), value) << "GetCRC twice";
    crc.Stop();
    EXPECT_EQ(crc.GetCRC(), ~value) << "a second Stop inverts the register back";

    crc.FeedData(nullptr, 0);
    EXPECT_EQ(crc.GetCRC(), 0u) << "FeedData without Start starts afresh";
    // GetCRC has ended the computation again, so this call starts a new one too.
    crc.FeedData("123456789", 9);
    EXPECT_EQ(crc.GetCRC(), 0xCBF43926u);
}

TEST(QvCRC32Test, Reflect)
{
    EXPECT_EQ(QvCRC32::Reflect(0x01, 8), 0x80u);
    EXPECT_EQ(QvCRC32::Reflect(0x0F, 8), 0xF0u);
    EXPECT_EQ(QvCRC32::Reflect(0x1FF, 8), 0xFFu) << "bits above the width are dropped";
    EXPECT_EQ(QvCRC32::Reflect(0x04C11DB7, 32), 0xEDB88320u);
    EXPECT_EQ(QvCRC32::Reflect(0b110, 3), 0b011u);
    EXPECT_EQ(QvCRC32::Reflect(0xFFFFFFFF, 0), 0u);
}

// Both paths, at every alignment and at lengths around every block size.
TEST(QvCRC32Test, PathsAgreeWithZlibAtEveryLengthAndOffset)
{
    const bool carryless = QvCRC32Paths::CarrylessAvailable();
    std::mt19937 random(1);
    // The furthest read is offset 15 plus length 300, byte 315 of 316.
    const std::vector<u8> bytes = RandomBytes(300 + 16, random);
    for (size_t offset = 0; offset < 16; ++offset) {
        for (size_t length = 0; length <= 300; ++length) {
            const u8* data = bytes.data() + offset;
            const u32 expected = ZlibCRC(data, length);
            ASSERT_EQ(~QvCRC32Paths::FoldByTable(0xFFFFFFFF, data, length), expected) << offset << "+" << length;
            if (carryless) {
                ASSERT_EQ(~QvCRC32Paths::FoldCarryless(0xFFFFFFFF, data, length), expected) << offset << "+" << length;
            }
            ASSERT_EQ(OurCRC(data, length), expected) << offset << "+" << length;
        }
    }
    // Skipping comes last so that the table path and the object are checked on any processor.
    if (!carryless)
        GTEST_SKIP() << "this processor lacks PCLMULQDQ or SSE4.1; the byte table alone was checked";
}

TEST(QvCRC32Test, LargeBufferWholeAndInRandomPiecesAgreesWithZlib)
{
    std::mt19937 random(2);
    // The 13 extra bytes leave a remainder after blocks of 16 or more.
    const std::vector<u8> bytes = RandomBytes((5u << 20) + 13, random);
    const u32 expected = ZlibCRC(bytes.data(), bytes.size());
    EXPECT_EQ(~QvCRC32Paths::FoldByTable(0xFFFFFFFF, bytes.data(), bytes.size()), expected);
    if (QvCRC32Paths::CarrylessAvailable()) {
        EXPECT_EQ(~QvCRC32Paths::FoldCarryless(0xFFFFFFFF, bytes.data(), bytes.size()), expected);
    }
    EXPECT_EQ(OurCRC(bytes.data(), bytes.size()), expected);

    for (int trial = 0; trial < 4; ++trial) {
        QvCRC32 crc;
        size_t done = 0;
        while (done < bytes.size()) {
            // Mostly short pieces, now and then a long one.
            const size_t longest = random() % 8 == 0 ? 200'000 : 300;
            // The remainder can be 0, so empty pieces occur as well and must not disturb a running
            // computation. The minimum cuts the last piece to what is left.
            const size_t piece = std::min<size_t>(random() % (longest + 1), bytes.size() - done);
            crc.FeedData(bytes.data() + done, piece);
            done += piece;
        }
        EXPECT_EQ(crc.GetCRC(), expected) << "trial " << trial;
    }
}

}  // namespace
