// QvArray against std::vector and QvMap against std::map: the same random
// operations (fixed seeds, small value ranges so that duplicates, collisions
// and erasures are common), with the contents compared and the invariants
// checked after every step, for u32, QvStringEx and a counting element.
#include "QvArray.h"
#include "QvMap.h"
#include "QvStringEx.h"
#include "support/QvContainerTestTypes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <random>
#include <type_traits>
#include <vector>

namespace {

// Steps run per seed, and the container carries its state from one step to the next, so a failure
// depends on every draw before it.
constexpr int kSteps = 4000;
// Values come from 0 to 47, so a few hundred steps already repeat them many times, and Find,
// duplicate inserts and erasures usually meet something present.
constexpr u32 kValueRange = 48;

// Turns the three-way result of QvCompareKeys into the strict "less than" that std::map, std::sort
// and std::lower_bound need, so the reference containers are ordered by the library's own
// comparison.
template <typename K>
struct KeyLess {
    bool operator()(const K& a, const K& b) const { return QvCompareKeys(a, b) < 0; }
};

template <typename T>
testing::AssertionResult SameElements(const ArrayProbe<T>& array, const std::vector<T>& reference)
{
    // The slot bounds are checked before any element is read, because First() may be above zero
    // and the elements then lie in First() to End() inside the capacity.
    if (!(array.First() <= array.End() && array.End() <= array.GetCapacity()))
        return testing::AssertionFailure() << "slots " << array.First() << ".." << array.End() << " of "
                                           << array.GetCapacity();
    // Equal counts must be established first: the loop indexes the array up to reference.size(),
    // and an index past the end would not give a comparable element.
    if (array.GetCount() != reference.size())
        return testing::AssertionFailure() << array.GetCount() << " elements, expected " << reference.size();
    for (u32 i = 0; i < reference.size(); ++i) {
        if (!SameValue(*array.Get(i), reference[i]))
            return testing::AssertionFailure() << "element " << i << " is " << Describe(*array.Get(i)) << ", expected "
                                               << Describe(reference[i]);
    }
    return testing::AssertionSuccess();
}

template <typename T>
class ArrayAgainstVector : public CountedLeakCheck {};

template <typename K>
class MapAgainstStdMap : public CountedLeakCheck {};

using ElementTypes = testing::Types<u32, QvStringEx, Counted>;
TYPED_TEST_SUITE(ArrayAgainstVector, ElementTypes);
TYPED_TEST_SUITE(MapAgainstStdMap, ElementTypes);

TYPED_TEST(ArrayAgainstVector, RandomOperationsAgree)
{
    using T = TypeParam;
    // An ASSERT that fails leaves the whole test, which is wanted here: once the two containers
    // differ, later steps would only report follow-on differences.
    for (u32 seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        // Answers 0 to n - 1, so n must not be zero. Callers either add to count or run only when
        // count > 0.
        const auto pick = [&random](u32 n) { return u32(random() % n); };
        // The first constructor argument varies with the seed: 1, 4 and 7 for seeds 1, 2 and 3.
        ArrayProbe<T> array(seed * 3 - 2, 2);
        std::vector<T> reference;

        for (int step = 0; step < kSteps; ++step) {
            // Holds the size before the operation, and the branches below go on using it as the
            // old size after they have changed the containers.
            const u32 count = u32(reference.size());
            const u32 operation = pick(100);
            // Drawn on every step, even for operations that ignore it, and after the operation, so
            // the draws keep a fixed order for a seed.
            const T value = MakeValue<T>(pick(kValueRange));
            if (operation < 20) {
                array.Append(value);
                reference.push_back(value);
            } else if (operation < 32) {
                // Reaches one past the last legal position. With count 3 it yields 0 to 4:
                // inserting at 3 appends, while 4 must be refused and change nothing.
                const u32 at = pick(count + 2);
                ASSERT_EQ(array.Insert(at, value), at <= count);
                if (at <= count)
                    reference.insert(reference.begin() + at, value);
            } else if (operation < 62) {
                // With the same range, both count and count + 1 must be refused here, since no
                // element exists at either. On an empty array every delete is therefore a refused
                // one.
                const u32 at = pick(count + 2);
                ASSERT_EQ(array.Delete(at), at < count);
                if (at < count)
                    reference.erase(reference.begin() + at);
            } else if (operation < 67 && count > 0) {
                // Hands the array one of its own elements, so the source may move or be freed if
                // Append has to grow the storage. On an empty array, draws of 62 to 71 fall
                // through to the Find branch.
                const u32 from = pick(count);
                array.Append(*array.Get(from));
                reference.push_back(T(reference[from]));
            } else if (operation < 72 && count > 0) {
                // As above, but the insertion can also shift the source element while making room,
                // when from is at or after the insertion point.
                const u32 at = pick(count + 1);
                const u32 from = pick(count);
                ASSERT_TRUE(array.Insert(at, *array.Get(from)));
                reference.insert(reference.begin() + at, T(reference[from]));
            } else if (operation < 77) {
                // std::find stops at the first match, so duplicates must yield the lowest index:
                // looking for 7 in 5, 7, 7 has to answer 1. An absent value answers -1.
                const auto found = std::find(reference.begin(), reference.end(), value);
                ASSERT_EQ(array.Find(value), found == reference.end() ? -1 : i32(found - reference.begin()));
            } else if (operation < 79) {
                // The const reference selects the const Get, which must throw an int for each
                // index from count to count + 2.
                const ArrayProbe<T>& constArray = array;
                ASSERT_THROW(constArray.Get(count + pick(3)), int);
            } else if (operation < 82) {
                // std::sort does not keep the order of equal elements, so the check after this
                // step relies on elements that compare equal also satisfying SameValue.
                array.Sort(CompareValues<T>, nullptr);
                std::sort(reference.begin(), reference.end(), KeyLess<T>());
            } else if (operation < 88 && std::is_sorted(reference.begin(), reference.end(), KeyLess<T>())) {
                ASSERT_TRUE(array.InsertSorted(value, CompareValuesBySeven<T>, nullptr));
                reference.insert(std::lower_bound(reference.begin(), reference.end(), value, KeyLess<T>()), value);
            } else if (operation < 92) {
                // The target starts with another element and other constructor arguments, so the
                // assignment has to replace old contents and take over First() as well. Appending
                // to the copy and assigning it back then tests the opposite direction.
                ArrayProbe<T> other(2, 1);
                other.Append(value);
                other = array;
                ASSERT_TRUE(SameElements(other, reference));
                ASSERT_EQ(other.First(), array.First());
                other.Append(value);
                array = other;
                reference.push_back(value);
            } else if (operation < 93) {
                array.Clear();
                reference.clear();
            } else if (operation < 96) {
                // Asks for 0 to 39 slots beyond the current count. The reference is left alone, so
                // the check after the step proves that the contents survive.
                array.Reserve(count + pick(40));
            } else {
                const ArrayProbe<T> copy(array);
                ASSERT_TRUE(SameElements(copy, reference));
            }
            // Runs after refused and read-only operations too, so an operation that should change
            // nothing is held to that.
            ASSERT_TRUE(SameElements(array, reference)) << "step " << step << ", operation " << operation;
        }
    }
}

template <typename K>
using ReferenceMap = std::map<K, K, KeyLess<K>>;

template <typename K>
testing::AssertionResult SameEntries(const MapProbe<K, K>& map, const ReferenceMap<K>& reference)
{
    // The tree's structure is checked before the walk, since iteration depends on its links being
    // sound.
    const testing::AssertionResult balanced = map.IsRedBlack(u32(reference.size()));
    if (!balanced)
        return balanced;
    auto expected = reference.begin();
    // Both sides are walked in key order in step. The end of the reference is tested before
    // expected is dereferenced, and a reference entry left over after the loop is one the map
    // lacks.
    for (auto it = map.begin(); it != map.end(); ++it, ++expected) {
        if (expected == reference.end())
            return testing::AssertionFailure() << "extra entry " << Describe(it->key);
        if (!SameValue(it->key, expected->first) || !SameValue(it->value, expected->second))
            return testing::AssertionFailure() << "entry " << Describe(it->key) << " = " << Describe(it->value)
                                               << ", expected " << Describe(expected->first) << " = "
                                               << Describe(expected->second);
    }
    if (expected != reference.end())
        return testing::AssertionFailure() << "missing entry " << Describe(expected->first);
    if (map.size() != reference.size())
        return testing::AssertionFailure() << "size() " << map.size() << ", expected " << reference.size();
    return testing::AssertionSuccess();
}

// The entry that follows key in the reference (end when none), as erase answers it.
template <typename K>
testing::AssertionResult SameFollowing(const MapProbe<K, K>& map, typename QvMap<K, K>::const_iterator following,
                                       const ReferenceMap<K>& reference, typename ReferenceMap<K>::const_iterator next)
{
    // When the reference has no next entry, the map must answer its end too. The key is described
    // only when following is not the end, so the end is never dereferenced.
    if (next == reference.end())
        return following == map.end() ? testing::AssertionSuccess()
                                      : testing::AssertionFailure() << "answered " << Describe(following->key)
                                                                    << " after the largest entry";
    if (following == map.end())
        return testing::AssertionFailure() << "answered the end, expected " << Describe(next->first);
    if (!SameValue(following->key, next->first))
        return testing::AssertionFailure() << "answered " << Describe(following->key) << ", expected "
                                           << Describe(next->first);
    return testing::AssertionSuccess();
}

TYPED_TEST(MapAgainstStdMap, RandomOperationsAgreeAndKeepTheTreeRedBlack)
{
    using K = TypeParam;
    for (u32 seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        std::mt19937 random(seed);
        const auto pick = [&random](u32 n) { return u32(random() % n); };
        MapProbe<K, K> map;
        ReferenceMap<K> reference;

        for (int step = 0; step < kSteps; ++step) {
            const u32 operation = pick(100);
            const K key = MakeValue<K>(pick(kValueRange));
            // Values range over 0 to 999 rather than 48, so an overwrite nearly always changes the
            // stored value and a lost or unwanted one shows up.
            const K value = MakeValue<K>(pick(1000));
            if (operation < 25) {
                // For a key already present, both sides must answer false and keep the old value,
                // unlike the subscript assignment in the next branch.
                ASSERT_EQ(map.insert(key, value), reference.emplace(key, value).second);
            } else if (operation < 37) {
                map[key] = value;
                reference[key] = value;
            } else if (operation < 42) {
                // A missing key is inserted on both sides by the subscript, so the map's new value
                // must match the value-initialised one std::map creates, which is 0 for u32.
                ASSERT_TRUE(SameValue(map[key], reference[key]));
            } else if (operation < 62) {
                typename QvMap<K, K>::iterator it = map.find(key);
                const auto found = reference.find(key);
                ASSERT_EQ(it == map.end(), found == reference.end());
                // std::map may not erase its end, so an absent key skips that call, whereas
                // map.erase is still called with the end iterator and must answer the end.
                const auto next = found == reference.end() ? reference.end() : reference.erase(found);
                const typename QvMap<K, K>::const_iterator following = map.erase(it);
                // erase also changes the iterator passed to it: it must be the end afterwards,
                // even when the answer names a following entry.
                ASSERT_TRUE(it == map.end());
                ASSERT_TRUE(SameFollowing(map, following, reference, next));
            } else if (operation < 67) {
                // Erases a run of entries, each time from what erase answered.
                typename QvMap<K, K>::iterator it = map.find(key);
                auto expected = reference.find(key);
                // Removes up to five entries. With keys 1, 2, 3 and a start at 2, it removes 2 and
                // 3 and then stops at the end. SameFollowing keeps both iterators in step, so
                // reference.erase never receives its end.
                for (u32 run = pick(6); run > 0 && it != map.end(); --run) {
                    it = map.erase(it);
                    expected = reference.erase(expected);
                    ASSERT_TRUE(SameFollowing(map, it, reference, expected));
                }
            } else if (operation < 72) {
                const auto found = reference.find(key);
                const auto next = found == reference.end() ? reference.end() : reference.erase(found);
                auto* following = map.DeleteItem(key);
                // A null answer covers two cases, an absent key and the removal of the largest
                // one. Any other answer is wrapped in an iterator to be compared like that of
                // erase.
                if (next == reference.end()) {
                    ASSERT_EQ(following, nullptr);
                } else {
                    ASSERT_TRUE(SameFollowing(map, typename QvMap<K, K>::const_iterator(following), reference, next));
                }
            } else if (operation < 84) {
                const MapProbe<K, K>& constMap = map;
                const auto it = constMap.find(key);
                const auto found = reference.find(key);
                ASSERT_EQ(it == constMap.end(), found == reference.end());
                if (found != reference.end()) {
                    ASSERT_TRUE(SameValue(it->value, found->second));
                }
            } else if (operation < 88) {
                // The copy starts with an entry of its own that the assignment must discard. It is
                // then changed and assigned back, so map ends up with the entry added to the copy.
                MapProbe<K, K> copy;
                copy[value] = key;
                copy = map;
                ASSERT_TRUE(SameEntries(copy, reference));
                copy[key] = value;
                reference[key] = value;
                map = copy;
            } else if (operation < 89) {
                // Assigning an empty temporary must drop every entry, leaving a map that later
                // steps can fill again.
                map = MapProbe<K, K>();
                reference.clear();
            } else {
                ASSERT_EQ(map.insert(key, value), reference.emplace(key, value).second);
            }
            ASSERT_TRUE(SameEntries(map, reference)) << "step " << step << ", operation " << operation;
        }
    }
}

}  // namespace
