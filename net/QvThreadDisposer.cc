/*
 * Deletes threads and clients on a message thread of its own, so that code running on a client
 * thread can hand that thread over without joining itself. Retire, Release and Drain each post one
 * message, and HandleMsg carries them out in turn. That order is the guarantee: a client released
 * after a thread outlives it, and a drain message is reached only after everything posted before
 * it.
 */
#include "QvThreadDisposer.h"

#include "IQvNetClient.h"
#include "QvClock.h"
#include "QvSyncEvent.h"
#include "QvThread.h"
#include "QvTrace.h"

namespace {

// Set while the disposer's thread handles a message.
thread_local bool onDisposerThread = false;

}  // namespace

QvThreadDisposer::QvThreadDisposer()
{
    // Start is not tried when the handler cannot be attached; the flag then makes every hand-over
    // return false.
    constructedOk = queue.AttachMessageMap(HandleMsg, this, HandleMsg) && queue.Start();
}

QvThreadDisposer::~QvThreadDisposer()
{
    if (!queue.Stop(QvClock::GiveUpMs(kStopMs)))
        _Trace("Thread disposer: its thread did not stop in time\n", 2);
    constructedOk = false;
}

bool QvThreadDisposer::Retire(QvThread* thread)
{
    if (!constructedOk || thread == nullptr)
        return false;
    return queue.PostMsg(kRetireMessage, thread, nullptr);
}

bool QvThreadDisposer::Release(std::shared_ptr<IQvNetClient> client)
{
    if (!constructedOk || client == nullptr)
        return false;
    // A message carries only a raw pointer, so the reference travels in a heap object that the
    // handler deletes. If the post fails it is dropped here; a caller that still needs the client
    // must hold its own reference.
    auto* held = new std::shared_ptr<IQvNetClient>(std::move(client));
    if (queue.PostMsg(kReleaseMessage, held, nullptr))
        return true;
    delete held;
    return false;
}

bool QvThreadDisposer::Drain(u32 ms)
{
    // On the disposer's own thread a wait would block the very thread that has to fire the event.
    if (!constructedOk || onDisposerThread)
        return true;
    // Shared with the message, which may be handled after this wait gave up.
    auto done = std::make_shared<QvSyncEvent>();
    if (!done->InitManualReset())
        return false;
    auto* posted = new std::shared_ptr<QvSyncEvent>(done);
    if (!queue.PostMsg(kDrainMessage, posted, nullptr)) {
        delete posted;
        return false;
    }
    return done->Wait(ms);
}

void QvThreadDisposer::HandleMsg(void* context, u32 message, void* param1, void*)
{
    if (context == nullptr || param1 == nullptr)
        return;
    // Deleting an object below may run code that calls Drain; this flag lets that call return at
    // once.
    onDisposerThread = true;
    switch (message) {
    case kRetireMessage:
        // Deleting the thread object waits for the thread, within its own bound.
        delete static_cast<QvThread*>(param1);
        break;
    case kReleaseMessage:
        delete static_cast<std::shared_ptr<IQvNetClient>*>(param1);
        break;
    case kDrainMessage: {
        auto* done = static_cast<std::shared_ptr<QvSyncEvent>*>(param1);
        static_cast<void>((*done)->Fire());
        delete done;
        break;
    }
    default:
        break;
    }
    onDisposerThread = false;
}
