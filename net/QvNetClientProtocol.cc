/*
 * Keeps one current child connection and moves writes down to it and events up from it. Writes
 * collect in pending until OpenChild has installed a child and flushed them; from then on
 * passThrough sends them straight to ForwardToChild. The child's events enter at
 * ChildReadCallback, which drops those of a replaced child and hands the others to OnChildRead.
 * childLock guards the child pointer and queueLock the write queue; where both are held, queueLock
 * is taken first.
 */
#include "QvNetClientProtocol.h"

#include "QvClock.h"
#include "QvLockHold.h"
#include "QvNetwork.h"
#include "QvSemaphoreHold.h"
#include "QvTrace.h"

namespace {

// The protocol clients whose child events this thread is delivering,
// innermost first: a client closed or deleted from inside its own callback
// cannot wait for the thread it runs on.
struct Delivery {
    const QvNetClientProtocol* client;
    const Delivery* outer;
};
// One list per thread, so Delivering answers for the calling thread only and not for a delivery
// running on another.
thread_local const Delivery* deliveries = nullptr;

bool Delivering(const QvNetClientProtocol* client)
{
    for (const Delivery* delivery = deliveries; delivery != nullptr; delivery = delivery->outer)
        if (delivery->client == client)
            return true;
    return false;
}

}  // namespace

QvNetClientProtocol::QvNetClientProtocol() : queueLockReady(queueLock.Init(1, nullptr)) {}

QvNetClientProtocol::~QvNetClientProtocol()
{
    closing = true;
    if (queueLockReady) {
        QvSemaphoreHold hold(queueLock);
        pending.Clear();
    }
    // Declared outside the block so that the current child is released without childLock: a child
    // thread delivering an event needs that lock in ChildReadCallback.
    std::shared_ptr<IQvNetClient> last;
    {
        QvLockHold hold(childLock);
        last = std::move(child);
        kept.clear();
    }
    last.reset();
    owner = {};
}

QvResult QvNetClientProtocol::Init(QvNetwork& newNetwork, QvNetClientCallback newCallback, void* newContext)
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    std::shared_ptr<IQvNetClient> old;
    {
        QvLockHold hold(childLock);
        old = std::move(child);
    }
    old.reset();
    QvSemaphoreHold hold(queueLock);
    // Writes queue again from here until OpenChild flushes them and sets passThrough.
    passThrough = false;
    closing = false;
    owner = {&newNetwork, newCallback, newContext};
    return kQvOK;
}

QvResult QvNetClientProtocol::BeginConnect(const QvStringEx& url)
{
    return OpenChild(url, nullptr);
}

QvResult QvNetClientProtocol::ReplaceChild(const IQvNetClient* ending, const QvStringEx& url)
{
    return OpenChild(url, ending);
}

QvResult QvNetClientProtocol::OpenChild(const QvStringEx& url, const IQvNetClient* ending)
{
    if (owner.network == nullptr)
        return kQvNetErrNoNetwork;
    std::shared_ptr<IQvNetClient> old;
    std::shared_ptr<IQvNetClient> opened;
    {
        // Held while the child opens, so that its first event finds it
        // current.
        QvLockHold hold(childLock);
        // The test and the swap share one hold of childLock, so a Close that has already taken
        // ending away wins and nothing is opened.
        if (ending != nullptr && child.get() != ending)
            return kQvNetErrClosed;
        // Cleared before the child opens: its first event may already close us.
        closing = false;
        old = std::move(child);
        child.reset(owner.network->OpenNetworkClient(url, ChildReadCallback, this, true));
        opened = child;
    }
    // Deferred because ReplaceChild runs on the old child's own thread, which cannot wait for
    // itself.
    if (old != nullptr)
        LetGo(std::move(old), true);
    const QvResult result = opened != nullptr ? OnChildOpened() : kQvOK;
    {
        // The queue is emptied even without a child or after a failed OnChildOpened; the nodes are
        // then just freed. passThrough changes under the same hold, so a concurrent Write either
        // joins the queue before the flush or reaches the child after it, and the order is kept.
        QvSemaphoreHold hold(queueLock);
        while (std::unique_ptr<QvNetQueueNode> node = pending.PopHead()) {
            if (opened != nullptr && QvSucceeded(result))
                static_cast<void>(ForwardToChild(node->command, node->data.get(), node->length));
        }
        passThrough = true;
    }
    return result;
}

// owner.network is set whenever there is a child to let go, since OpenChild alone stores one and
// tests the network first.
void QvNetClientProtocol::LetGo(std::shared_ptr<IQvNetClient> old, bool deferThread)
{
    static_cast<void>(old->Close(deferThread));
    if (!deferThread)
        return;  // its thread has ended; the last holder deletes it
    QvLockHold hold(childLock);
    handedOver = true;
    // If the disposer refuses the child, the reference in kept puts off its deletion until this
    // client's destructor, as its thread may still be running.
    if (!owner.network->DisposeClient(old))
        kept.push_back(std::move(old));
}

std::shared_ptr<IQvNetClient> QvNetClientProtocol::GetChild() const
{
    // The lock covers only the copy; the caller's own reference then keeps the child alive if
    // Close takes it out of use meanwhile.
    QvLockHold hold(childLock);
    return child;
}

