// QvArray: growth, front slack and which side moves, values that live in the
// array itself, sorting and sorted insertion, failures, and a record that
// holds texts and an array of its own.
#include "QvArray.h"
#include "QvStringEx.h"
#include "support/QvContainerTestTypes.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

template <typename T>
std::vector<T> Contents(const QvArray<T>& array)
{
    std::vector<T> values;
    for (u32 i = 0; i < array.GetCount(); ++i)
        values.push_back(*array.Get(i));
    return values;
}

// An array of capacity slots whose elements 0 .. count - 1 start at slot slack.
ArrayProbe<u32> MakeLaidOut(u32 capacity, u32 slack, u32 count, u32 growStep = 4)
{
    // Leaves free slots in front by filling them with 999 and deleting from the front, which moves
    // no element. With capacity 8, slack 2 and count 3 the values 0, 1, 2 end in slots 2, 3, 4.
    // The capacity must be at least slack + count, or the array grows on the way and the layout is
    // a different one.
    ArrayProbe<u32> array(growStep, capacity);
    for (u32 i = 0; i < slack; ++i)
        array.Append(999);
    for (u32 value = 0; value < count; ++value)
        array.Append(value);
    for (u32 i = 0; i < slack; ++i)
        EXPECT_TRUE(array.Delete(0));
    return array;
}

// Gives the buffer position of each element, which shows whether an operation moved it; the values
// alone cannot.
std::vector<u32> Slots(const ArrayProbe<u32>& array)
{
    std::vector<u32> slots;
    for (u32 i = 0; i < array.GetCount(); ++i)
        slots.push_back(array.SlotOf(i));
    return slots;
}

