// QvStringEx when array allocation fails, and the exact block sizes it asks
// for. This program replaces the global array allocator, so it is not built
// where a sanitizer provides its own.
#include "QvStringEx.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// 0: the next array allocation fails; -1: none does.
int gFailAfter = -1;
// The sizes of array allocations since the last Record().
constexpr int kMaxSizes = 64;
size_t gSizes[kMaxSizes];
int gSizeCount = 0;
bool gRecording = false;

}  // namespace

// Replaces the array form for the whole program, so the array allocations inside QvStringEx come
// through here and can be failed or measured.
void* operator new[](size_t size)
{
    if (gFailAfter == 0) {
        // Disarms before throwing, so one arming fails one allocation and the retry or clean-up
        // that follows gets memory again.
        gFailAfter = -1;
        throw std::bad_alloc();
    }
    // Sizes go into a fixed array so that recording allocates nothing itself; requests past the
    // 64th are still served but not noted.
    if (gRecording && gSizeCount < kMaxSizes)
        gSizes[gSizeCount++] = size;
    // malloc(0) may return null, which would look like a failure here, so a zero size asks for one
    // byte.
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

// Blocks come from malloc above, so both delete[] forms have to hand them to free; the compiler
// may pick either one.
void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block, size_t) noexcept
{
    std::free(block);
}

namespace {

// Fails the next array allocation while in scope.
class FailingAllocation {
public:
    FailingAllocation() { gFailAfter = 0; }
    // Disarms even when nothing was allocated in the scope, so an unused failure cannot hit later
    // code.
    ~FailingAllocation() { gFailAfter = -1; }
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;
};

// Records the array allocations made while in scope.
class Recording {
public:
    Recording()
    {
        // The list is shared by all recordings, so a new one discards the sizes of the one before,
        // and two must not overlap.
        gSizeCount = 0;
        gRecording = true;
    }
    ~Recording() { gRecording = false; }
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    bool Asked(size_t size) const
    {
        for (int i = 0; i < gSizeCount; ++i)
            if (gSizes[i] == size)
                return true;
        return false;
    }
    size_t Largest() const
    {
        size_t largest = 0;
        for (int i = 0; i < gSizeCount; ++i)
            largest = gSizes[i] > largest ? gSizes[i] : largest;
        return largest;
    }
};

// Copies into a std::string so that EXPECT_EQ compares the characters and not the pointers.
std::string Text(const QvStringEx& s)
{
    return static_cast<const char*>(s);
}

void ExpectUnchanged(const QvStringEx& s, const char* text, u32 chars)
{
    EXPECT_EQ(Text(s), text);
    EXPECT_EQ(s.LengthBytes(), static_cast<u32>(std::strlen(text)));
    EXPECT_EQ(s.LengthChars(), chars);
}

// Empty and without buffer (GetBuffer(0) gives null only then), and usable.
void ExpectEmptyWithoutBuffer(QvStringEx& s)
{
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.LengthBytes(), 0u);
    EXPECT_EQ(s.LengthChars(), 0u);
    EXPECT_EQ(s.GetBuffer(0), nullptr);
    s = "again";
    EXPECT_EQ(Text(s), "again");
}

// 31 bytes: the text fills its 32-byte block, so any append has to grow it.
const char kOld[] = "old \u00e9t\u00e9 " "xxxxxxxxxxxxxxxxxxxxx";
const u32 kOldChars = 29;
// Built before any test runs, so that making the operands does not use up the armed failure.
const std::string kLong(3000, 'L');
const QvStringEx kLongString(kLong.c_str());
const QvStringEx kOther("other text");

}  // namespace

