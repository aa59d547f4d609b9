// ZVMap: an ordered map from keys to values, kept as two sorted arrays so
// that a lookup is a binary search over the keys alone. Keys inserted in
// ascending order are appended without moving anything. Not thread-safe: its
// owner guards it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

template <class Key, class Value>
class ZVMap {
public:
    // The value under key, or null.
    Value* Find(const Key& key)
    {
        const size_t at = LowerBound(key);
        return at < keys.size() && keys[at] == key ? &values[at] : nullptr;
    }

    // Inserts value under key; false, and nothing changes, when key is present.
    bool Insert(const Key& key, Value value)
    {
        if (keys.empty() || keys.back() < key) {
            keys.push_back(key);
            values.push_back(std::move(value));
            return true;
        }
        const size_t at = LowerBound(key);
        if (keys[at] == key)
            return false;
        keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(at), key);
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(at), std::move(value));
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
    }

    // Calls visit(key, value&) for every entry in key order.
    template <class Visit>
    void ForEach(Visit&& visit)
    {
        for (size_t i = 0; i < keys.size(); ++i)
            visit(keys[i], values[i]);
    }

private:
    size_t LowerBound(const Key& key) const
    {
        return static_cast<size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    }

    std::vector<Key> keys;
    std::vector<Value> values;
};