TEST(QvArrayGrowth, ZeroGrowStepAndCapacityAreTakenAsOne)
{
    // Both zeros count as one: the array begins with one slot and adds one at a time, hence 1, 2,
    // 3.
    QvArray<u32> array(0, 0);
    EXPECT_EQ(array.GetCapacity(), 1u);
    std::vector<u32> capacities;
    for (u32 value = 0; value < 3; ++value) {
        array.Append(value);
        capacities.push_back(array.GetCapacity());
    }
    EXPECT_EQ(capacities, (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(Contents(array), (std::vector<u32>{0, 1, 2}));
}

TEST(QvArrayGrowth, GrowsByTheGrowStepAndReserveOnlyGrows)
{
    QvArray<u32> array(16, 4);
    for (u32 value = 0; value < 5; ++value)
        array.Append(value);
    // The fifth element does not fit the 4 slots, so one step of 16 is added. Reserve(50) then
    // gives exactly 50 and is not rounded to a step, while BloatCreate adds a step without being
    // asked for an element: 50 + 16 = 66.
    EXPECT_EQ(array.GetCapacity(), 20u);
    array.Reserve(10);
    EXPECT_EQ(array.GetCapacity(), 20u);
    array.Reserve(50);
    EXPECT_EQ(array.GetCapacity(), 50u);
    EXPECT_TRUE(array.BloatCreate());
    EXPECT_EQ(array.GetCapacity(), 66u);
    EXPECT_EQ(Contents(array), (std::vector<u32>{0, 1, 2, 3, 4}));
}

TEST(QvArrayGet, OutsideTheElementsThrowsMinusOne)
{
    QvArray<u32> empty(4, 4);
    EXPECT_THROW(empty.Get(0), int);
    QvArray<u32> three(4, 4);
    for (u32 value : {10u, 11u, 12u})
        three.Append(value);
    const QvArray<u32>& constThree = three;
    // Index 3 is the count: its slot exists within the capacity of 4 but holds no element.
    // 0xFFFFFFFF would wrap round if it were added to a slot number before being checked.
    for (u32 index : {3u, 4u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(index);
        try {
            three.Get(index);
            ADD_FAILURE() << "no throw";
        } catch (int thrown) {
            EXPECT_EQ(thrown, -1);
        }
        EXPECT_THROW(constThree.Get(index), int);
    }
    EXPECT_EQ(Contents(three), (std::vector<u32>{10, 11, 12}));
}

TEST(QvArraySlack, DeletingTheFirstElementMovesNothing)
{
    QvArray<u32> array(4, 8);
    for (u32 value : {10u, 11u, 12u, 13u})
        array.Append(value);
    // The address is compared afterwards: the former second element must be the first one without
    // having changed its slot.
    const u32* second = array.Get(1);
    ASSERT_TRUE(array.Delete(0));
    EXPECT_EQ(array.Get(0), second);
    EXPECT_EQ(*array.Get(0), 11u);
}

TEST(QvArraySlack, AppendToAFullArrayReusesFrontSlackWithoutGrowth)
{
    ArrayProbe<u32> array(4, 4);
    for (u32 value : {'a', 'b', 'c', 'd'})
        array.Append(value);
    // Frees slot 0 while the last slot is still taken. The append then has to shift b, c and d
    // down by one and put e in slot 3, with no growth.
    ASSERT_TRUE(array.Delete(0));
    array.Append('e');
    EXPECT_EQ(array.GetCapacity(), 4u);
    EXPECT_EQ(Contents<u32>(array), (std::vector<u32>{'b', 'c', 'd', 'e'}));
    EXPECT_EQ(Slots(array), (std::vector<u32>{0, 1, 2, 3}));
}

// Which elements move, seen as the slots every element ends in. The elements
// are 0 .. count - 1 before the operation; an inserted element is 100.
struct LayoutCase {
    // Printed by SCOPED_TRACE to tell which row failed.
    const char* name;
    u32 capacity;
    u32 slack;
    u32 count;
    bool insert;  // else delete
    u32 index;
    std::vector<u32> values;
    std::vector<u32> slots;
    // Differs from capacity in one row: a full array of 5 without slack grows by MakeLaidOut's
    // default step of 4, to 9.
    u32 capacityAfter;
};

TEST(QvArraySlack, InsertAndDeleteMoveTheShorterSide)
{
    // Deleting 1 of 5 has one element before and three after, so element 0 moves from slot 0 to
    // slot 1 and the array starts there. Ties go opposite ways: a delete moves those before, an
    // insert those after. When one end has no room the other side moves even if it is longer, as
    // with the insert at 3 into the full array with slack.
    const LayoutCase cases[] = {
        {"delete 1 of 5 moves the one before", 8, 0, 5, false, 1, {0, 2, 3, 4}, {1, 2, 3, 4}, 8},
        {"delete 3 of 5 moves the one after", 8, 0, 5, false, 3, {0, 1, 2, 4}, {0, 1, 2, 3}, 8},
        {"delete 2 of 5, a tie, moves those before", 8, 0, 5, false, 2, {0, 1, 3, 4}, {1, 2, 3, 4}, 8},
        {"delete the first moves nothing", 8, 0, 5, false, 0, {1, 2, 3, 4}, {1, 2, 3, 4}, 8},
        {"delete the last moves nothing", 8, 0, 5, false, 4, {0, 1, 2, 3}, {0, 1, 2, 3}, 8},
        {"insert at 0 into slack moves nothing", 8, 1, 5, true, 0, {100, 0, 1, 2, 3, 4}, {0, 1, 2, 3, 4, 5}, 8},
        {"insert at 1 with slack moves the one before", 8, 2, 5, true, 1, {0, 100, 1, 2, 3, 4}, {1, 2, 3, 4, 5, 6}, 8},
        {"insert at 4 with slack moves the one after", 8, 2, 5, true, 4, {0, 1, 2, 3, 100, 4}, {2, 3, 4, 5, 6, 7}, 8},
        {"insert at 2 of 4 with slack, a tie, moves those after", 8, 2, 4, true, 2, {0, 1, 100, 2, 3},
         {2, 3, 4, 5, 6}, 8},
        {"insert into a full array with slack moves those before", 6, 1, 5, true, 3, {0, 1, 2, 100, 3, 4},
         {0, 1, 2, 3, 4, 5}, 6},
        {"insert into a full array without slack grows", 5, 0, 5, true, 2, {0, 1, 100, 2, 3, 4},
         {0, 1, 2, 3, 4, 5}, 9},
        {"insert at the count appends", 8, 0, 5, true, 5, {0, 1, 2, 3, 4, 100}, {0, 1, 2, 3, 4, 5}, 8},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        ArrayProbe<u32> array = MakeLaidOut(c.capacity, c.slack, c.count);
        // Makes sure that the intended layout was reached; otherwise the expected slots below
        // would mean nothing.
        ASSERT_EQ(array.First(), c.slack);
        EXPECT_TRUE(c.insert ? array.Insert(c.index, 100) : array.Delete(c.index));
        EXPECT_EQ(Contents<u32>(array), c.values);
        EXPECT_EQ(Slots(array), c.slots);
        EXPECT_EQ(array.GetCapacity(), c.capacityAfter);
    }
}

TEST(QvArrayIndex, InsertAndDeleteOutOfRangeAnswerFalseAndChangeNothing)
{
    ArrayProbe<u32> array = MakeLaidOut(8, 2, 3);
    // With three elements, index 3 would be a valid insert, namely an append, and 4 is the first
    // one refused. For Delete, 3 is already out of range. The slots are compared as well, to catch
    // a shift made before the check.
    EXPECT_FALSE(array.Insert(4, 100));
    EXPECT_FALSE(array.Insert(0xFFFFFFFFu, 100));
    EXPECT_FALSE(array.Delete(3));
    EXPECT_FALSE(array.Delete(0xFFFFFFFFu));
    EXPECT_EQ(Contents<u32>(array), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(Slots(array), (std::vector<u32>{2, 3, 4}));

    QvArray<u32> empty(1, 1);
    EXPECT_FALSE(empty.Delete(0));
    EXPECT_FALSE(empty.Insert(1, 100));
    EXPECT_EQ(empty.GetCount(), 0u);
}

// A value that is an element of the array itself is copied before the
// slots move or the buffer is reallocated (which frees the old block).
class QvArrayOwnElements : public CountedLeakCheck {};

TEST_F(QvArrayOwnElements, AreCopiedBeforeAnySlotMoves)
{
    // source is the index of the element that is passed back in. The values equal their indices,
    // so source is also the value expected at the new place.
    struct Case {
        const char* name;
        u32 capacity;
        u32 slack;
        bool insert;
        u32 insertAt;
        u32 source;
    };
    // In the last row the source sits in slot 4 and is itself shifted to slot 5, so a reference
    // read after the move would not find it where it was. In the rows that grow, the reference
    // would point into a block already freed.
    const Case cases[] = {
        {"append to a full array grows", 5, 0, false, 0, 2},
        {"append to a full array with slack shifts", 6, 1, false, 0, 2},
        {"insert into a full array grows", 5, 0, true, 1, 3},
        {"insert at the front into slack", 8, 1, true, 0, 4},
        {"insert with slack shifts the front", 8, 2, true, 1, 0},
        {"insert without slack shifts the back", 8, 0, true, 3, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QvArray<Counted> array(1, c.capacity);
        for (u32 i = 0; i < c.slack; ++i)
            array.Append(Counted(999));
        for (u32 value = 0; value < 5; ++value)
            array.Append(Counted(value));
        for (u32 i = 0; i < c.slack; ++i)
            ASSERT_TRUE(array.Delete(0));

        // An append lands at index 5, behind the five elements present.
        const u32 at = c.insert ? c.insertAt : 5;
        if (c.insert) {
            // The reference from Get goes in directly; a local copy here would hide the very case
            // being tested.
            ASSERT_TRUE(array.Insert(c.insertAt, *array.Get(c.source)));
        } else {
            array.Append(*array.Get(c.source));
        }
        ASSERT_EQ(array.GetCount(), 6u);
        EXPECT_EQ(array.Get(at)->Value(), c.source);
    }
}

TEST(QvArrayFind, GivesTheFirstEqualElementOrMinusOne)
{
    ArrayProbe<u32> array = MakeLaidOut(8, 2, 0);
    for (u32 value : {4u, 7u, 4u, 9u})
        array.Append(value);
    // The result is an index as Get takes it, and the first of the two 4s is the one reported.
    EXPECT_EQ(array.Find(4), 0);
    EXPECT_EQ(array.Find(9), 3);
    EXPECT_EQ(array.Find(5), -1);
    // The one free slot of an empty array must not be searched.
    EXPECT_EQ(QvArray<u32>(1, 1).Find(0), -1);
}

enum class Pattern { AllEqual, Ascending, Descending, Shuffled };

// The smallest value made here is 1, so the 0 that the sort test deletes stays below all of them.
// The shuffled pattern contains duplicates: 31 elements take the values 1 to 16, of which 15 occur
// twice. Seeding with the count gives the same sequence on each run.
std::vector<u32> MakePattern(Pattern pattern, u32 count)
{
    std::vector<u32> values(count);
    for (u32 i = 0; i < count; ++i) {
        switch (pattern) {
        case Pattern::AllEqual: values[i] = 42; break;
        case Pattern::Ascending: values[i] = 1 + i; break;
        case Pattern::Descending: values[i] = count - i; break;
        case Pattern::Shuffled: values[i] = 1 + i % (count / 2 + 1); break;
        }
    }
    if (pattern == Pattern::Shuffled)
        std::shuffle(values.begin(), values.end(), std::mt19937(count));
    return values;
}

// Both sorts (quick sort to 32 elements, heap sort above), on every pattern,
// from slot 0 and from slot 1 after Delete(0). The deleted element was 0,
// smaller than every live one, so a sort that reached into the slack shows.
TEST(QvArraySort, OrdersExactlyTheLiveElements)
{
    // 31, 32 and 33 lie around the change from one sort to the other at 32 elements; 2 is the
    // smallest array with anything to sort.
    for (u32 count : {2u, 31u, 32u, 33u, 1000u}) {
        for (Pattern pattern : {Pattern::AllEqual, Pattern::Ascending, Pattern::Descending, Pattern::Shuffled}) {
            for (bool fromSlotOne : {false, true}) {
                SCOPED_TRACE(testing::Message() << count << " elements, pattern " << int(pattern)
                                                << (fromSlotOne ? ", from slot 1" : ""));
                const std::vector<u32> values = MakePattern(pattern, count);
                ArrayProbe<u32> array(16, 4);
                if (fromSlotOne)
                    array.Append(0);
                for (u32 value : values)
                    array.Append(value);
                if (fromSlotOne) {
                    ASSERT_TRUE(array.Delete(0));
                }
                ASSERT_EQ(array.First(), fromSlotOne ? 1u : 0u);

                array.Sort(CompareValues<u32>, nullptr);
                std::vector<u32> expected = values;
                std::sort(expected.begin(), expected.end());
                EXPECT_EQ(Contents<u32>(array), expected);
                // Sorting must also leave the start of the array in its slot and not close the gap
                // in front.
                EXPECT_EQ(array.First(), fromSlotOne ? 1u : 0u);
            }
        }
    }
}

// A callback that contradicts itself cannot make the sorts or the sorted
// insertion leave the live slots (here the whole buffer, so the sanitizers
// see any step outside), lose or duplicate an element, or fail to end.
TEST(QvArraySort, ASelfContradictingCallbackKeepsEveryElement)
{
    // Both read the elements, so that a step outside the slots is seen.
    struct Callbacks {
        // Answers -1, 0 or 1 from the next random number, so the same pair can get a different
        // answer each time.
        static i32 Toss(const u32& a, const u32& b, void* ctx)
        {
            return i32(((*static_cast<std::mt19937*>(ctx))() + a + b) % 3) - 1;
        }
        // Negative for (a, b) and for (b, a) alike, so each element claims to come before the
        // other. The choice between -1 and -2 changes nothing about the order; it is there so that
        // both values are read.
        static i32 AlwaysBefore(const u32& a, const u32& b, void*) { return a == b + 1 ? -1 : -2; }
    };
    for (QvArray<u32>::CompareFunc callback : {&Callbacks::Toss, &Callbacks::AlwaysBefore}) {
        for (u32 count : {1u, 2u, 5u, 32u, 33u, 300u}) {
            SCOPED_TRACE(testing::Message() << count << " elements, "
                                            << (callback == &Callbacks::Toss ? "at random" : "always before"));
            std::mt19937 random(count);
            for (int round = 0; round < 30; ++round) {
                // Capacity equals count and there is no slack, so no spare slot can hide a step
                // outside. InsertSorted then finds the array full and has to grow it.
                ArrayProbe<u32> array = MakeLaidOut(count, 0, count);
                array.Sort(callback, &random);
                ASSERT_TRUE(array.InsertSorted(count, callback, &random));
                std::vector<u32> values = Contents<u32>(array);
                std::sort(values.begin(), values.end());
                // The elements were 0 to count - 1 and count itself was inserted, so the sorted
                // result must be 0 to count with no gap and no repeat.
                std::vector<u32> expected(count + 1);
                std::iota(expected.begin(), expected.end(), 0u);
                ASSERT_EQ(values, expected);
            }
        }
    }
}

class QvArraySortOwned : public CountedLeakCheck {};

TEST_F(QvArraySortOwned, UsesOnlyTheSignAndKeepsEveryElement)
{
    // One count on each side of the 32-element limit, so that both sorts handle elements that own
    // something.
    for (u32 count : {20u, 200u}) {
        SCOPED_TRACE(count);
        std::vector<u32> numbers = MakePattern(Pattern::Shuffled, count);
        QvArray<Counted> array(8, 8);
        for (u32 number : numbers)
            array.Append(Counted(number));
        array.Sort(CompareValuesBySeven<Counted>, nullptr);
        std::sort(numbers.begin(), numbers.end());
        for (u32 i = 0; i < count; ++i)
            EXPECT_EQ(array.Get(i)->Value(), numbers[i]);
    }
}

TEST(QvArraySort, HandsTheContextToTheCallback)
{
    struct ByDistance {
        static i32 Compare(const u32& a, const u32& b, void* ctx)
        {
            // Subtracts the smaller from the larger, since an unsigned difference the other way
            // would wrap. With centre 10 the values 1, 9, 5, 14 lie 9, 1, 5, 4 away, which gives
            // the order 9, 14, 5, 1.
            const u32 centre = *static_cast<const u32*>(ctx);
            const u32 da = a > centre ? a - centre : centre - a;
            const u32 db = b > centre ? b - centre : centre - b;
            return da < db ? -1 : da > db ? 1 : 0;
        }
    };
    QvArray<u32> array(4, 4);
    for (u32 value : {1u, 9u, 5u, 14u})
        array.Append(value);
    u32 centre = 10;
    array.Sort(ByDistance::Compare, &centre);
    EXPECT_EQ(Contents(array), (std::vector<u32>{9, 14, 5, 1}));
}

// InsertSorted must give the same place whether the callback answers -1/1 or
// any other negative and positive values.
TEST(QvArrayInsertSorted, PlacesBeforeTheFirstEqualElement)
{
    struct Case {
        std::vector<u32> sorted;
        u32 value;
        u32 index;
    };
    // In {1, 3, 5, 5, 7} a 5 belongs at index 2, ahead of both equals, and a 6 at index 4. A 9
    // goes to index 5, which is the count and so an append. An empty array takes its first value
    // at index 0.
    const Case cases[] = {
        {{1, 3, 5, 5, 7}, 5, 2}, {{1, 3, 5, 5, 7}, 9, 5}, {{1, 3, 5, 5, 7}, 0, 0},
        {{1, 3, 5, 5, 7}, 1, 0}, {{1, 3, 5, 5, 7}, 4, 2}, {{1, 3, 5, 5, 7}, 6, 4},
        {{1, 3, 5, 5, 7}, 7, 4}, {{}, 5, 0},           {{5}, 5, 0},
        {{5}, 6, 1},             {{5}, 4, 0},           {{2, 4}, 3, 1},
    };
    const QvArray<u32>::CompareFunc callbacks[] = {CompareValues<u32>, CompareValuesBySeven<u32>};
    for (QvArray<u32>::CompareFunc compare : callbacks) {
        for (const Case& c : cases) {
            // With slack the elements do not start at slot 0, so a search that mixed up slots and
            // indices would give the wrong place.
            for (u32 slack : {0u, 2u}) {
                SCOPED_TRACE(testing::Message() << "insert " << c.value << " into " << c.sorted.size()
                                                << " elements, slack " << slack
                                                << (compare == CompareValues<u32> ? "" : ", callback answers 7"));
                ArrayProbe<u32> array = MakeLaidOut(16, slack, 0);
                for (u32 value : c.sorted)
                    array.Append(value);
                ASSERT_TRUE(array.InsertSorted(c.value, compare, nullptr));
                std::vector<u32> expected = c.sorted;
                expected.insert(expected.begin() + c.index, c.value);
                EXPECT_EQ(Contents<u32>(array), expected);
            }
        }
    }
}

TEST(QvArrayInsertSorted, BuildsASortedArrayFromRandomValues)
{
    std::mt19937 random(7);
    QvArray<u32> array(8, 1);
    std::vector<u32> expected;
    for (int step = 0; step < 600; ++step) {
        const u32 value = random() % 100;
        ASSERT_TRUE(array.InsertSorted(value, CompareValuesBySeven<u32>, nullptr));
        // lower_bound also finds the place before the first equal value, so the vector follows the
        // same rule as InsertSorted.
        expected.insert(std::lower_bound(expected.begin(), expected.end(), value), value);
        // Removing the smallest element now and then leaves free slots in front, so that later
        // insertions meet arrays with and without slack.
        if (step % 7 == 0) {
            ASSERT_TRUE(array.Delete(0));
            expected.erase(expected.begin());
        }
    }
    EXPECT_EQ(Contents(array), expected);
}

// A request that no allocator can grant: 2^32 - 1 slots of 64 KiB pass the
// 47-bit address space, so even an allocator that overcommits refuses.
struct Huge {
    u8 bytes[64 * 1024];
};

TEST(QvArrayFailure, MemoryThatCannotBeHadThrowsAndChangesNothing)
{
    EXPECT_THROW((QvArray<Huge>(1, 0xFFFFFFFFu)), int);

    QvArray<Huge> huge(1, 2);
    Huge block{};
    block.bytes[0] = 7;
    huge.Append(block);
    try {
        // The failed request must leave the old buffer in use: capacity 2, and the stored element
        // with its 7 still readable.
        huge.Reserve(0xFFFFFFFFu);
        ADD_FAILURE() << "no throw";
    } catch (int thrown) {
        EXPECT_EQ(thrown, -1);
    }
    EXPECT_EQ(huge.GetCapacity(), 2u);
    ASSERT_EQ(huge.GetCount(), 1u);
    EXPECT_EQ(huge.Get(0)->bytes[0], 7);
}

TEST(QvArrayFailure, GrowthPastTheSlotRangeThrowsBeforeAllocating)
{
    // Capacity 1 plus a step of 0xFFFFFFFF is 2^32, which wraps to 0 in a u32. The slots are
    // single bytes, so the size alone, about 4 GiB, might well be granted; the range has to be
    // checked before any allocation.
    QvArray<u8> array(0xFFFFFFFFu, 1);
    array.Append(1);
    EXPECT_THROW(array.Append(2), int);
    EXPECT_THROW(array.BloatCreate(), int);
    // An insert at the front needs a new slot just as an append does, since the array is full and
    // has no slack.
    EXPECT_THROW(array.Insert(0, 3), int);
    EXPECT_EQ(array.GetCapacity(), 1u);
    ASSERT_EQ(array.GetCount(), 1u);
    EXPECT_EQ(*array.Get(0), 1);
}

// Lowers the process's address-space limit to what it maps now plus a little
// headroom, so that one more large block cannot be had; restores it after.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(u64 headroom)
    {
        applied = getrlimit(RLIMIT_AS, &saved) == 0;
        rlimit lowered = saved;
        // Only the soft limit is lowered. The hard limit keeps its saved value, so the destructor
        // can raise the soft one again without privileges. The next step keeps the new value from
        // going above a limit already in force.
        lowered.rlim_cur = MappedBytes() + headroom;
        if (saved.rlim_cur != RLIM_INFINITY)
            lowered.rlim_cur = std::min(lowered.rlim_cur, saved.rlim_cur);
        applied = applied && setrlimit(RLIMIT_AS, &lowered) == 0;
    }
    ~AddressSpaceLimit()
    {
        // Nothing is written back if the limit could not be read or set.
        if (applied)
            setrlimit(RLIMIT_AS, &saved);
    }
    // A copy would restore the limit a second time, possibly while the other object still relies
    // on it.
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

    bool Applied() const { return applied; }

private:
    // Reads the process's mapped size, which the kernel gives in kB, hence the factor of 1024. The
    // text after "VmSize:" starts with blanks, which stoull skips, and it stops at the unit.
    // Without such a line the result is 0.
    static u64 MappedBytes()
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("VmSize:", 0) == 0)
                return std::stoull(line.substr(7)) * 1024;
        }
        return 0;
    }

    rlimit saved{};
    bool applied = false;
};

TEST(QvArrayFailure, AnAssignmentWhoseBufferCannotBeHadLeavesTheArrayEmpty)
{
    // Must be created before the limit applies. Copying it needs another 256 MiB, four times the
    // 64 MiB of headroom allowed below.
    QvArray<u8> source(1, 256u << 20);  // mapped, never touched
    source.Append(1);
    QvArray<u8> target(4, 4);
    target.Append(7);
    target.Append(8);
    {
        AddressSpaceLimit limit(64u << 20);
        ASSERT_TRUE(limit.Applied());
        EXPECT_THROW(target = source, int);
    }
    // The scope has ended, so the limit is lifted again. The old elements 7 and 8 are gone, but
    // the target keeps its own 4 slots and can be filled anew.
    EXPECT_EQ(target.GetCount(), 0u);
    EXPECT_EQ(target.GetCapacity(), 4u);
    target.Append(9);
    EXPECT_EQ(*target.Get(0), 9);
}

class QvArrayAssignment : public CountedLeakCheck {};

TEST_F(QvArrayAssignment, CopiesElementsIntoTheSameSlotsWithGrowStepAndCapacity)
{
    ArrayProbe<Counted> source(3, 6);
    for (u32 value = 0; value < 5; ++value)
        source.Append(Counted(value));
    // Leaves the values 1 to 4 in slots 1 to 4, so the target has to take over the free slot 0 too
    // and end at 5.
    ASSERT_TRUE(source.Delete(0));

    ArrayProbe<Counted> target(1, 1);
    target.Append(Counted(77));
    target = source;
    EXPECT_EQ(target.GetCapacity(), 6u);
    EXPECT_EQ(target.First(), 1u);
    EXPECT_EQ(target.End(), 5u);
    for (u32 i = 0; i < 4; ++i)
        EXPECT_EQ(target.Get(i)->Value(), i + 1);

    // The grow step came along: two more appends fill the array (the second
    // through the front slack), the next grows by 3.
    target.Append(Counted(5));
    target.Append(Counted(6));
    EXPECT_EQ(target.GetCapacity(), 6u);
    target.Append(Counted(7));
    EXPECT_EQ(target.GetCapacity(), 9u);

    // Assigns the array to itself through a second name. An assignment that cleared the target
    // before reading the source would lose all 7 elements.
    const ArrayProbe<Counted>& self = target;
    target = self;
    EXPECT_EQ(target.GetCount(), 7u);
    EXPECT_EQ(target.Get(6)->Value(), 7u);

    const QvArray<Counted> copy(source);
    // The appends to target did not touch source, so the copy made from it now still has four
    // elements.
    EXPECT_EQ(copy.GetCount(), 4u);
    EXPECT_EQ(copy.Get(0)->Value(), 1u);
}

TEST_F(QvArrayAssignment, ClearDestroysTheElementsAndKeepsTheBuffer)
{
    ArrayProbe<Counted> array(2, 2);
    for (u32 value = 0; value < 7; ++value)
        array.Append(Counted(value));
    ASSERT_TRUE(array.Delete(0));
    const u32 capacity = array.GetCapacity();
    array.Clear();
    // Checked while the array still exists: Clear itself must destroy the elements and not leave
    // that to the destructor.
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(array.GetCount(), 0u);
    EXPECT_EQ(array.GetCapacity(), capacity);
    array.Append(Counted(9));
    // Before Clear the elements began at slot 1; emptying the array also gives up the free slot in
    // front.
    EXPECT_EQ(array.First(), 0u);
}

// Stands in for a release record: texts, a number and an array of hardware
// ids, copied and assigned field by field, moved bitwise between slots.
struct ReleaseRecord {
    QvStringEx name;
    QvStringEx url;
    u32 version = 0;
    QvArray<u32> hardwareIds{4, 1};
};

}  // namespace

