/*
 * Carries messages between the program and the driver's user client. Outgoing ones are marshalled
 * into a fresh buffer and handed to the client call that fits their length; incoming ones reach
 * Notification and pass through Handle, which decodes, delivers and acknowledges them. The state
 * mutex orders opening and closing, the delivery lock guards the pairs and sinks, and where both
 * are held the state mutex is taken first. SendMessage takes neither and looks at channelOpen
 * instead. Some paths take the delivery lock again on a thread that already holds it, so it must
 * be re-entrant.
 */
#include "QvDrvMsgServiceMac.h"

#include "QvDeviceCodes.h"
#include "QvDrvMsgHandles.h"
#include "QvDrvMsgNotification.h"
#include "QvLockHold.h"
#include "QvRunLoop.h"
#include "QvTrace.h"

#include <algorithm>
#include <cstdio>
#include <new>

QvDrvMsgServiceMac::QvDrvMsgServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService, u32 appIdIn)
    : client(std::make_unique<QvKIODrvMsg>()), appId(appIdIn)
{
    client->SetAppId(appId);
    if (subService != nullptr)
        static_cast<void>(client->connect(subService));  // unconnected, Open fails
}

QvDrvMsgServiceMac::~QvDrvMsgServiceMac()
{
    if (thread.IsStarted())
        static_cast<void>(Close());  // nothing is left to tell of a failure
    // When the thread was never started Close has not run, yet sinks may have been set; after a
    // Close both calls find nothing left.
    ForgetPairs();
    DetachSinks();
    client->disconnect();
}

QvResult QvDrvMsgServiceMac::Init(u16)
{
    return kQvOK;
}

QvResult QvDrvMsgServiceMac::Open()
{
    std::lock_guard guard(stateMutex);
    return Start();
}

QvResult QvDrvMsgServiceMac::Start()
{
    if (!client->open())
        return kQvDevErrIOFailed;
    // Cleared before the thread starts, since Handle drops notifications while it is set.
    closing = false;
    return thread.Open([this](QvRunLoop& loop) {
        return client->RegisterOnRunLoop(loop.shared_from_this()) ? kQvOK : kQvDevErrIOFailed;
    });
}

QvResult QvDrvMsgServiceMac::Close()
{
    std::lock_guard guard(stateMutex);
    // Set before anything is torn down, so that Handle turns away new notifications and a delivery
    // under way skips its acknowledgement.
    closing = true;
    // Clearing the flag first makes later sends answer kQvErrFailure while the driver is being
    // asked to close.
    if (channelOpen.exchange(false))
        static_cast<void>(client->CloseDrvMsgIn(client->GetUniqueId()));  // closing goes on regardless
    users = 0;
    const QvResult result = client->IsConnected() ? kQvOK : kQvErrFailure;
    client->close();
    thread.Stop();
    ForgetPairs();
    DetachSinks();
    return result;
}

QvResult QvDrvMsgServiceMac::OpenPipe(QvDrvMsgCallback callback)
{
    std::lock_guard guard(stateMutex);
    if (!client->IsConnected())
        return kQvErrFailure;
    if (!thread.IsStarted()) {
        const QvResult started = Start();
        if (QvFailed(started))
            return started;
    }
    if (!channelOpen) {
        const QvResult opened = OpenChannel();
        if (QvFailed(opened))
            return opened;
    }
    if (callback != nullptr && !IsRegistered(callback, nullptr, 0)) {
        const QvResult registered = RegisterCallback(callback, nullptr, 0);
        if (QvFailed(registered)) {
            // With other users present the channel stays open for them. The count needs no
            // correction, as it grows only after everything has succeeded.
            if (users == 0)
                static_cast<void>(CloseChannel());  // it opened for this call alone; the failure says enough
            return registered;
        }
    }
    ++users;
    return kQvOK;
}

QvResult QvDrvMsgServiceMac::OpenChannel()
{
    if (!client->OpenDrvMsgIn(&Notification, nullptr, appId, client->GetUniqueId(), this))
        return kQvErrFailure;
    // The unique id goes into every block, so it is set before any other
    // thread may send: before the channel counts as open.
    u32 uniqueId = 0;
    // Ask is used because SendGetMessage refuses while channelOpen is false. The version check
    // goes through SendMessage, so it has to wait until the flag is set.
    if (QvSucceeded(Ask(kQvDrvMsgUniqueId, 0, nullptr, nullptr, &uniqueId, sizeof uniqueId)))
        client->SetUniqueId(uniqueId);
    else
        _Trace("Driver message pipe: the driver did not tell the unique id.\n", 2);
    // Until this is set, Handle drops notifications without acknowledging them.
    channelOpen = true;
    if (QvFailed(SendVersionCheck(0)))
        _Trace("Driver message pipe: the version check was refused.\n", 2);
    return kQvOK;
}

