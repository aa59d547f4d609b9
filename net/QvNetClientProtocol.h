// QvNetClientProtocol: the base of clients that speak a protocol over one
// child client they own (HTTP, proxy tunnel, Tolvex). Writes made before
// BeginConnect wait in its queue and reach the new child first, in order;
// afterwards they pass straight through. Events arrive on the child's worker
// thread through OnChildRead and go up from there; those of a child already
// replaced by another are dropped. One lock guards which child is current:
// every thread works on a counted reference to it, a child let go from a
// callback (or while its thread may still run) is deleted by the network
// object's disposer after its thread, and Close(false) waits for the threads
// of every child let go before. A client whose queue lock could not be set up
// answers kQvErrOutOfMemory to Init, Write, Shutdown and Close.
#pragma once

#include "IQvNetClient.h"
#include "QvLock.h"
#include "QvNetClientOwner.h"
#include "QvNetQueue.h"
#include "QvSemaphore.h"

#include <atomic>
#include <memory>
#include <vector>

class QvNetClientProtocol : public IQvNetClient {
public:
    QvNetClientProtocol();
    // Sets closing, drops the pending writes, deletes the child.
    ~QvNetClientProtocol() override;
    QvNetClientProtocol(const QvNetClientProtocol&) = delete;
    QvNetClientProtocol& operator=(const QvNetClientProtocol&) = delete;

    [[nodiscard]] QvResult Init(QvNetwork& network, QvNetClientCallback callback, void* context) override;
    // Opens the child for the URL, letting go of one still open, and flushes
    // the pending writes to it. A child that cannot be opened still answers
    // 0: later writes then fail with kQvNetErrNoClient.
    [[nodiscard]] QvResult BeginConnect(const QvStringEx& url) override;
    [[nodiscard]] QvResult Shutdown() override;
    // Lets go of the child; without deferThread also waits (each within its
    // give-up bound) for the threads of the children let go before.
    [[nodiscard]] QvResult Close(bool deferThread) override;
    [[nodiscard]] QvResult Write(const u8* data, u32 length) override { return Write(kCmdData, data, length); }
    [[nodiscard]] QvResult Write(CMD command, const u8* data, u32 length) override;
    // The child's state; kStateNoChild without one.
    STATE GetState() override;
    void SetState(STATE state) override;
    [[nodiscard]] i32 ClientCallback(i32 event, u8* data, u32 length) override;
    // Appends to the pending writes; the caller holds the queue lock.
    [[nodiscard]] QvResult QueueDataForWrite(CMD command, const u8* data, u32 length) override;

    // Passes the child's event up unchanged; protocols override it.
    [[nodiscard]] virtual i32 OnChildRead(i32 event, IQvNetClient* child, u8* data, u32 length);

    // The callback given to the child; context is the protocol client. An
    // event of a child that another has replaced is dropped (answer 0).
    [[nodiscard]] static i32 ChildReadCallback(i32 event, IQvNetClient* child, void* context, u8* data, u32 length);

protected:
    // Runs once the child is open, before the writes made earlier reach it,
    // so a protocol can send what must go first (peer name, start of TLS). A
    // failure drops those writes and becomes BeginConnect's answer.
    [[nodiscard]] virtual QvResult OnChildOpened() { return kQvOK; }
    // Every write bound for the child passes here, under the queue lock; a
    // protocol may hold writes back.
    [[nodiscard]] virtual QvResult ForwardToChild(CMD command, const u8* data, u32 length);

    QvNetwork* GetNetwork() const { return owner.network; }
    // The current child, kept alive while the caller holds it; null when
    // closed.
    std::shared_ptr<IQvNetClient> GetChild() const;
    bool IsCurrentChild(const IQvNetClient* candidate) const;
    // On the read thread of ending: opens a child for the URL in its place,
    // as BeginConnect does. kQvNetErrClosed, nothing opened, when ending is
    // no longer the current child (the client was closed or connected anew
    // meanwhile).
    [[nodiscard]] QvResult ReplaceChild(const IQvNetClient* ending, const QvStringEx& url);
    // Set by Shutdown and Close until the next BeginConnect.
    bool IsClosing() const { return closing; }
    // The pending writes, each under the queue lock: a derived client holds
    // back what the child refused and takes it out again, oldest first.
    [[nodiscard]] QvResult QueuePendingWrite(CMD command, const u8* data, u32 length);
    std::vector<std::unique_ptr<QvNetQueueNode>> TakePendingWrites();

private:
    static constexpr u32 kRetiredWaitMs = 10000;

    [[nodiscard]] QvResult OpenChild(const QvStringEx& url, const IQvNetClient* ending);
    // Closes a child taken out of use; one whose thread may still run
    // (deferThread) goes to the disposer.
    void LetGo(std::shared_ptr<IQvNetClient> old, bool deferThread);

    QvNetClientOwner owner;
    mutable QvLock childLock;
    std::shared_ptr<IQvNetClient> child;  // guarded by childLock
    // Set when a child was let go while its thread may still run, until
    // Close(false) has waited for it; guarded by childLock.
    bool handedOver = false;
    // Children let go that the disposer could not take; guarded by childLock.
    std::vector<std::shared_ptr<IQvNetClient>> kept;
    QvSemaphore queueLock;
    QvNetWriteQueue pending;  // guarded by queueLock
    bool passThrough = false;  // guarded by queueLock
    std::atomic<bool> closing = false;  // set from the child's thread too
    bool queueLockReady;
};
