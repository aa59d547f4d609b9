// QvArray<T>: a growable array on the C heap with free slots at both ends, so
// that deleting at the front moves nothing and inserting or deleting moves the
// shorter side. The array owns its elements: it copy-constructs them into
// slots, moves them between slots as raw bytes (T must be QvIsBitwiseMovable)
// and destroys them in place. No locking; its owner guards it. A bad index or
// memory that cannot be had throws the int -1.
#pragma once

#include "QvBitwiseMovable.h"
#include "QvTypes.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

template <typename T>
class QvArray {
    static_assert(QvIsBitwiseMovable<T>,
                  "QvArray moves elements as raw bytes: declare QvIsBitwiseMovable<T> for a type that never "
                  "points into itself");

public:
    // Negative when a orders before b, 0 when equal, positive after. Only the
    // sign of the result is used.
    using CompareFunc = i32 (*)(const T& a, const T& b, void* ctx);

    // A grow step or capacity of 0 is taken as 1. Throws -1 when the buffer
    // cannot be had.
    QvArray(u32 growStep, u32 capacity);
    // Copies of the other array's elements in the same slots, with its grow
    // step and capacity.
    QvArray(const QvArray& other);
    // As the copy constructor. When the new buffer cannot be had this array is
    // left empty and -1 is thrown. Assigning an array to itself changes nothing.
    QvArray& operator=(const QvArray& other);
    virtual ~QvArray();

    u32 GetCount() const { return end - first; }
    u32 GetCapacity() const { return capacity; }

    // Address of element i; throws -1 when i is not below the count.
    T* Get(u32 i);
    const T* Get(u32 i) const;

    // The value may be an element of this array: it is copied before any slot
    // moves. Growth throws -1 when the buffer cannot be had or its slot count
    // would pass 2^32 - 1; the array is then unchanged.
    void Append(const T& value);
    // Inserts before element i (i = count appends); false when i exceeds the count.
    bool Insert(u32 i, const T& value);
    // Destroys element i and closes the gap; false when i is not below the count.
    bool Delete(u32 i);
    // Destroys every element; the buffer stays.
    void Clear();
    // Grows the buffer by the grow step; true, or throws -1.
    bool BloatCreate();
    // Grows the buffer to n slots when it has fewer; throws -1 when that fails.
    void Reserve(u32 n);

    // Index of the first element equal to value (T's ==), or -1.
    i32 Find(const T& value) const;

    // Slot at which x keeps the sorted slots lo to hi sorted: before the first
    // element equal to it, hi + 1 when it orders after them all.
    static i32 FindInsertionIndex(const T& x, const T* slots, i32 lo, i32 hi, CompareFunc cmp, void* ctx);
    // Inserts value where FindInsertionIndex places it in an ascending array.
    // Sorting and sorted insertion address slots as i32: on an array whose end
    // slot passes 2^31 - 1 they throw -1 and change nothing.
    bool InsertSorted(const T& value, CompareFunc cmp, void* ctx);
    // Ascending by cmp, not stable: quick sort up to 32 elements, heap sort above.
    void Sort(CompareFunc cmp, void* ctx);
    // Hoare partition quick sort of slots lo to hi.
    static void QuickSort(T* slots, i32 lo, i32 hi, CompareFunc cmp, void* ctx);
    // Heap sort of the elements; HeapSift restores the heap (root at element
    // 0, largest on top) below root, down to element last.
    void HeapSort(CompareFunc cmp, void* ctx);
    void HeapSift(CompareFunc cmp, void* ctx, i32 root, i32 last);

protected:
    // Elements live in slots first to end - 1; first <= end <= capacity.
    u32 growStep;
    T* buffer;
    u32 capacity;
    u32 first = 0;
    u32 end = 0;

private:
    static constexpr u32 kQuickSortLimit = 32;

    // A copy of an argument made before the array changes, then moved into
    // its slot as bytes; destroyed here if it never reaches a slot.
    class StagedCopy {
    public:
        explicit StagedCopy(const T& value) : copy(new (bytes) T(value)) {}
        ~StagedCopy()
        {
            if (copy != nullptr)
                copy->~T();
        }
        StagedCopy(const StagedCopy&) = delete;
        StagedCopy& operator=(const StagedCopy&) = delete;

        void MoveInto(T* slot)
        {
            std::memcpy(static_cast<void*>(slot), static_cast<const void*>(copy), sizeof(T));
            copy = nullptr;
        }

    private:
        alignas(T) unsigned char bytes[sizeof(T)];
        T* copy;
    };

    static T* Allocate(u32 slots);
    void Resize(u32 slots);
    void CopyElementsFrom(const QvArray& other);
    void DestroyElements();
    void ThrowUnlessSlotsFitI32() const;
    // Moves n elements from slot from to slot to (the ranges may overlap).
    void MoveSlots(u32 to, u32 from, u32 n);
    static void SwapSlots(T* a, T* b);
};

