// QvStack<T>: a linked stack, one heap node per element. The stack owns its
// nodes and frees them when it is destroyed. No locking; its owner guards it.
// Push and Pop answer result codes.
#pragma once

#include "QvTypes.h"

#include <new>

template <typename T>
class QvStack {
    struct Node {
        T value;
        Node* next;
    };

public:
    QvStack() = default;
    QvStack(const QvStack&) = delete;
    QvStack& operator=(const QvStack&) = delete;
    ~QvStack();

    u32 GetCount() const { return count; }

    // 0, or kQvErrOutOfMemory when no node can be had.
    [[nodiscard]] QvResult Push(const T& value);
    // Hands out the top value and frees its node; kQvErrFailure on an empty
    // stack, with out untouched.
    [[nodiscard]] QvResult Pop(T& out);

private:
    Node* top = nullptr;
    u32 count = 0;
};

template <typename T>
QvStack<T>::~QvStack()
{
    while (top != nullptr) {
        Node* below = top->next;
        delete top;
        top = below;
    }
}

template <typename T>
QvResult QvStack<T>::Push(const T& value)
{
    Node* node = new (std::nothrow) Node{value, top};
    if (node == nullptr)
        return kQvErrOutOfMemory;
    top = node;
    ++count;
    return kQvOK;
}

template <typename T>
QvResult QvStack<T>::Pop(T& out)
{
    if (top == nullptr)
        return kQvErrFailure;
    out = top->value;
    Node* popped = top;
    top = popped->next;
    --count;
    delete popped;
    return kQvOK;
}
