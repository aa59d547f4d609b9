/*
 * Starts a thread and lets the owner go on once the thread's run loop has been set up. Open and
 * ThreadEntry share a Handshake: the thread attaches its loop, runs the set-up, writes the result
 * and fires startEvent, for which Open waits. Stop cancels the handshake, stops the loop it hands
 * back and then deletes the thread.
 */
#include "QvDMRunLoopThread.h"

#include "QvClock.h"
#include "QvDMSyncEvent.h"
#include "QvTrace.h"

#include <mutex>

struct QvDMRunLoopThread::Handshake {
    explicit Handshake(SetUp ownersSetUp) : setUp(std::move(ownersSetUp)) {}

    // Stores the thread's loop; false when the owner has already given up.
    bool Attach(const std::shared_ptr<QvRunLoop>& threadLoop)
    {
        std::lock_guard guard(mutex);
        if (cancelled)
            return false;
        loop = threadLoop;
        return true;
    }

    // Keeps a late thread from setting up, and hands back the loop to stop.
    std::shared_ptr<QvRunLoop> Cancel()
    {
        std::lock_guard guard(mutex);
        // Set under the same mutex as Attach's test: either Attach came first and its loop is
        // handed back here, or it comes later and is refused.
        cancelled = true;
        return std::move(loop);
    }

    std::shared_ptr<QvRunLoop> Loop()
    {
        std::lock_guard guard(mutex);
        return loop;
    }

    const SetUp setUp;
    QvDMSyncEvent startEvent;
    QvResult setUpResult = kQvOK;  // written before startEvent fires

private:
    std::mutex mutex;
    std::shared_ptr<QvRunLoop> loop;
    bool cancelled = false;
};

QvDMRunLoopThread::~QvDMRunLoopThread()
{
    Stop();
}

QvResult QvDMRunLoopThread::Open(SetUp setUp)
{
    Stop();
    QvRunLoop::SetLogHook(&_Trace);

    auto shared = std::make_shared<Handshake>(std::move(setUp));
    if (!shared->startEvent.InitManualReset())
        return kQvErrThread;
    // A void pointer cannot carry a share of the handshake, so the thread gets one held on the
    // heap; until Start succeeds, this unique_ptr still frees it.
    auto threadReference = std::make_unique<std::shared_ptr<Handshake>>(shared);
    auto newThread = std::make_unique<QvDMThread>(&ThreadEntry, threadReference.get());
    if (QvFailed(newThread->Start()))
        return kQvErrThread;
    static_cast<void>(threadReference.release());  // the thread's entry owns it now
    handshake = shared;
    thread = std::move(newThread);

    if (!shared->startEvent.Wait(QvClock::GiveUpMs(kStartTimeoutMs))) {
        Stop();
        return kQvErrThread;
    }
    if (QvFailed(shared->setUpResult)) {
        const QvResult failure = shared->setUpResult;
        Stop();
        return failure;
    }
    started = true;
    return kQvOK;
}

void QvDMRunLoopThread::Stop()
{
    if (handshake != nullptr) {
        if (const std::shared_ptr<QvRunLoop> loop = handshake->Cancel())
            loop->Stop();
    }
    // The loop must be told to stop before this, since deleting the thread waits for its entry to
    // return.
    thread.reset();
    handshake.reset();
    started = false;
}

std::shared_ptr<QvRunLoop> QvDMRunLoopThread::GetRunLoop() const
{
    return handshake != nullptr ? handshake->Loop() : nullptr;
}

QvResult QvDMRunLoopThread::ThreadEntry(void* context)
{
    // Takes over the heap-held share first, so that each return below frees it.
    const std::unique_ptr<std::shared_ptr<Handshake>> owned(static_cast<std::shared_ptr<Handshake>*>(context));
    const std::shared_ptr<Handshake> shared = std::move(*owned);
    const std::shared_ptr<QvRunLoop> loop = QvRunLoop::Current();
    if (!shared->Attach(loop))
        return kQvOK;

    QvResult result = kQvOK;
    if (loop->HasEnded())
        result = kQvErrThread;
    else if (shared->setUp)
        result = shared->setUp(*loop);
    shared->setUpResult = result;
    // Fired after a failed set-up too, so that Open gets the code at once instead of waiting out
    // its time limit.
    static_cast<void>(shared->startEvent.Fire());
    if (QvFailed(result))
        return result;
    loop->Run();
    return kQvOK;
}
