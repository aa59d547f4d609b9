/*
 * Keeps pending writes as a singly linked list in which each node owns the next, while a raw tail
 * pointer lets Append work without walking the list. tail is null exactly when head is, so a
 * change at one end must keep the other in step.
 */
#include "QvNetQueue.h"

#include <cstring>
#include <new>

QvNetQueueNode::QvNetQueueNode(IQvNetClient::CMD command, const u8* data, u32 length)
    : command(command), length(length)
{
    if (length > 0) {
        this->data.reset(new u8[length]);
        // Null data with a non-zero length queues that many zero bytes.
        if (data != nullptr)
            std::memcpy(this->data.get(), data, length);
        else
            std::memset(this->data.get(), 0, length);
    }
}

QvResult QvNetWriteQueue::Append(IQvNetClient::CMD command, const u8* data, u32 length)
{
    std::unique_ptr<QvNetQueueNode> node;
    try {
        node = std::make_unique<QvNetQueueNode>(command, data, length);
    } catch (const std::bad_alloc&) {
        return kQvErrOutOfMemory;
    }
    QvNetQueueNode* added = node.get();
    if (tail != nullptr)
        tail->next = std::move(node);
    else
        head = std::move(node);
    tail = added;
    return kQvOK;
}

std::unique_ptr<QvNetQueueNode> QvNetWriteQueue::PopHead()
{
    std::unique_ptr<QvNetQueueNode> node = std::move(head);
    if (node != nullptr) {
        // Without this move the returned node would still own the rest of the queue.
        head = std::move(node->next);
        if (head == nullptr)
            tail = nullptr;
    }
    return node;
}

void QvNetWriteQueue::Clear()
{
    // Iteratively, so a long queue does not recurse through the nodes.
    while (head != nullptr)
        head = std::move(head->next);
    tail = nullptr;
}