// Only a buffer pointer and counts: an array may itself be an element that
// moves as raw bytes.
template <typename T>
inline constexpr bool QvIsBitwiseMovable<QvArray<T>> = true;

template <typename T>
QvArray<T>::QvArray(u32 growStepIn, u32 capacityIn)
    : growStep(growStepIn != 0 ? growStepIn : 1),
      buffer(Allocate(capacityIn != 0 ? capacityIn : 1)),
      capacity(capacityIn != 0 ? capacityIn : 1)
{
}

template <typename T>
QvArray<T>::QvArray(const QvArray& other) : QvArray(other.growStep, other.capacity)
{
    CopyElementsFrom(other);
}

template <typename T>
QvArray<T>& QvArray<T>::operator=(const QvArray& other)
{
    if (this == &other)
        return *this;
    DestroyElements();
    T* block = Allocate(other.capacity);
    std::free(static_cast<void*>(buffer));
    buffer = block;
    capacity = other.capacity;
    growStep = other.growStep;
    CopyElementsFrom(other);
    return *this;
}

template <typename T>
QvArray<T>::~QvArray()
{
    DestroyElements();
    std::free(static_cast<void*>(buffer));
}

template <typename T>
T* QvArray<T>::Get(u32 i)
{
    if (i >= GetCount())
        throw -1;
    return buffer + first + i;
}

template <typename T>
const T* QvArray<T>::Get(u32 i) const
{
    if (i >= GetCount())
        throw -1;
    return buffer + first + i;
}

template <typename T>
void QvArray<T>::Append(const T& value)
{
    if (end < capacity) {
        // No slot moves, so value may be read where it is.
        new (buffer + end) T(value);
        ++end;
        return;
    }
    StagedCopy staged(value);
    if (first > 0) {
        MoveSlots(first - 1, first, GetCount());
        --first;
        --end;
    } else {
        BloatCreate();
    }
    staged.MoveInto(buffer + end);
    ++end;
}

template <typename T>
bool QvArray<T>::Insert(u32 i, const T& value)
{
    if (i > GetCount())
        return false;
    const u32 p = first + i;
    if (p == end) {
        Append(value);
        return true;
    }
    StagedCopy staged(value);
    if (p == first && first > 0) {
        --first;
        staged.MoveInto(buffer + first);
        return true;
    }
    if (end == capacity && first == 0)
        BloatCreate();
    if (first > 0 && (end == capacity || p - first < end - p)) {
        MoveSlots(first - 1, first, p - first);
        --first;
        staged.MoveInto(buffer + p - 1);
    } else {
        MoveSlots(p + 1, p, end - p);
        ++end;
        staged.MoveInto(buffer + p);
    }
    return true;
}

template <typename T>
bool QvArray<T>::Delete(u32 i)
{
    if (i >= GetCount())
        return false;
    const u32 p = first + i;
    buffer[p].~T();
    if (p == end - 1) {
        --end;
    } else if (p == first) {
        ++first;
    } else if (end - p - 1 < p - first) {
        MoveSlots(p, p + 1, end - p - 1);
        --end;
    } else {
        MoveSlots(first + 1, first, p - first);
        ++first;
    }
    return true;
}

template <typename T>
void QvArray<T>::Clear()
{
    DestroyElements();
}

template <typename T>
bool QvArray<T>::BloatCreate()
{
    if (growStep > UINT32_MAX - capacity)
        throw -1;
    Resize(capacity + growStep);
    return true;
}

template <typename T>
void QvArray<T>::Reserve(u32 n)
{
    if (n > capacity)
        Resize(n);
}

template <typename T>
i32 QvArray<T>::Find(const T& value) const
{
    for (u32 slot = first; slot < end; ++slot) {
        if (buffer[slot] == value)
            return static_cast<i32>(slot - first);
    }
    return -1;
}

// Each comparison is taken by its sign, so callbacks that answer any negative
// or positive value work: with x after slots[lo], an x that is not after
// slots[mid] proves mid > lo, so slots[mid - 1] is a slot of the range. The
// checks of lo against hi and mid against lo only matter to a callback that
// contradicts itself; they keep its search inside the range.
template <typename T>
i32 QvArray<T>::FindInsertionIndex(const T& x, const T* slots, i32 lo, i32 hi, CompareFunc cmp, void* ctx)
{
    while (lo <= hi && cmp(x, slots[lo], ctx) > 0) {
        if (cmp(x, slots[hi], ctx) > 0)
            return hi + 1;
        const i32 mid = lo + (hi - lo) / 2;
        if (cmp(x, slots[mid], ctx) > 0) {
            lo = mid + 1;
            continue;
        }
        if (mid == lo || cmp(x, slots[mid - 1], ctx) > 0)
            return mid;
        hi = mid - 1;
    }
    return lo;
}