QvResult QvDrvMsgServiceMac::ClosePipe()
{
    std::lock_guard guard(stateMutex);
    if (!channelOpen)
        return kQvOK;
    // Three users become two and the answer is 1. The last user is left to CloseChannel, which
    // clears the count only when the driver agrees.
    if (users > 1) {
        --users;
        return 1;
    }
    return CloseChannel();
}

QvResult QvDrvMsgServiceMac::CloseChannel()
{
    // Under the delivery lock, so that a notification being handled is
    // acknowledged before the channel closes and none is handled after.
    QvLockHold hold(deliveryLock);
    if (!client->CloseDrvMsgIn(client->GetUniqueId()))
        return kQvErrFailure;  // still open, its users kept: the next ClosePipe tries again
    users = 0;
    channelOpen = false;
    // The MIDI sinks stay: they outlive the channel, which the next user reopens.
    ForgetPairs();
    return 1;
}

QvResult QvDrvMsgServiceMac::SendMessage(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes)
{
    if (!channelOpen)
        return kQvErrFailure;
    std::unique_ptr<u8[]> buffer;
    const QvResult length = MarshalToSend(id, count, params, sizes, buffer);
    if (QvFailed(length))
        return length;
    return Send(buffer.get(), u32(length));
}

QvResult QvDrvMsgServiceMac::SendGetMessage(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes,
                                            void* reply, u32 replyLength)
{
    if (!channelOpen)
        return kQvErrFailure;
    return Ask(id, count, params, sizes, reply, replyLength);
}

QvResult QvDrvMsgServiceMac::Ask(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes, void* reply,
                                 u32 replyLength)
{
    if (replyLength > kMaxReplyLength)
        return kQvErrInvalidParameter;
    std::unique_ptr<u8[]> buffer;
    const QvResult length = MarshalToSend(id, count, params, sizes, buffer);
    if (QvFailed(length))
        return length;
    // The length is at most kMaxMessageLength here, so the cast to u32 keeps its value.
    const bool answered = u32(length) <= QvKIODrvMsg::kMaxBlockMessage
                              ? client->SendGetDrvMsg(buffer.get(), u32(length), reply, replyLength)
                              : client->SendGetLargeDrvMsg(buffer.get(), u32(length), reply, replyLength);
    return answered ? kQvOK : kQvErrFailure;
}

QvResult QvDrvMsgServiceMac::MarshalToSend(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes,
                                           std::unique_ptr<u8[]>& buffer)
{
    if (count > 0 && sizes == nullptr)
        return kQvErrInvalidParameter;
    // One parameter of 0x1FFF4 bytes gives 8 + 4 + 0x1FFF4 = 0x20000, which still passes; one byte
    // more is refused before anything is allocated.
    const u64 length = GetMarshalLength(count, sizes);
    if (length > kMaxMessageLength)
        return kQvErrOutOfMemory;
    // The nothrow form answers null when memory runs out, which becomes a result code instead of
    // an exception.
    buffer.reset(new (std::nothrow) u8[length]);
    if (buffer == nullptr)
        return kQvErrOutOfMemory;
    return Marshal(buffer.get(), length, id, count, params, sizes);
}

QvResult QvDrvMsgServiceMac::SendMessageMarshaled(const u8* data, u32 length)
{
    if (!channelOpen)
        return kQvErrFailure;
    return Send(data, length);
}

// Does not look at channelOpen itself: SendMessage and SendMessageMarshaled do so before they call
// it.
QvResult QvDrvMsgServiceMac::Send(const u8* message, u32 length)
{
    const bool sent = length <= QvKIODrvMsg::kMaxBlockMessage ? client->SendDrvMsg(message, length)
                                                              : client->SendLargeDrvMsg(message, length);
    return sent ? kQvOK : kQvErrFailure;
}

