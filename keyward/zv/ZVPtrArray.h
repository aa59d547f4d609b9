// ZVPtrArray: a growable array of pointers that grows 32 slots at a time and
// never owns what it points to. A bad index throws OutOfBoundsException. The
// toolkit keeps widget children, timer lists and items in it; one thread.
#pragma once

#include "QvTypes.h"

#include <algorithm>
#include <exception>

class ZVPtrArrayBase {
public:
    class OutOfBoundsException : public std::exception {
    public:
        const char* what() const noexcept override { return "ZVPtrArray index out of bounds"; }
    };
};

template <class T>
class ZVPtrArray : public ZVPtrArrayBase {
public:
    static constexpr u32 kGrowStep = 32;

    ZVPtrArray() = default;
    ~ZVPtrArray() { delete[] items; }
    ZVPtrArray(const ZVPtrArray&) = delete;
    ZVPtrArray& operator=(const ZVPtrArray&) = delete;

    u32 GetCount() const { return count; }
    u32 GetCapacity() const { return capacity; }

    // Makes room for one more element: the first call allocates one grow
    // step, a full array grows by another.
    void GrowIfNeeded()
    {
        if (items != nullptr && count < capacity)
            return;
        T** grown = new T*[capacity + kGrowStep]();
        std::copy(items, items + count, grown);
        delete[] items;
        items = grown;
        capacity += kGrowStep;
    }

    T*& operator[](u32 index)
    {
        CheckIndex(index);
        return items[index];
    }
    T* operator[](u32 index) const
    {
        CheckIndex(index);
        return items[index];
    }

    void Append(T* item)
    {
        GrowIfNeeded();
        items[count++] = item;
    }

    // Stores item at index, moving the element there and those behind it up.
    void InsertAt(u32 index, T* item)
    {
        CheckIndex(index);
        GrowIfNeeded();
        std::copy_backward(items + index, items + count, items + count + 1);
        items[index] = item;
        ++count;
    }

    // Takes the element at index out and answers it.
    T* Remove(u32 index)
    {
        CheckIndex(index);
        T* removed = items[index];
        std::copy(items + index + 1, items + count, items + index);
        --count;
        items[count] = nullptr;
        return removed;
    }

    // Answers the first index holding item, or -1.
    i32 IndexOf(const T* item) const
    {
        for (u32 i = 0; i < count; ++i) {
            if (items[i] == item)
                return static_cast<i32>(i);
        }
        return -1;
    }

private:
    void CheckIndex(u32 index) const
    {
        if (items == nullptr || index >= count)
            throw OutOfBoundsException();
    }

    T** items = nullptr;
    u32 count = 0;
    u32 capacity = 0;
};
