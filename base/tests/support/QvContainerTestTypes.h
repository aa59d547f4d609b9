// Element types and probes shared by the container tests: a counting element
// that notices leaks and double destruction, makers of u32, QvStringEx and
// counted values from numbers, and probes that read a container's internal
// layout (array slots, map tree) to check its invariants.
#pragma once

#include "QvArray.h"
#include "QvMap.h"
#include "QvStringEx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

// Owns its number on the heap, so a lost copy leaks and a second destruction
// frees twice (both visible to the sanitizers); the live count and the fault
// count show the same without them.
class Counted {
public:
    static inline i64 live = 0;
    static inline i64 faults = 0;  // destroyed twice, or used after destruction

    explicit Counted(u32 number = 0) : value(new u32(number)) { ++live; }
    Counted(const Counted& other) : value(new u32(other.Value())) { ++live; }
    Counted& operator=(const Counted& other)
    {
        *value = other.Value();
        return *this;
    }
    ~Counted()
    {
        if (alive != kAlive)
            ++faults;
        alive = 0;
        delete value;
        --live;
    }

    u32 Value() const
    {
        if (alive != kAlive)
            ++faults;
        return *value;
    }
    bool operator==(const Counted& other) const { return Value() == other.Value(); }
    bool operator<(const Counted& other) const { return Value() < other.Value(); }

private:
    static constexpr u32 kAlive = 0xA11FEu;
    u32 alive = kAlive;
    u32* value;
};
template <>
inline constexpr bool QvIsBitwiseMovable<Counted> = true;

// Fails a test that ends with counted objects alive or with a fault.
class CountedLeakCheck : public testing::Test {
protected:
    void SetUp() override
    {
        Counted::live = 0;
        Counted::faults = 0;
    }
    void TearDown() override
    {
        EXPECT_EQ(Counted::live, 0) << "counted objects leaked or destroyed twice";
        EXPECT_EQ(Counted::faults, 0) << "a counted object was destroyed twice or used after destruction";
    }
};

// Values of each element type from numbers: equal numbers give equal values
// and the order of numbers is the order of values.
template <typename T>
T MakeValue(u32 number);

template <>
inline u32 MakeValue<u32>(u32 number)
{
    return number;
}

template <>
inline QvStringEx MakeValue<QvStringEx>(u32 number)
{
    char text[32];
    std::snprintf(text, sizeof text, "v%05u", number);
    return QvStringEx(text);
}

template <>
inline Counted MakeValue<Counted>(u32 number)
{
    return Counted(number);
}

// Equality through the key order, which every element type has.
template <typename T>
bool SameValue(const T& a, const T& b)
{
    return QvCompareKeys(a, b) == 0;
}

// Text of a value for failure messages.
inline std::string Describe(u32 value)
{
    return std::to_string(value);
}
inline std::string Describe(const QvStringEx& value)
{
    return std::string("\"") + static_cast<const char*>(value) + "\"";
}
inline std::string Describe(const Counted& value)
{
    return "Counted(" + std::to_string(value.Value()) + ")";
}

// The negative, 0, positive comparison that callers pass to sorts.
template <typename T>
i32 CompareValues(const T& a, const T& b, void*)
{
    return QvCompareKeys(a, b);
}

// Answers -7 and 7 instead of -1 and 1, as an a - b style callback does.
template <typename T>
i32 CompareValuesBySeven(const T& a, const T& b, void*)
{
    return 7 * QvCompareKeys(a, b);
}

// Reads an array's slot layout.
template <typename T>
class ArrayProbe : public QvArray<T> {
public:
    using QvArray<T>::QvArray;

    u32 First() const { return this->first; }
    u32 End() const { return this->end; }
    u32 SlotOf(u32 i) const { return static_cast<u32>(this->Get(i) - this->buffer); }
};

// Reads a map's tree.
template <typename K, typename V>
class MapProbe : public QvMap<K, V> {
    using Node = typename RedBlackTree<K, V>::Node;
    using RedBlackNode = typename RedBlackTree<K, V>::RedBlackNode;

public:
    const Node* Root() const { return this->root; }

    u32 Height() const { return HeightOf(this->root); }

    // Root black, no red node with a red child, the same number of black
    // nodes on every path down to an absent child, parent and child links
    // that agree, keys strictly ascending in order, and expectedEntries nodes
    // (a sentinel left behind would be one more).
    testing::AssertionResult IsRedBlack(u32 expectedEntries) const
    {
        if (this->root == nullptr)
            return expectedEntries == 0 ? testing::AssertionSuccess()
                                        : testing::AssertionFailure() << "empty tree, expected entries";
        if (this->root->parent != nullptr)
            return testing::AssertionFailure() << "the root has a parent";
        if (ColourOf(this->root) != RedBlackTree<K, V>::kBlack)
            return testing::AssertionFailure() << "the root is red";
        std::string fault;
        u32 nodes = 0;
        const Node* previous = nullptr;
        BlackHeight(this->root, fault, nodes, previous);
        if (!fault.empty())
            return testing::AssertionFailure() << fault;
        if (nodes != expectedEntries)
            return testing::AssertionFailure() << nodes << " nodes for " << expectedEntries << " entries";
        return testing::AssertionSuccess();
    }

private:
    static u32 ColourOf(const Node* node) { return static_cast<const RedBlackNode*>(node)->colour; }

    static u32 HeightOf(const Node* node)
    {
        return node == nullptr ? 0 : 1 + std::max(HeightOf(node->left), HeightOf(node->right));
    }

    // Walks the subtree in order; returns its black height.
    static int BlackHeight(const Node* node, std::string& fault, u32& nodes, const Node*& previous)
    {
        if (node == nullptr || !fault.empty())
            return 1;
        const u32 colour = ColourOf(node);
        if (colour != RedBlackTree<K, V>::kBlack && colour != RedBlackTree<K, V>::kRed)
            fault = "a node of colour " + std::to_string(colour);
        for (const Node* child : {node->left, node->right}) {
            if (child != nullptr && child->parent != node)
                fault = "a child whose parent link points elsewhere";
            if (colour == RedBlackTree<K, V>::kRed && child != nullptr && ColourOf(child) == RedBlackTree<K, V>::kRed)
                fault = "a red node with a red child";
        }
        const int left = BlackHeight(node->left, fault, nodes, previous);
        if (previous != nullptr && QvCompareKeys(previous->key, node->key) >= 0)
            fault = "keys out of order";
        previous = node;
        ++nodes;
        const int right = BlackHeight(node->right, fault, nodes, previous);
        if (left != right && fault.empty())
            fault = "black heights differ";
        return left + (colour == RedBlackTree<K, V>::kBlack ? 1 : 0);
    }
};

// 2 log2(n + 1): the height a red-black tree of n entries never exceeds.
inline double RedBlackHeightBound(u32 entries)
{
    return 2.0 * std::log2(double(entries) + 1.0);
}
