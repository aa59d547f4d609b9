// QvList and QvStack: links, counts and result codes, including nodes that
// cannot be allocated.
#include "QvList.h"
#include "QvStack.h"
#include "support/QvContainerTestTypes.h"

#include <gtest/gtest.h>

#include <new>
#include <vector>

namespace {
// Read by the replacement operator below, which must stand at global scope; that is why this
// namespace closes here and reopens after it.
bool failNothrowNew = false;
}

// The containers allocate nodes with the nothrow form; while failNothrowNew
// is set, it answers null as an exhausted heap does.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // Only the nothrow form fails. Plain new, which std::vector uses by default, keeps working
    // while the flag is set.
    if (failNothrowNew)
        return nullptr;
    // The function is noexcept, so a bad_alloc leaving it would end the program; it is turned into
    // the null that nothrow callers expect.
    try {
        return ::operator new(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

namespace {

// Limits the failure to a scope, so an early return cannot leave the flag set for later tests.
// Guards must not be nested: the inner destructor would clear the flag for the outer one, as would
// the destructor of a copy.
class NoNodes {
public:
    NoNodes() { failNothrowNew = true; }
    ~NoNodes() { failNothrowNew = false; }
    NoNodes(const NoNodes&) = delete;
    NoNodes& operator=(const NoNodes&) = delete;
};

std::vector<u32> Walk(QvList<u32>& list)
{
    std::vector<u32> values;
    // The loop ends when the iterator converts to false, which is its state past the tail and on
    // an empty list.
    for (QvList<u32>::iter it = list.GetHead(); it; ++it)
        values.push_back(*it);
    return values;
}

// A list of 1 .. count added at the tail, and an iterator to its element at.
QvList<u32>::iter Fill(QvList<u32>& list, u32 count, u32 at)
{
    // EXPECT is used because ASSERT needs a function returning void. The position at counts from 0
    // and may equal count, which gives an iterator past the end.
    for (u32 value = 1; value <= count; ++value)
        EXPECT_EQ(list.AddTail(value), kQvOK);
    QvList<u32>::iter it = list.GetHead();
    for (u32 i = 0; i < at; ++i)
        ++it;
    return it;
}

TEST(QvList, AddsAtBothEndsAndWalksFromTheHead)
{
    QvList<u32> list;
    EXPECT_FALSE(list.GetHead());
    EXPECT_EQ(list.AddTail(2), kQvOK);
    EXPECT_EQ(list.AddHead(1), kQvOK);
    EXPECT_EQ(list.AddTail(3), kQvOK);
    EXPECT_EQ(Walk(list), (std::vector<u32>{1, 2, 3}));
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(*list.GetTail(), 3u);
}

TEST(QvList, InsertBeforePlacesTheNodeBeforeTheIterator)
{
    struct Case {
        u32 at;
        std::vector<u32> expected;
    };
    // Position 0 must also move the head to the new node, while no insertion before an existing
    // node may move the tail, so it stays 3.
    const Case cases[] = {{0, {9, 1, 2, 3}}, {1, {1, 9, 2, 3}}, {2, {1, 2, 9, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        QvList<u32> list;
        QvList<u32>::iter it = Fill(list, 3, c.at);
        EXPECT_EQ(list.InsertBefore(it, 9), kQvOK);
        EXPECT_EQ(Walk(list), c.expected);
        EXPECT_EQ(list.GetCount(), 4u);
        EXPECT_EQ(*list.GetHead(), c.expected.front());
        EXPECT_EQ(*list.GetTail(), 3u);
    }
}

TEST(QvList, InsertBeforeAnIteratorPastTheEndFails)
{
    QvList<u32> list;
    QvList<u32>::iter pastEnd = Fill(list, 2, 2);
    EXPECT_EQ(list.InsertBefore(pastEnd, 9), kQvErrFailure);
    EXPECT_EQ(Walk(list), (std::vector<u32>{1, 2}));
    EXPECT_EQ(list.GetCount(), 2u);
}

TEST(QvList, RemoveUnlinksAnyNodeAndEndsTheIterator)
{
    struct Case {
        u32 count;
        u32 at;
        std::vector<u32> expected;
    };
    // Covers the only node, the head, a middle node and the tail. In the last case the iterator is
    // past the end, so the removal must leave all three elements.
    const Case cases[] = {{1, 0, {}}, {3, 0, {2, 3}}, {3, 1, {1, 3}}, {3, 2, {1, 2}}, {3, 3, {1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "remove " << c.at << " of " << c.count);
        QvList<u32> list;
        QvList<u32>::iter it = Fill(list, c.count, c.at);
        list.Remove(it);
        EXPECT_FALSE(it);
        EXPECT_EQ(Walk(list), c.expected);
        EXPECT_EQ(list.GetCount(), c.expected.size());
        EXPECT_EQ(bool(list.GetHead()), !c.expected.empty());
        EXPECT_EQ(bool(list.GetTail()), !c.expected.empty());
        // front and back of an empty vector are undefined, so the end values are compared only
        // when elements remain.
        if (!c.expected.empty()) {
            EXPECT_EQ(*list.GetHead(), c.expected.front());
            EXPECT_EQ(*list.GetTail(), c.expected.back());
        }
    }
}

TEST(QvList, RemovalsOnAnEmptyListDoNothing)
{
    QvList<u32> list;
    list.RemoveHead();
    list.RemoveTail();
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    // Removing the only node must reset both ends. A stale head or tail would spoil the AddHead
    // that follows.
    EXPECT_EQ(list.AddTail(1), kQvOK);
    list.RemoveTail();
    EXPECT_FALSE(list.GetHead());
    EXPECT_FALSE(list.GetTail());
    EXPECT_EQ(list.AddHead(2), kQvOK);
    EXPECT_EQ(Walk(list), (std::vector<u32>{2}));
}

class QvListOwned : public CountedLeakCheck {};

TEST_F(QvListOwned, ClearAndDestructionFreeEveryNode)
{
    QvList<Counted> list;
    for (u32 value = 0; value < 5; ++value)
        ASSERT_EQ(list.AddTail(Counted(value)), kQvOK);
    list.RemoveHead();
    list.Clear();
    // The temporaries passed to AddTail are gone by now, so a count above zero would mean that a
    // removed node kept its element alive.
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_FALSE(list.GetHead());
    // These five elements are left in place on purpose, so that the list's destructor has nodes to
    // free.
    for (u32 value = 0; value < 5; ++value)
        ASSERT_EQ(list.AddHead(Counted(value)), kQvOK);
}

TEST(QvList, NodesThatCannotBeAllocatedAnswerOutOfMemory)
{
    QvList<u32> list;
    // Obtained before allocation is made to fail, because Fill needs nodes. It is a valid
    // position, so InsertBefore must report the lack of memory and not kQvErrFailure.
    QvList<u32>::iter second = Fill(list, 2, 1);
    {
        NoNodes noNodes;
        EXPECT_EQ(list.AddHead(9), kQvErrOutOfMemory);
        EXPECT_EQ(list.AddTail(9), kQvErrOutOfMemory);
        EXPECT_EQ(list.InsertBefore(second, 9), kQvErrOutOfMemory);
    }
    EXPECT_EQ(Walk(list), (std::vector<u32>{1, 2}));
    EXPECT_EQ(list.GetCount(), 2u);
    EXPECT_EQ(*list.GetTail(), 2u);
}

TEST(QvStack, PopsInReverseOrderOfPushes)
{
    QvStack<u32> stack;
    for (u32 value : {1u, 2u, 3u})
        ASSERT_EQ(stack.Push(value), kQvOK);
    EXPECT_EQ(stack.GetCount(), 3u);
    std::vector<u32> popped;
    u32 value = 0;
    // The first result other than kQvOK ends the loop, so three pushes give three values and a
    // fourth, failing Pop.
    while (stack.Pop(value) == kQvOK)
        popped.push_back(value);
    EXPECT_EQ(popped, (std::vector<u32>{3, 2, 1}));
    EXPECT_EQ(stack.GetCount(), 0u);
}

TEST(QvStack, PopOnAnEmptyStackFailsAndLeavesTheOutputUntouched)
{
    QvStack<u32> stack;
    // A preset value that must still be there after the failed Pop.
    u32 out = 0xABCD;
    EXPECT_EQ(stack.Pop(out), kQvErrFailure);
    EXPECT_EQ(out, 0xABCDu);
}

TEST(QvStack, ANodeThatCannotBeAllocatedAnswersOutOfMemory)
{
    QvStack<u32> stack;
    ASSERT_EQ(stack.Push(1), kQvOK);
    {
        NoNodes noNodes;
        EXPECT_EQ(stack.Push(2), kQvErrOutOfMemory);
    }
    // The refused push must leave the count at 1 and the earlier element on top, so the next Pop
    // gives 1.
    EXPECT_EQ(stack.GetCount(), 1u);
    u32 out = 0;
    EXPECT_EQ(stack.Pop(out), kQvOK);
    EXPECT_EQ(out, 1u);
}

class QvStackOwned : public CountedLeakCheck {};

TEST_F(QvStackOwned, DestructionFreesEveryNode)
{
    QvStack<Counted> stack;
    for (u32 value = 0; value < 4; ++value)
        ASSERT_EQ(stack.Push(Counted(value)), kQvOK);
    Counted out;
    // Takes one of the four elements, the last pushed, and leaves three for the stack's destructor
    // to free.
    ASSERT_EQ(stack.Pop(out), kQvOK);
    EXPECT_EQ(out.Value(), 3u);
}

}  // namespace