QvResult QvDrvMsgServiceMac::RegisterCallback(QvDrvMsgCallback callback, void* context, u8 flag)
{
    if (!channelOpen)
        return kQvErrFailure;
    // Recorded first, so that a notification the driver sends as soon as it
    // has registered the pair reaches it.
    const Pair pair{QvDrvMsgHandles::AcquireFunction(callback), QvDrvMsgHandles::Acquire(context), flag};
    {
        QvLockHold hold(deliveryLock);
        pairs.push_back(pair);
    }
    // The lock taken above is given up before the send, so that the I/O thread can deliver to the
    // new pair meanwhile.
    const QvResult result = SendPair(kQvDrvMsgRegister, pair);
    if (QvFailed(result)) {
        QvLockHold hold(deliveryLock);
        // Drops the record together with the two handle uses taken above.
        Forget(pair);
    }
    return result;
}

QvResult QvDrvMsgServiceMac::UnRegisterCallback(QvDrvMsgCallback callback, void* context, u8 flag)
{
    if (!channelOpen)
        return kQvErrFailure;
    // Taking the handles only to name them: a registered pair keeps its own.
    const Pair pair{QvDrvMsgHandles::AcquireFunction(callback), QvDrvMsgHandles::Acquire(context), flag};
    const QvResult result = SendPair(kQvDrvMsgUnregister, pair);
    if (QvSucceeded(result)) {
        QvLockHold hold(deliveryLock);
        Forget(pair);
    }
    // For a pair recorded once whose pointers have no other use, each handle goes from one use to
    // two above, back to one in Forget and to none here. After a refusal only the use taken above
    // is given back, and the record keeps its own.
    QvDrvMsgHandles::Release(pair.callback);
    QvDrvMsgHandles::Release(pair.context);
    return result;
}

QvResult QvDrvMsgServiceMac::SendPair(eQvDrvMsg id, const Pair& pair)
{
    // The parameters point at the pair's own fields. The marshalled message takes 8 + (4 + 4) + (4
    // + 4) + (4 + 1) = 29 bytes.
    const void* params[] = {&pair.callback, &pair.context, &pair.flag};
    const u32 sizes[] = {4, 4, 1};
    return SendMessage(id, 3, params, sizes);
}

QvResult QvDrvMsgServiceMac::SendVersionCheck(u32 value)
{
    const void* params[] = {&value};
    const u32 sizes[] = {4};
    return SendMessage(kQvDrvMsgVersionCheck, 1, params, sizes);
}

// Goes through SendGetMessage and so needs an open channel, unlike the query in OpenChannel. The
// answer goes to the caller alone; the id set in the client is left as it is.
QvResult QvDrvMsgServiceMac::GetUniqueIdFromDriver(u32& id)
{
    u32 answer = 0;
    const QvResult result = SendGetMessage(kQvDrvMsgUniqueId, 0, nullptr, nullptr, &answer, sizeof answer);
    if (QvSucceeded(result))
        id = answer;
    return result;
}

// A sink that is replaced or cleared here is not told: DriverMessagesDetached is called from
// DetachSinks.
void QvDrvMsgServiceMac::SetLyrantDirectMidi(QvDrvMsgMidiSink* sink)
{
    QvLockHold hold(deliveryLock);
    lyrantMidi = sink;
}

void QvDrvMsgServiceMac::SetKernelDirectMidi(QvDrvMsgMidiSink* sink)
{
    QvLockHold hold(deliveryLock);
    kernelMidi = sink;
}

bool QvDrvMsgServiceMac::IsRegistered(QvDrvMsgCallback callback, const void* context, u8 flag)
{
    QvLockHold hold(deliveryLock);
    // Compares the pointers behind the recorded handles, so the question itself takes no handle
    // and changes no use count.
    return std::any_of(pairs.begin(), pairs.end(), [&](const Pair& pair) {
        return QvDrvMsgHandles::ResolveFunction<QvDrvMsgCallback>(pair.callback) == callback &&
               QvDrvMsgHandles::Resolve(pair.context) == context && pair.flag == flag;
    });
}

// Removes one matching record at most. RegisterCallback adds a record for each call, so a pair
// registered twice stays deliverable until it has been forgotten twice.
void QvDrvMsgServiceMac::Forget(const Pair& pair)
{
    const auto found = std::find_if(pairs.begin(), pairs.end(), [&](const Pair& known) {
        return known.callback == pair.callback && known.context == pair.context && known.flag == pair.flag;
    });
    if (found != pairs.end()) {
        QvDrvMsgHandles::Release(found->callback);
        QvDrvMsgHandles::Release(found->context);
        pairs.erase(found);
    }
}

