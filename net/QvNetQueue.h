// The write queue of a network client: nodes holding a private copy of each
// write, in the order made. The client that owns it guards it with its queue
// lock; the queue itself takes no lock.
#pragma once

#include "IQvNetClient.h"

#include <memory>

class QvNetQueueNode {
public:
    // Copies length bytes of data (no copy for a length of 0).
    QvNetQueueNode(IQvNetClient::CMD command, const u8* data, u32 length);
    virtual ~QvNetQueueNode() = default;

    IQvNetClient::CMD command;
    std::unique_ptr<u8[]> data;
    u32 length;
    u32 sent = 0;  // advanced after a partial send
    std::unique_ptr<QvNetQueueNode> next;
};

class QvNetWriteQueue {
public:
    QvNetWriteQueue() = default;
    ~QvNetWriteQueue() { Clear(); }
    QvNetWriteQueue(const QvNetWriteQueue&) = delete;
    QvNetWriteQueue& operator=(const QvNetWriteQueue&) = delete;

    // kQvErrOutOfMemory when the copy cannot be made; the queue is unchanged.
    [[nodiscard]] QvResult Append(IQvNetClient::CMD command, const u8* data, u32 length);
    QvNetQueueNode* Head() { return head.get(); }
    bool IsEmpty() const { return head == nullptr; }
    std::unique_ptr<QvNetQueueNode> PopHead();
    void Clear();

private:
    std::unique_ptr<QvNetQueueNode> head;
    QvNetQueueNode* tail = nullptr;
};