bool QvNetClientProtocol::IsCurrentChild(const IQvNetClient* candidate) const
{
    QvLockHold hold(childLock);
    return child != nullptr && child.get() == candidate;
}

QvResult QvNetClientProtocol::ForwardToChild(CMD command, const u8* data, u32 length)
{
    const std::shared_ptr<IQvNetClient> current = GetChild();
    if (current == nullptr)
        return kQvNetErrNoClient;
    return current->Write(command, data, length);
}

QvResult QvNetClientProtocol::Write(CMD command, const u8* data, u32 length)
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    // Held through the child's Write, so writes from several threads reach the child one at a time
    // and none overtakes a flush.
    QvSemaphoreHold hold(queueLock);
    if (!passThrough)
        return QueueDataForWrite(command, data, length);
    // Tested before ForwardToChild because an override that holds writes back could otherwise
    // accept data with no child to send it to.
    if (GetChild() == nullptr)
        return kQvNetErrNoClient;
    return ForwardToChild(command, data, length);
}

QvResult QvNetClientProtocol::QueueDataForWrite(CMD command, const u8* data, u32 length)
{
    return pending.Append(command, data, length);
}

QvResult QvNetClientProtocol::QueuePendingWrite(CMD command, const u8* data, u32 length)
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    // Takes the lock itself, unlike QueueDataForWrite, so it must not be called from
    // ForwardToChild, which already runs under this semaphore of one.
    QvSemaphoreHold hold(queueLock);
    return pending.Append(command, data, length);
}

std::vector<std::unique_ptr<QvNetQueueNode>> QvNetClientProtocol::TakePendingWrites()
{
    std::vector<std::unique_ptr<QvNetQueueNode>> taken;
    if (!queueLockReady)
        return taken;
    QvSemaphoreHold hold(queueLock);
    while (std::unique_ptr<QvNetQueueNode> node = pending.PopHead())
        taken.push_back(std::move(node));
    return taken;
}

QvResult QvNetClientProtocol::Shutdown()
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    {
        QvSemaphoreHold hold(queueLock);
        closing = true;
        // Later writes go to the child, or fail with kQvNetErrNoClient, instead of queueing for a
        // connection that is ending.
        passThrough = true;
    }
    // The child stays current after Shutdown, so its final events still pass ChildReadCallback.
    const std::shared_ptr<IQvNetClient> current = GetChild();
    return current != nullptr ? current->Shutdown() : kQvOK;
}

QvResult QvNetClientProtocol::Close(bool deferThread)
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    {
        QvSemaphoreHold hold(queueLock);
        closing = true;
        passThrough = true;
    }
    // From inside this client's own callback its thread can only be handed
    // over.
    deferThread = deferThread || Delivering(this);
    std::shared_ptr<IQvNetClient> old;
    bool waitForRetired = false;
    {
        QvLockHold hold(childLock);
        old = std::move(child);
        // Close(true) leaves handedOver set for a later call. For example, after a Close(true)
        // from a callback, the owner's Close(false) finds no child but still sees the flag and
        // waits for the disposer.
        waitForRetired = !deferThread && handedOver;
        if (waitForRetired)
            handedOver = false;
    }
    if (old != nullptr)
        LetGo(std::move(old), deferThread);
    // A thread of a child let go earlier may still run in this client's
    // callbacks; the owner may delete this client once Close(false) returns.
    if (waitForRetired && owner.network != nullptr &&
        !owner.network->DrainDisposer(QvClock::GiveUpMs(kRetiredWaitMs)))
        _Trace("Protocol client: a connection let go did not end in time\n", 2);
    return kQvOK;
}

IQvNetClient::STATE QvNetClientProtocol::GetState()
{
    const std::shared_ptr<IQvNetClient> current = GetChild();
    return current != nullptr ? current->GetState() : kStateNoChild;
}

void QvNetClientProtocol::SetState(STATE state)
{
    if (const std::shared_ptr<IQvNetClient> current = GetChild())
        current->SetState(state);
}

i32 QvNetClientProtocol::ClientCallback(i32 event, u8* data, u32 length)
{
    // Raised with this client as the sender, so the owner does not see the child.
    return owner.Raise(this, event, data, length);
}

i32 QvNetClientProtocol::OnChildRead(i32 event, IQvNetClient*, u8* data, u32 length)
{
    return ClientCallback(event, data, length);
}

i32 QvNetClientProtocol::ChildReadCallback(i32 event, IQvNetClient* child, void* context, u8* data, u32 length)
{
    if (context == nullptr)
        return kQvNetErrNoClient;
    auto* self = static_cast<QvNetClientProtocol*>(context);
    {
        // The owner has moved on to another connection: this one's news,
        // its end included, is stale.
        QvLockHold hold(self->childLock);
        // A null child lets the event through: after Close has taken the child away its last
        // events still go up, and only a different current child makes them stale.
        if (self->child != nullptr && self->child.get() != child)
            return kQvOK;
    }
    // childLock is free by now, because the callback may call Close or BeginConnect, which take
    // it. The record lives in this stack frame and links to the outer one, so it can be unhooked
    // afterwards without touching self.
    const Delivery delivery{self, deliveries};
    deliveries = &delivery;
    // self may be gone once this returns: the owner may delete it inside.
    const i32 answer = self->OnChildRead(event, child, data, length);
    deliveries = delivery.outer;
    return answer;
}