void QvDrvMsgServiceMac::ForgetPairs()
{
    QvLockHold hold(deliveryLock);
    // Each record holds its own use of both handles, so there is one release of each per record,
    // repeated pairs included.
    for (const Pair& pair : pairs) {
        QvDrvMsgHandles::Release(pair.callback);
        QvDrvMsgHandles::Release(pair.context);
    }
    pairs.clear();
}

void QvDrvMsgServiceMac::DetachSinks()
{
    QvLockHold hold(deliveryLock);
    // The list holds the addresses of the two members, so clearing through it clears the members
    // themselves. A second call finds null and tells nobody.
    for (QvDrvMsgMidiSink** sink : {&lyrantMidi, &kernelMidi}) {
        if (*sink != nullptr)
            (*sink)->DriverMessagesDetached();
        *sink = nullptr;
    }
}

// The static entry point given to the client in OpenChannel; self is the pipe passed there as the
// last argument.
void QvDrvMsgServiceMac::Notification(void* self, QvIOReturn, void** args, u32 count)
{
    static_cast<QvDrvMsgServiceMac*>(self)->Handle(args, count);
}

void QvDrvMsgServiceMac::Handle(void** args, u32 count)
{
    if (closing)
        return;
    QvDrvMsgNotice notice;
    // A refused notification is traced but not dropped here: its kind is kNothing, so Deliver does
    // nothing with it, and its token, when one was read, is still acknowledged below.
    if (QvFailed(QvDrvMsgNotification::Decode(args, count, notice))) {
        char text[96];
        std::snprintf(text, sizeof text, "Driver message pipe: refused a notification of %u arguments.\n",
                      unsigned(count));
        _Trace(text, 2);
    }
    // The lock keeps the last ClosePipe waiting until the notification has
    // been delivered and acknowledged; one arriving after it owes nothing.
    QvLockHold hold(deliveryLock);
    if (!channelOpen)
        return;
    Deliver(notice);
    // The closing flag is read again because Close may have begun while the callback or sink was
    // running.
    if (notice.hasToken && !closing) {
        const void* params[] = {&notice.token};
        const u32 sizes[] = {4};
        // SendMessage does not take the state mutex, so this can finish while ClosePipe holds that
        // mutex and waits for the delivery lock.
        static_cast<void>(SendMessage(kQvDrvMsgAcknowledge, 1, params, sizes));  // a refused one cannot be retried
    }
}

void QvDrvMsgServiceMac::Deliver(const QvDrvMsgNotice& notice)
{
    QvLockHold hold(deliveryLock);
    switch (notice.kind) {
    case QvDrvMsgNotice::Kind::kNothing: return;
    case QvDrvMsgNotice::Kind::kGuitarMidi:
        if (lyrantMidi != nullptr)
            lyrantMidi->DriverMidiInput(notice.midi.data(), notice.midiCount);
        return;
    case QvDrvMsgNotice::Kind::kCallbackMessage: break;
    }
    const QvDrvMsgParts& message = notice.message;
    // Message 1 goes to the kernel MIDI sink whatever pair the block names, and is dropped when no
    // sink is set; it does not reach a callback.
    if (message.id == kQvDrvMsgMidiIn) {
        if (kernelMidi != nullptr && message.count > 0)
            kernelMidi->DriverMidiInput(static_cast<const u8*>(message.params[0]), message.sizes[0]);
        return;
    }
    // The handle table is shared by the whole process, so a handle that resolves may belong to
    // another pipe; this pipe's own record decides. The flag is not compared, because a block
    // carries none. The search is over before the callback runs, so a callback may register or
    // unregister pairs without disturbing it.
    const bool registered = std::any_of(pairs.begin(), pairs.end(), [&](const Pair& pair) {
        return pair.callback == notice.callbackHandle && pair.context == notice.contextHandle;
    });
    const auto callback = QvDrvMsgHandles::ResolveFunction<QvDrvMsgCallback>(notice.callbackHandle);
    // A pair registered with a null callback has callback handle 0 and can match a block that
    // carries 0; the null test keeps it from being called.
    if (registered && callback != nullptr)
        callback(message.id, const_cast<void*>(QvDrvMsgHandles::Resolve(notice.contextHandle)), message.count,
                 message.params.get(), message.sizes.get());
}
