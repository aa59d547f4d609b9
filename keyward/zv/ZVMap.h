// ZVMap: an ordered map from integer keys to values, kept as two sorted
// arrays. Keys inserted in ascending order are appended without moving
// anything. A map of kIndexedFrom entries or more also keeps a hash index of
// the keys' positions, so that a lookup costs about one probe whatever the
// count; an insert that moves positions leaves the index to be rebuilt by the
// next Find. Not thread-safe: its owner guards it.
#pragma once

#include "QvTypes.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

template <class Key, class Value>
class ZVMap {
    static_assert(std::is_integral_v<Key>, "the hash index hashes integer keys");

public:
    // Smaller maps search the sorted keys; their index would cost more than
    // it saves.
    static constexpr size_t kIndexedFrom = 32;

    // The value under key, or null.
    Value* Find(const Key& key)
    {
        if (keys.size() < kIndexedFrom) {
            const size_t at = LowerBound(key);
            return at < keys.size() && keys[at] == key ? &values[at] : nullptr;
        }
        if (indexStale)
            RebuildIndex();
        for (size_t slot = SlotOf(key);; slot = (slot + 1) & (index.size() - 1)) {
            const u32 entry = index[slot];
            if (entry == kEmptySlot)
                return nullptr;
            if (keys[entry] == key)
                return &values[entry];
        }
    }

    // Inserts value under key; false, and nothing changes, when key is present.
    bool Insert(const Key& key, Value value)
    {
        if (keys.empty() || keys.back() < key) {
            keys.push_back(key);
            values.push_back(std::move(value));
            IndexAppended();
            return true;
        }
        const size_t at = LowerBound(key);
        if (keys[at] == key)
            return false;
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), key);
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
        indexStale = true;
        return true;
    }

    // Appends the values valueAt(0) .. valueAt(count - 1) under the keys
    // keyAt(0) .. keyAt(count - 1) and answers true when those keys ascend
    // strictly and the first is above every key present. Otherwise false,
    // and nothing changes. One step for a whole sorted run, where Insert
    // would look at each key alone: the room is made once, then one pass
    // checks each key against the one before while writing it and its value
    // over a default-constructed one (a value type whose default constructor
    // writes nothing is written once); a key out of order gives the room
    // back.
    template <class KeyAt, class ValueAt>
    bool AppendAscending(size_t count, KeyAt&& keyAt, ValueAt&& valueAt)
    {
        if (count == 0)
            return false;
        const Key first = keyAt(0);
        if (!keys.empty() && !(keys.back() < first))
            return false;
        const size_t start = keys.size();
        Reserve(start + count);  // so that neither resize below can fail alone
        keys.resize(start + count);
        values.resize(start + count);
        Key* const runKeys = keys.data() + start;
        Value* const runValues = values.data() + start;
        runKeys[0] = first;
        runValues[0] = valueAt(0);
        for (size_t i = 1; i < count; ++i) {
            const Key key = keyAt(i);
            if (!(runKeys[i - 1] < key)) {
                keys.resize(start);
                values.resize(start);
                return false;
            }
            runKeys[i] = key;
            runValues[i] = valueAt(i);
        }
        indexStale = true;
        return true;
    }

    size_t Count() const { return keys.size(); }
    void Reserve(size_t count)
    {
        keys.reserve(count);
        values.reserve(count);
    }
    void Clear()
    {
        keys.clear();
        values.clear();
        index.clear();
        indexStale = true;
    }

    // Calls visit(key, value&) for every entry in key order.
    template <class Visit>
    void ForEach(Visit&& visit)
    {
        for (size_t i = 0; i < keys.size(); ++i)
            visit(keys[i], values[i]);
    }

private:
    static constexpr u32 kEmptySlot = UINT32_MAX;

    size_t LowerBound(const Key& key) const
    {
        return static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    }

    // Fibonacci hashing: the top bits of the key times 2^64 / phi.
    size_t SlotOf(const Key& key) const
    {
        return static_cast<size_t>((static_cast<u64>(key) * 0x9E3779B97F4A7C15u) >> indexShift);
    }

    // Keeps a fresh index fresh after an append while it stays at most half
    // full; otherwise leaves it to the next Find.
    void IndexAppended()
    {
        if (indexStale || keys.size() * 2 > index.size()) {
            indexStale = true;
            return;
        }
        Place(keys.size() - 1);
    }

    void RebuildIndex()
    {
        size_t slots = 64;
        int bits = 6;
        while (slots < keys.size() * 2) {
            slots *= 2;
            ++bits;
        }
        index.assign(slots, kEmptySlot);
        indexShift = 64 - bits;
        for (size_t at = 0; at < keys.size(); ++at)
            Place(at);
        indexStale = false;
    }

    void Place(size_t at)
    {
        size_t slot = SlotOf(keys[at]);
        while (index[slot] != kEmptySlot)
            slot = (slot + 1) & (index.size() - 1);
        index[slot] = static_cast<u32>(at);
    }

    std::vector<Key> keys;
    std::vector<Value> values;
    // Positions in keys by hash, kEmptySlot where none; at most half full.
    std::vector<u32> index;
    int indexShift = 58;
    bool indexStale = true;
};
