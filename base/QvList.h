// QvList<T>: a doubly linked list, one heap node per element, walked from the
// head with an iterator that is past the end after the tail. The list owns its
// nodes and frees them when it is destroyed. No locking; its owner guards it.
// Additions answer result codes: 0, kQvErrFailure for an iterator past the
// end, kQvErrOutOfMemory when no node can be had.
#pragma once

#include "QvTypes.h"

#include <new>

template <typename T>
class QvList {
    struct Node {
        Node* prev;
        Node* next;
        T value;
    };

public:
    // One node of the list, or past the end. An iterator of a removed node
    // must not be used.
    class iter {
    public:
        iter() = default;

        explicit operator bool() const { return node != nullptr; }  // false past the end
        T& operator*() const { return node->value; }
        T* operator->() const { return &node->value; }
        iter& operator++()
        {
            node = node->next;
            return *this;
        }
        bool operator==(const iter&) const = default;

    private:
        friend class QvList;
        explicit iter(Node* at) : node(at) {}

        Node* node = nullptr;
    };

    QvList() = default;
    QvList(const QvList&) = delete;
    QvList& operator=(const QvList&) = delete;
    ~QvList() { Clear(); }

    iter GetHead() { return iter(head); }
    iter GetTail() { return iter(tail); }
    u32 GetCount() const { return count; }

    [[nodiscard]] QvResult AddHead(const T& value);
    [[nodiscard]] QvResult AddTail(const T& value);
    // Before the iterator's node; kQvErrFailure for an iterator past the end.
    [[nodiscard]] QvResult InsertBefore(iter& at, const T& value);

    // Unlinks and frees the iterator's node and leaves the iterator past the
    // end; nothing for an iterator past the end.
    void Remove(iter& at);
    // Nothing on an empty list.
    void RemoveHead();
    void RemoveTail();
    void Clear();

private:
    // Links a new node between prev and next (either may be null).
    [[nodiscard]] QvResult Link(Node* prev, Node* next, const T& value);
    void Unlink(Node* node);

    Node* head = nullptr;
    Node* tail = nullptr;
    u32 count = 0;
};

template <typename T>
QvResult QvList<T>::AddHead(const T& value)
{
    return Link(nullptr, head, value);
}

template <typename T>
QvResult QvList<T>::AddTail(const T& value)
{
    return Link(tail, nullptr, value);
}

template <typename T>
QvResult QvList<T>::InsertBefore(iter& at, const T& value)
{
    if (at.node == nullptr)
        return kQvErrFailure;
    return Link(at.node->prev, at.node, value);
}

template <typename T>
void QvList<T>::Remove(iter& at)
{
    if (at.node == nullptr)
        return;
    Unlink(at.node);
    at.node = nullptr;
}

template <typename T>
void QvList<T>::RemoveHead()
{
    if (head != nullptr)
        Unlink(head);
}

template <typename T>
void QvList<T>::RemoveTail()
{
    if (tail != nullptr)
        Unlink(tail);
}

template <typename T>
void QvList<T>::Clear()
{
    while (head != nullptr)
        Unlink(head);
}

template <typename T>
QvResult QvList<T>::Link(Node* prev, Node* next, const T& value)
{
    Node* node = new (std::nothrow) Node{prev, next, value};
    if (node == nullptr)
        return kQvErrOutOfMemory;
    (prev != nullptr ? prev->next : head) = node;
    (next != nullptr ? next->prev : tail) = node;
    ++count;
    return kQvOK;
}

template <typename T>
void QvList<T>::Unlink(Node* node)
{
    (node->prev != nullptr ? node->prev->next : head) = node->next;
    (node->next != nullptr ? node->next->prev : tail) = node->prev;
    --count;
    delete node;
}
