#include "QvThreadManager.h"

#include "QvClock.h"
#include "QvLockHold.h"
#include "QvSafeSprintf.h"
#include "QvSyncEvent.h"
#include "QvThreadCreateHook.h"
#include "QvTrace.h"

#include <atomic>
#include <cerrno>
#include <pthread.h>
#include <vector>

struct QvThreadManager::THREADINFO {
    u32 id = 0;
    bool entryIsObject = false;
    EntryFunction function = nullptr;
    IThreadEntry* object = nullptr;
    void* context = nullptr;
    QvSyncEvent exitEvent;  // manual reset, fired when the entry has returned
    i32 result = kQvErrFailure;  // written before the exit event fires
    std::atomic<bool> running{true};
    bool waitedFor = false;  // under the manager's lock
    std::atomic<bool> stopRequested{false};
    QvSyncEvent stopEvent;  // manual reset
    pthread_t handle{};
};

namespace {

using THREADINFO = QvThreadManager::THREADINFO;

std::atomic<QvThreadCreateHook> gCreateHook{nullptr};

// The record of the thread the manager started on this thread, if any.
thread_local THREADINFO* tCurrent = nullptr;

// Once the entry has returned, the thread touches only its own record, which
// its reference keeps alive however long ago the table forgot it.
void* ThreadProc(void* argument)
{
    const std::unique_ptr<std::shared_ptr<THREADINFO>> reference(static_cast<std::shared_ptr<THREADINFO>*>(argument));
    THREADINFO& info = **reference;
    tCurrent = &info;
    info.result = info.entryIsObject ? info.object->ThreadStart(info.context) : info.function(info.context);
    tCurrent = nullptr;
    info.running.store(false, std::memory_order_release);
    (void)info.exitEvent.Fire();
    return nullptr;
}

void TraceThread(const char* format, u32 id)
{
    char line[96];
    Qv_SAFE_SPRINTF(line, sizeof line, format, id);
    _Trace(line, 2);
}

}  // namespace

void QvSetThreadCreateHook(QvThreadCreateHook hook)
{
    gCreateHook.store(hook);
}

QvThreadManager* QvThreadManager::GetInstance()
{
    static QvThreadManager* const instance = new QvThreadManager;
    return instance;
}

void QvThreadManager::ExitInstance()
{
    QvThreadManager* manager = GetInstance();
    std::vector<u32> ids;
    {
        const QvLockHold hold(manager->lock);
        for (auto it = manager->threads.begin(); it != manager->threads.end(); ++it)
            ids.push_back(it->key);
    }
    for (const u32 id : ids)
        manager->GiveUpThread(id, true);
}

QvResult QvThreadManager::StartThread(EntryFunction entry, void* context, u32* id)
{
    if (entry == nullptr)
        return kQvErrInvalidParameter;
    auto info = std::make_shared<THREADINFO>();
    info->function = entry;
    info->context = context;
    return StartRecord(std::move(info), id);
}

QvResult QvThreadManager::StartThread(IThreadEntry* entry, void* context, u32* id)
{
    if (entry == nullptr)
        return kQvErrInvalidParameter;
    auto info = std::make_shared<THREADINFO>();
    info->entryIsObject = true;
    info->object = entry;
    info->context = context;
    return StartRecord(std::move(info), id);
}

QvResult QvThreadManager::StartRecord(std::shared_ptr<THREADINFO> info, u32* id)
{
    const QvLockHold hold(lock);
    info->id = nextId++;
    if (id != nullptr)
        *id = info->id;
    threads.insert(info->id, info);

    const bool eventsMade = info->exitEvent.Init(/*initiallySignalled=*/false, nullptr, /*autoReset=*/false) &&
                            info->stopEvent.Init(/*initiallySignalled=*/false, nullptr, /*autoReset=*/false);
    int refused = eventsMade ? 0 : ENOMEM;
    if (const QvThreadCreateHook hook = gCreateHook.load(); refused == 0 && hook != nullptr)
        refused = hook();
    if (refused == 0) {
        auto* reference = new std::shared_ptr<THREADINFO>(info);
        refused = pthread_create(&info->handle, nullptr, ThreadProc, reference);
        if (refused != 0)
            delete reference;
    }
    if (refused != 0) {
        auto it = threads.find(info->id);
        threads.erase(it);
        return kQvErrThreadCreation;
    }
    return kQvOK;
}

QvResult QvThreadManager::WaitForThreadExit(u32 id, u32 ms)
{
    std::shared_ptr<THREADINFO> info;
    {
        const QvLockHold hold(lock);
        const auto it = threads.find(id);
        if (it == threads.end())
            return kQvErrNoSuchThread;
        if (it->value->waitedFor)
            return kQvErrAlreadyWaiting;
        it->value->waitedFor = true;
        info = it->value;
    }
    if (!info->exitEvent.Wait(ms)) {
        const QvLockHold hold(lock);
        info->waitedFor = false;
        return kQvErrWaitTimeout;
    }
    {
        // Nobody else removes a thread that is waited for.
        const QvLockHold hold(lock);
        auto it = threads.find(id);
        threads.erase(it);
    }
    pthread_join(info->handle, nullptr);
    return info->result;
}

void QvThreadManager::KillThread(u32 id)
{
    GiveUpThread(id, false);
}

void QvThreadManager::GiveUpThread(u32 id, bool traceWaitedFor)
{
    std::shared_ptr<THREADINFO> info;
    {
        const QvLockHold hold(lock);
        auto it = threads.find(id);
        if (it == threads.end())
            return;
        if (!it->value->waitedFor) {
            info = it->value;
            threads.erase(it);
        }
    }
    if (info == nullptr) {
        if (traceWaitedFor)
            TraceThread("QvThreadManager: thread %u is being waited for; left to its waiter\n", id);
        return;
    }
    // Judged before the stop request, so that a thread running at the call is
    // always the one detached, however fast it honours the request.
    const bool returned = !info->running.load(std::memory_order_acquire);
    info->stopRequested.store(true);
    (void)info->stopEvent.Fire();
    if (returned) {
        pthread_join(info->handle, nullptr);
    } else {
        pthread_detach(info->handle);
        TraceThread("QvThreadManager: thread %u did not end in time; detached\n", id);
    }
}

QvResult QvThreadManager::RequestStop(u32 id)
{
    std::shared_ptr<THREADINFO> info;
    {
        const QvLockHold hold(lock);
        const auto it = threads.find(id);
        if (it == threads.end())
            return kQvErrNoSuchThread;
        info = it->value;
    }
    info->stopRequested.store(true);
    (void)info->stopEvent.Fire();
    return kQvOK;
}

bool QvThreadManager::IsThreadRunning(u32 id)
{
    const QvLockHold hold(lock);
    const auto it = threads.find(id);
    return it != threads.end() && it->value->running.load(std::memory_order_acquire);
}

u32 QvThreadManager::GetNativeThreadId(u32 /*id*/) const
{
    return 0;
}

void QvThreadManager::Sleep(u32 ms)
{
    QvClock::SleepMs(ms);
}

bool QvThreadManager::IsStopRequested()
{
    return tCurrent != nullptr && tCurrent->stopRequested.load();
}

bool QvThreadManager::WaitForStopRequest(u32 ms)
{
    if (tCurrent == nullptr) {
        QvClock::SleepMs(ms);
        return false;
    }
    return tCurrent->stopEvent.Wait(ms);
}