template <typename T>
bool QvArray<T>::InsertSorted(const T& value, CompareFunc cmp, void* ctx)
{
    if (first == end) {
        Append(value);
        return true;
    }
    ThrowUnlessSlotsFitI32();
    const i32 slot = FindInsertionIndex(value, buffer, static_cast<i32>(first), static_cast<i32>(end - 1), cmp, ctx);
    return Insert(static_cast<u32>(slot) - first, value);
}

template <typename T>
void QvArray<T>::Sort(CompareFunc cmp, void* ctx)
{
    ThrowUnlessSlotsFitI32();
    if (GetCount() <= kQuickSortLimit)
        QuickSort(buffer, static_cast<i32>(first), static_cast<i32>(end) - 1, cmp, ctx);
    else
        HeapSort(cmp, ctx);
}

template <typename T>
void QvArray<T>::QuickSort(T* slots, i32 lo, i32 hi, CompareFunc cmp, void* ctx)
{
    while (lo < hi) {
        const T pivot(slots[lo]);
        i32 i = lo - 1;
        i32 j = hi + 1;
        for (;;) {
            do
                ++i;
            while (i < hi && cmp(slots[i], pivot, ctx) < 0);
            do
                --j;
            while (j > lo && cmp(slots[j], pivot, ctx) > 0);
            if (i >= j)
                break;
            SwapSlots(slots + i, slots + j);
        }
        // Only a callback that contradicts itself leaves j at hi; stop rather
        // than recurse on the same range.
        if (j >= hi)
            return;
        QuickSort(slots, lo, j, cmp, ctx);
        lo = j + 1;
    }
}

template <typename T>
void QvArray<T>::HeapSort(CompareFunc cmp, void* ctx)
{
    const i32 count = static_cast<i32>(GetCount());
    for (i32 root = count / 2 - 1; root >= 0; --root)
        HeapSift(cmp, ctx, root, count - 1);
    for (i32 last = count - 1; last > 0; --last) {
        SwapSlots(buffer + first, buffer + first + last);
        HeapSift(cmp, ctx, 0, last - 1);
    }
}

template <typename T>
void QvArray<T>::HeapSift(CompareFunc cmp, void* ctx, i32 root, i32 last)
{
    T* heap = buffer + first;
    for (;;) {
        const i64 left = 2 * i64(root) + 1;
        if (left > last)
            return;
        i32 child = static_cast<i32>(left);
        if (child < last && cmp(heap[child], heap[child + 1], ctx) < 0)
            ++child;
        if (cmp(heap[root], heap[child], ctx) >= 0)
            return;
        SwapSlots(heap + root, heap + child);
        root = child;
    }
}

template <typename T>
T* QvArray<T>::Allocate(u32 slots)
{
    void* block = std::malloc(size_t(slots) * sizeof(T));
    if (block == nullptr)
        throw -1;
    return static_cast<T*>(block);
}

template <typename T>
void QvArray<T>::Resize(u32 slots)
{
    // The elements are bitwise movable (asserted above), so realloc may carry them.
    void* grown = std::realloc(static_cast<void*>(buffer), size_t(slots) * sizeof(T));
    if (grown == nullptr)
        throw -1;
    buffer = static_cast<T*>(grown);
    capacity = slots;
}

template <typename T>
void QvArray<T>::CopyElementsFrom(const QvArray& other)
{
    first = end = other.first;
    for (u32 slot = other.first; slot < other.end; ++slot) {
        new (buffer + slot) T(other.buffer[slot]);
        ++end;
    }
}

template <typename T>
void QvArray<T>::DestroyElements()
{
    for (u32 slot = first; slot < end; ++slot)
        buffer[slot].~T();
    first = end = 0;
}

template <typename T>
void QvArray<T>::ThrowUnlessSlotsFitI32() const
{
    if (end > u32(INT32_MAX))
        throw -1;
}

template <typename T>
void QvArray<T>::MoveSlots(u32 to, u32 from, u32 n)
{
    // Bitwise movable elements (asserted above) move as raw bytes.
    std::memmove(static_cast<void*>(buffer + to), static_cast<const void*>(buffer + from), size_t(n) * sizeof(T));
}

template <typename T>
void QvArray<T>::SwapSlots(T* a, T* b)
{
    // Bitwise movable elements (asserted above) swap as raw bytes.
    alignas(T) unsigned char held[sizeof(T)];
    std::memcpy(held, static_cast<const void*>(a), sizeof(T));
    std::memcpy(static_cast<void*>(a), static_cast<const void*>(b), sizeof(T));
    std::memcpy(static_cast<void*>(b), held, sizeof(T));
}