// Must come before the first use of QvArray<ReleaseRecord>, and in the namespace of the general
// template, so the unnamed namespace is closed for it and opened again. It promises that a record
// may be moved by copying its bytes, which holds as long as no field keeps an address inside the
// record itself.
template <>
inline constexpr bool QvIsBitwiseMovable<ReleaseRecord> = true;

namespace {

ReleaseRecord MakeRelease(u32 number)
{
    ReleaseRecord release;
    release.name = MakeValue<QvStringEx>(number);
    release.url = "https://updates.example/firmware/";
    release.url += release.name;
    release.version = number;
    // The number of ids varies from 0 to 6: release 9 gets 900 and 901, release 14 gets none. This
    // way empty inner arrays and ones that had to grow both take part.
    for (u32 id = 0; id < number % 7; ++id)
        release.hardwareIds.Append(number * 100 + id);
    return release;
}

// Builds the record afresh from its number and compares field by field, so the number alone says
// what a slot should contain.
void ExpectRelease(const ReleaseRecord& release, u32 number)
{
    const ReleaseRecord expected = MakeRelease(number);
    EXPECT_EQ(release.name.Compare(expected.name), 0);
    EXPECT_EQ(release.url.Compare(expected.url), 0);
    EXPECT_EQ(release.version, number);
    EXPECT_EQ(Contents(release.hardwareIds), Contents(expected.hardwareIds));
}

TEST(QvArrayRecords, ReleaseRecordsSurviveMovesGrowthAssignmentAndDestruction)
{
    // One slot and a step of 2 force a reallocation every other append, and each one moves all the
    // records so far.
    QvArray<ReleaseRecord> releases(2, 1);
    std::vector<u32> numbers;
    for (u32 number = 0; number < 40; ++number) {
        releases.Append(MakeRelease(number));
        numbers.push_back(number);
    }
    // Each index refers to the array as the deletes before it left it. Some lie near the front and
    // one near the back, so both sides get moved. The vector of numbers goes through the same
    // steps as a model.
    for (u32 index : {0u, 5u, 30u, 1u}) {
        ASSERT_TRUE(releases.Delete(index));
        numbers.erase(numbers.begin() + index);
    }
    ASSERT_TRUE(releases.Insert(0, MakeRelease(100)));
    numbers.insert(numbers.begin(), 100);
    // Inserts a record that is an element of the array itself; its number then appears twice in
    // the model too.
    ASSERT_TRUE(releases.Insert(20, *releases.Get(3)));
    numbers.insert(numbers.begin() + 20, numbers[3]);
    // The arguments are swapped to sort in descending order. It compares names while the model
    // sorts numbers, so it relies on MakeValue giving names that sort as their numbers do.
    releases.Sort([](const ReleaseRecord& a, const ReleaseRecord& b, void*) { return b.name.Compare(a.name); },
                  nullptr);
    std::sort(numbers.begin(), numbers.end(), std::greater<u32>());

    QvArray<ReleaseRecord> copy(1, 1);
    copy.Append(MakeRelease(55));
    // The target already holds a record, so the assignment has to destroy that one as well as copy
    // the others.
    copy = releases;
    *copy.Get(0) = MakeRelease(200);  // assignment copies every field
    // Changes the inner array of the copy alone. The final check finds its count exactly one above
    // that in releases, which shows that the two records do not share their ids.
    copy.Get(1)->hardwareIds.Append(1);
    releases.Append(MakeRelease(300));

    ASSERT_EQ(releases.GetCount(), numbers.size() + 1);
    for (u32 i = 0; i < numbers.size(); ++i)
        ExpectRelease(*releases.Get(i), numbers[i]);
    ExpectRelease(*copy.Get(0), 200);
    EXPECT_EQ(copy.Get(1)->hardwareIds.GetCount(), releases.Get(1)->hardwareIds.GetCount() + 1);
}

}  // namespace
