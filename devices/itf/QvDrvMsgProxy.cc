#include "itf/QvDrvMsgProxy.h"

#include "hid/QvByteQueue.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "QvLockHold.h"
#include "QvSyncEvent.h"
#include "QvThreadManager.h"

#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace {

// Tells the pipe to send this pair the driver's messages for the device.
constexpr u8 kRegistrationFlag = 3;

// The shared state of the proxy thread running here, so a Close from one of
// its callbacks does not wait for itself.
thread_local const void* servedOnThisThread = nullptr;

}  // namespace

// What the pipe's thread fills and the proxy's thread empties; it lives as
// long as either of them or the proxy needs it.
struct QvDrvMsgProxy::Shared {
    Shared(Callback callback, std::shared_ptr<void> context) : callback(callback), context(std::move(context))
    {
        // A manual-reset event that cannot be set up leaves the thread deaf.
        if (!wake.InitManualReset())
            std::abort();
    }

    // The queue, the stop flag and the callback.
    std::mutex lock;
    QvByteQueue queue{kQueueBytes};
    bool stop = false;
    Callback callback;
    std::shared_ptr<void> context;
    // Fired for each queued message and at stop.
    QvSyncEvent wake;
    // The thread's alone: pointers first, so every field is aligned.
    alignas(std::max_align_t) u8 unpacking[kUnpackBytes];
};

QvDrvMsgProxy::QvDrvMsgProxy(QvDeviceDescription* description) : services(description, {kQvServiceDriverMessages}) {}

QvDrvMsgProxy::~QvDrvMsgProxy()
{
    while (services.OpenCount() > 0)
        static_cast<void>(Close());
}

QvDriverMessageService* QvDrvMsgProxy::Pipe() const
{
    return services.Get<QvDriverMessageService>(0);
}

QvResult QvDrvMsgProxy::Open(Callback callback, std::shared_ptr<void> context)
{
    QvLockHold hold(openLock);
    if (services.OpenCount() > 0) {
        {
            std::lock_guard queued(shared->lock);
            shared->callback = callback;
            shared->context = std::move(context);
        }
        return services.Open();
    }
    QvResult result = services.Open();
    if (QvFailed(result))
        return result;
    shared = std::make_shared<Shared>(callback, std::move(context));
    result = OpenPipe();
    if (QvSucceeded(result)) {
        const QvResult started = StartThread();
        if (QvFailed(started)) {
            ClosePipe();
            result = started;
        }
    }
    if (QvFailed(result)) {
        shared.reset();
        static_cast<void>(services.Close());  // always 0
    }
    return result;
}

QvResult QvDrvMsgProxy::Close()
{
    std::shared_ptr<Shared> stopping;
    u32 stoppingThread = kNoThread;
    {
        QvLockHold hold(openLock);
        if (services.OpenCount() == 1) {
            ClosePipe();
            StopThread();
            stopping = std::move(shared);
            stoppingThread = std::exchange(thread, kNoThread);
        }
        static_cast<void>(services.Close());  // always 0
    }
    if (!stopping)
        return kQvOK;
    // Waited for outside the open lock, so a callback that sends meanwhile
    // is not held up. A callback closing cannot wait for its own thread:
    // the thread is let go (detached) and ends once the callback returns.
    if (stopping.get() == servedOnThisThread)
        QvThreadManager::GetInstance()->KillThread(stoppingThread);
    else
        WaitForThreadEnd(stoppingThread);
    return kQvOK;
}

QvResult QvDrvMsgProxy::OpenPipe()
{
    QvDriverMessageService* pipe = Pipe();
    const QvResult opened = pipe->OpenPipe(nullptr);
    if (QvFailed(opened))
        return opened;
    const QvResult registered = pipe->RegisterCallback(&DriverCallback, shared.get(), kRegistrationFlag);
    if (QvFailed(registered)) {
        // The pipe's own close answer adds nothing to the registration's failure.
        static_cast<void>(pipe->ClosePipe());
        return registered;
    }
    return kQvOK;
}

void QvDrvMsgProxy::ClosePipe()
{
    QvDriverMessageService* pipe = Pipe();
    // A refused unregistration or close leaves nothing this proxy could redo.
    static_cast<void>(pipe->UnRegisterCallback(&DriverCallback, shared.get(), kRegistrationFlag));
    static_cast<void>(pipe->ClosePipe());
}

QvResult QvDrvMsgProxy::StartThread()
{
    // The thread's own holder of the shared state; it frees it when it ends.
    auto* holder = new std::shared_ptr<Shared>(shared);
    u32 id = kNoThread;
    const QvResult result = QvThreadManager::GetInstance()->StartThread(&ThreadEntry, holder, &id);
    if (QvFailed(result)) {
        delete holder;
        return result;
    }
    thread = id;
    return kQvOK;
}

