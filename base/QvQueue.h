// QvQueue<T>: a fixed ring of items under a lock, allocated once; it holds at
// most capacity - 1 items. Producers on any thread post; one consumer takes
// the oldest item. Posting copies one item in, taking moves it out; neither
// allocates beyond what the item's copy does. The PreProcessQueue hook runs on
// the taking thread with the lock held.
#pragma once

#include "QvLock.h"
#include "QvLockHold.h"
#include "QvTypes.h"

#include <memory>
#include <utility>

template <typename T>
class QvQueue {
public:
    // Tells whether a waiting item (queued) stands for the new one (item).
    using SameFunction = bool (*)(const T& queued, const T& item);

    // A capacity below 2 becomes 2 (one item).
    explicit QvQueue(u32 capacity);
    virtual ~QvQueue() = default;
    QvQueue(const QvQueue&) = delete;
    QvQueue& operator=(const QvQueue&) = delete;

    // Appends the item; false when capacity - 1 items already wait.
    [[nodiscard]] virtual bool Post(const T& item);
    // When an item equal to this one waits (by same, or by T::operator== when
    // same is null), adds nothing: with replace the waiting item is overwritten
    // in place, and the answer is true. Otherwise appends through Post, as one
    // step with the search; false on a full ring.
    [[nodiscard]] virtual bool PostOnce(const T& item, SameFunction same, bool replace);
    // Takes the oldest item; false when none waits.
    [[nodiscard]] bool GetNextEvent(T& item);
    // The same, and tells in the same hold of the lock whether another item
    // waits after it (false when none was taken).
    [[nodiscard]] bool GetNextEvent(T& item, bool& anotherWaits);
    // The number of waiting items.
    u32 GetNumEvents();
    // Removes the newest waiting item, the one the latest Post appended;
    // false when none waits.
    [[nodiscard]] bool TakeBackNewest();

protected:
    // Called with the lock held just before GetNextEvent takes the item at
    // head; tail is the next free slot. Does nothing here.
    virtual void PreProcessQueue(T* /*items*/, u32 /*capacity*/, i32 /*head*/, i32 /*tail*/) {}

    // Whether capacity - 1 items wait.
    bool IsFull();
    // The ring's lock (recursive), for a derived queue whose own state must
    // change in one step with the ring's.
    QvLock& RingLock() { return lock; }
    // Post and GetNextEvent for a caller that already holds RingLock, so a
    // run of them takes the lock once.
    [[nodiscard]] bool PostHeld(const T& item);
    [[nodiscard]] bool TakeHeld(T& item);

private:
    // With the lock held.
    u32 CountWaiting() const;
    bool FullLocked() const;
    // The slot after at, wrapping at the end (without a division, which would
    // lengthen every hold of the lock).
    i32 Next(i32 at) const { return u32(at) + 1 == capacity ? 0 : at + 1; }

    u32 capacity;
    std::unique_ptr<T[]> items;
    i32 head = -1;  // the oldest waiting item; -1 when empty
    i32 tail = 0;   // the next free slot
    QvLock lock;
};

template <typename T>
QvQueue<T>::QvQueue(u32 requested) : capacity(requested < 2 ? 2 : requested), items(new T[capacity])
{
}

template <typename T>
bool QvQueue<T>::Post(const T& item)
{
    const QvLockHold hold(lock);
    return PostHeld(item);
}

template <typename T>
bool QvQueue<T>::PostHeld(const T& item)
{
    if (FullLocked())
        return false;
    if (head == -1)
        head = tail;
    items[tail] = item;
    tail = Next(tail);
    return true;
}

template <typename T>
bool QvQueue<T>::PostOnce(const T& item, SameFunction same, bool replace)
{
    const QvLockHold hold(lock);
    const u32 waiting = CountWaiting();
    for (u32 i = 0, at = u32(head); i < waiting; ++i, at = u32(Next(i32(at)))) {
        if (same != nullptr ? same(items[at], item) : items[at] == item) {
            if (replace)
                items[at] = item;
            return true;
        }
    }
    // A full ring answers here: a derived Post may wait for space, which
    // would never come while this thread holds the lock.
    if (FullLocked())
        return false;
    return Post(item);
}

template <typename T>
bool QvQueue<T>::GetNextEvent(T& item)
{
    const QvLockHold hold(lock);
    return TakeHeld(item);
}

template <typename T>
bool QvQueue<T>::GetNextEvent(T& item, bool& anotherWaits)
{
    const QvLockHold hold(lock);
    const bool taken = TakeHeld(item);
    anotherWaits = head != -1;
    return taken;
}

template <typename T>
bool QvQueue<T>::TakeHeld(T& item)
{
    if (head == -1)
        return false;
    PreProcessQueue(items.get(), capacity, head, tail);
    item = std::move(items[head]);
    head = Next(head);
    if (head == tail)
        head = -1;
    return true;
}

template <typename T>
u32 QvQueue<T>::GetNumEvents()
{
    const QvLockHold hold(lock);
    return CountWaiting();
}

template <typename T>
bool QvQueue<T>::TakeBackNewest()
{
    const QvLockHold hold(lock);
    if (head == -1)
        return false;
    tail = tail == 0 ? i32(capacity) - 1 : tail - 1;
    if (tail == head)
        head = -1;
    return true;
}

template <typename T>
bool QvQueue<T>::IsFull()
{
    const QvLockHold hold(lock);
    return FullLocked();
}

template <typename T>
u32 QvQueue<T>::CountWaiting() const
{
    if (head == -1)
        return 0;
    return head >= tail ? u32(tail + i32(capacity) - head) : u32(tail - head);
}

template <typename T>
bool QvQueue<T>::FullLocked() const
{
    return Next(tail) == head;
}