TEST(StringAlloc, GrowingKeepsTheOldText)
{
    ASSERT_EQ(std::strlen(kOld), 31u);
    struct Case {
        const char* name;
        void (*grow)(QvStringEx&);
    };
    const Case cases[] = {
        {"append text", [](QvStringEx& s) { s += kLong.c_str(); }},
        {"append string", [](QvStringEx& s) { s += kLongString; }},
        {"append wide", [](QvStringEx& s) { s += L"\u20ac\u20ac"; }},
        {"append itself", [](QvStringEx& s) { s += s; }},
        {"append own text", [](QvStringEx& s) { s += static_cast<const char*>(s) + 4; }},
        {"append character", [](QvStringEx& s) { s += L'\u20ac'; }},
        {"append byte", [](QvStringEx& s) { s += 'y'; }},
        {"GetBuffer", [](QvStringEx& s) { static_cast<void>(s.GetBuffer(5000)); }},
        {"ExpandBuffer", [](QvStringEx& s) { static_cast<void>(s.ExpandBuffer(5000)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvStringEx s(kOld);
        const char* block = s;
        {
            FailingAllocation failing;
            EXPECT_THROW(c.grow(s), std::bad_alloc);
        }
        // The same address shows that the failed call left the original block in place.
        EXPECT_EQ(static_cast<const char*>(s), block);
        ExpectUnchanged(s, kOld, kOldChars);
        // And it still grows once memory is back.
        c.grow(s);
        // The old block is still held while the new one is requested, so the addresses must
        // differ.
        EXPECT_NE(static_cast<const char*>(s), block);
    }
}

TEST(StringAlloc, AssignmentLeavesEmptyWithoutBuffer)
{
    struct Case {
        const char* name;
        void (*assign)(QvStringEx&);
    };
    // Every case has to request a fresh block, even L'x', which would fit in the 32 bytes already
    // there; otherwise the armed failure would not throw.
    const Case cases[] = {
        {"text", [](QvStringEx& s) { s = "new text"; }},
        {"long text", [](QvStringEx& s) { s = kLong.c_str(); }},
        {"wide text", [](QvStringEx& s) { s = L"new \u00e9"; }},
        {"string", [](QvStringEx& s) { s = kOther; }},
        {"character", [](QvStringEx& s) { s = L'x'; }},
        {"Create", [](QvStringEx& s) { static_cast<void>(s.Create(100)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvStringEx s(kOld);
        {
            // The scope ends before the checks below, which assign "again" and need working
            // memory.
            FailingAllocation failing;
            EXPECT_THROW(c.assign(s), std::bad_alloc);
        }
        ExpectEmptyWithoutBuffer(s);
    }
}

TEST(StringAlloc, FailedCopyConstructionThrows)
{
    // Built before the failure is armed, so the copy is what meets it.
    const QvStringEx source(kOld);
    FailingAllocation failing;
    EXPECT_THROW(QvStringEx copy(source), std::bad_alloc);
}

TEST(StringAlloc, BlockSizes)
{
    const std::string thirty(30, 'a');
    {
        Recording recording;
        QvStringEx s(thirty.c_str());
        EXPECT_TRUE(recording.Asked(32));
        EXPECT_EQ(recording.Largest(), 32u);
    }
    {
        QvStringEx s(thirty.c_str());
        Recording recording;
        // 30 bytes, the 'b' and the terminator make 32, yet the append is expected to move to 64
        // and not to stay in the 32-byte block.
        s += 'b';
        EXPECT_TRUE(recording.Asked(64));
        EXPECT_EQ(recording.Largest(), 64u);
    }
    struct Case {
        u32 need;
        size_t block;
    };
    // Growth leaves spare room: 2000 gets 1024 more, giving 3024, and 10239 gives 11263, while
    // 10240 is doubled to 20480.
    const Case growth[] = {{33, 64}, {256, 1024}, {1024, 2048}, {2000, 3024}, {10239, 11263}, {10240, 20480}};
    for (const Case& c : growth) {
        SCOPED_TRACE(c.need);
        // Built before the recording starts, so its own first block is not counted.
        QvStringEx s("seed");
        Recording recording;
        ASSERT_TRUE(s.ExpandBuffer(c.need - 1));
        EXPECT_TRUE(recording.Asked(c.block));
        EXPECT_EQ(recording.Largest(), c.block);
    }
    // Here need is the argument itself and the block has one byte more to hold: 31 fits in 32, 32
    // moves up to 64, and 1024 gets exactly 1025, without the spare room that growth adds.
    const Case allocation[] = {{0, 32}, {31, 32}, {32, 64}, {255, 256}, {256, 1024}, {1023, 1024}, {1024, 1025}};
    for (const Case& c : allocation) {
        SCOPED_TRACE(testing::Message() << "AllocBuffer(" << c.need << ")");
        QvStringEx s;
        Recording recording;
        ASSERT_TRUE(s.AllocBuffer(c.need));
        EXPECT_TRUE(recording.Asked(c.block));
        EXPECT_EQ(recording.Largest(), c.block);
    }
}