void QvDrvMsgProxy::StopThread()
{
    {
        std::lock_guard queued(shared->lock);
        shared->stop = true;
    }
    static_cast<void>(shared->wake.Fire());  // an initialised event always fires
}

void QvDrvMsgProxy::WaitForThreadEnd(u32 id)
{
    QvThreadManager* threads = QvThreadManager::GetInstance();
    if (QvFailed(threads->WaitForThreadExit(id, QvClock::GiveUpMs(kThreadEndMs)))) {
        // A callback still running: the thread keeps the shared state and
        // ends on its own once it returns. KillThread reports the detach.
        threads->KillThread(id);
    }
}

u32 QvDrvMsgProxy::ThreadId() const
{
    QvLockHold hold(openLock);
    return thread;
}

QvResult QvDrvMsgProxy::SendMsg(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes)
{
    QvLockHold hold(openLock);
    QvDriverMessageService* pipe = Pipe();
    return pipe ? pipe->SendMessage(id, count, params, sizes) : kQvDevErrNotOpen;
}

QvResult QvDrvMsgProxy::SendGetMsg(eQvDrvMsg id, u32 count, const void* const* params, const u32* sizes, void* reply,
                                   u32 replySize)
{
    QvLockHold hold(openLock);
    QvDriverMessageService* pipe = Pipe();
    return pipe ? pipe->SendGetMessage(id, count, params, sizes, reply, replySize) : kQvDevErrNotOpen;
}

void QvDrvMsgProxy::DriverCallback(eQvDrvMsg id, void* context, u32 count, const void* const* params, const u32* sizes)
{
    auto* shared = static_cast<Shared*>(context);
    if (!shared || count > kMostParams || (count > 0 && (!params || !sizes)))
        return;
    u64 bytes = 0;
    for (u32 i = 0; i < count; ++i) {
        if (!params[i] && sizes[i] > 0)
            return;
        bytes += sizes[i];
    }
    const u64 record = 8 + 4 * u64(count) + bytes;
    const u64 unpacked = (sizeof(void*) + 4) * u64(count) + bytes;
    if (record > kLargestRecord || unpacked > kUnpackBytes)
        return;
    {
        std::lock_guard queued(shared->lock);
        if (record > shared->queue.GetFreeSpace())
            return;
        const u32 header[2] = {u32(id), count};
        // Each piece fits: the whole record does.
        static_cast<void>(shared->queue.Enqueue(header, sizeof header));
        for (u32 i = 0; i < count; ++i) {
            static_cast<void>(shared->queue.Enqueue(&sizes[i], 4));
            if (sizes[i] > 0)
                static_cast<void>(shared->queue.Enqueue(params[i], sizes[i]));
        }
    }
    static_cast<void>(shared->wake.Fire());
}

namespace {

// One message rebuilt in the unpacking area.
struct Unpacked {
    eQvDrvMsg id;
    u32 count;
    const void* const* params;
    const u32* sizes;
};

}  // namespace

i32 QvDrvMsgProxy::ThreadEntry(void* context)
{
    if (!context)
        return kQvErrInvalidParameter;
    const std::unique_ptr<std::shared_ptr<Shared>> holder(static_cast<std::shared_ptr<Shared>*>(context));
    Shared& shared = **holder;
    servedOnThisThread = &shared;
    for (;;) {
        if (!shared.wake.Wait(QvClock::kForever))
            return kQvErrFailure;
        static_cast<void>(shared.wake.Reset());
        for (;;) {
            Callback callback = nullptr;
            // Held through the call: the callback may drop every other holder.
            std::shared_ptr<void> callbackContext;
            Unpacked message{};
            {
                std::lock_guard queued(shared.lock);
                if (shared.stop)
                    return kQvOK;
                u32 header[2];
                if (!shared.queue.Dequeue(header, sizeof header))
                    break;
                // Records were checked against the area when queued.
                auto** params = reinterpret_cast<const void**>(shared.unpacking);
                auto* sizes = reinterpret_cast<u32*>(shared.unpacking + sizeof(void*) * header[1]);
                u8* bytes = shared.unpacking + (sizeof(void*) + 4) * header[1];
                for (u32 i = 0; i < header[1]; ++i) {
                    static_cast<void>(shared.queue.Dequeue(&sizes[i], 4));
                    static_cast<void>(shared.queue.Dequeue(bytes, sizes[i]));
                    params[i] = bytes;
                    bytes += sizes[i];
                }
                message = {eQvDrvMsg(header[0]), header[1], params, sizes};
                callback = shared.callback;
                callbackContext = shared.context;
            }
            if (callback)
                callback(message.id, callbackContext.get(), message.count, message.params, message.sizes);
        }
    }
}
