#include "QvNetClientProtocol.h"

#include "QvNetwork.h"
#include "QvSemaphoreHold.h"

QvNetClientProtocol::QvNetClientProtocol() : queueLockReady(queueLock.Init(1, nullptr)) {}

QvNetClientProtocol::~QvNetClientProtocol()
{
    closing = true;
    if (queueLockReady) {
        QvSemaphoreHold hold(queueLock);
        pending.Clear();
    }
    child.reset();
    owner = {};
}

QvResult QvNetClientProtocol::Init(QvNetwork& newNetwork, QvNetClientCallback newCallback, void* newContext)
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    child.reset();
    QvSemaphoreHold hold(queueLock);
    passThrough = false;
    closing = false;
    owner = {&newNetwork, newCallback, newContext};
    return kQvOK;
}

QvResult QvNetClientProtocol::BeginConnect(const QvStringEx& url)
{
    if (owner.network == nullptr)
        return kQvNetErrNoNetwork;
    // Cleared before the child opens: its first event may already close us.
    closing = false;
    child.reset(owner.network->OpenNetworkClient(url, ChildReadCallback, this, true));
    const QvResult opened = child != nullptr ? OnChildOpened() : kQvOK;
    {
        QvSemaphoreHold hold(queueLock);
        while (std::unique_ptr<QvNetQueueNode> node = pending.PopHead()) {
            if (child != nullptr && QvSucceeded(opened))
                (void)ForwardToChild(node->command, node->data.get(), node->length);
        }
        passThrough = true;
    }
    return opened;
}

QvResult QvNetClientProtocol::ForwardToChild(CMD command, const u8* data, u32 length)
{
    return child->Write(command, data, length);
}

QvResult QvNetClientProtocol::Write(CMD command, const u8* data, u32 length)
{
    if (!queueLockReady)
        return kQvErrOutOfMemory;
    QvSemaphoreHold hold(queueLock);
    if (!passThrough)
        return QueueDataForWrite(command, data, length);
    if (child == nullptr)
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
        passThrough = true;
    }
    return child != nullptr ? child->Shutdown() : kQvOK;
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
    if (child == nullptr)
        return kQvOK;
    if (QvSucceeded(child->Close(deferThread)))
        child.reset();
    return kQvOK;
}

IQvNetClient::STATE QvNetClientProtocol::GetState()
{
    return child != nullptr ? child->GetState() : kStateNoChild;
}

void QvNetClientProtocol::SetState(STATE state)
{
    if (child != nullptr)
        child->SetState(state);
}

i32 QvNetClientProtocol::ClientCallback(i32 event, u8* data, u32 length)
{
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
    return static_cast<QvNetClientProtocol*>(context)->OnChildRead(event, child, data, length);
}
