// QvNetClientBase: the common part of clients that own their transport (the
// socket and file clients): state, owner's callback and the write queue with
// its lock. The owner calls it from any thread; events are raised on the
// client's worker thread, each first shown to the network object's
// connectivity watch. A client whose queue lock could not be set up answers
// Init and QueueDataForWrite with kQvErrOutOfMemory.
#pragma once

#include "IQvNetClient.h"
#include "QvNetClientOwner.h"
#include "QvNetQueue.h"
#include "QvSemaphore.h"

#include <atomic>

class QvNetClientBase : public IQvNetClient {
public:
    QvNetClientBase();
    ~QvNetClientBase() override = default;
    QvNetClientBase(const QvNetClientBase&) = delete;
    QvNetClientBase& operator=(const QvNetClientBase&) = delete;

    [[nodiscard]] QvResult Init(QvNetwork& network, QvNetClientCallback callback, void* context) override;
    [[nodiscard]] QvResult Write(const u8* data, u32 length) override { return Write(kCmdData, data, length); }
    using IQvNetClient::Write;
    STATE GetState() override { return state.load(); }
    void SetState(STATE newState) override { state.store(newState); }
    // kQvNetErrNoNetwork without a network object, kQvNetErrNoClient without
    // a callback, else the callback's answer.
    [[nodiscard]] i32 ClientCallback(i32 event, u8* data, u32 length) override;
    // Appends a copy under the queue lock: 0 or kQvErrOutOfMemory.
    [[nodiscard]] QvResult QueueDataForWrite(CMD command, const u8* data, u32 length) override;

protected:
    QvNetwork* GetNetwork() const { return owner.network; }

    std::atomic<STATE> state{kStateClosed};
    QvSemaphore queueLock;
    QvNetWriteQueue queue;  // guarded by queueLock

private:
    QvNetClientOwner owner;
    bool queueLockReady;
};
