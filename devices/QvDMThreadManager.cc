#include "QvDMThreadManager.h"

#include "QvClock.h"
#include "QvTrace.h"

#include <cstdio>
#include <mutex>
#include <pthread.h>

struct QvDMThreadManager::IMPL {
    pthread_t thread;
};

namespace {

std::mutex instanceMutex;
QvDMThreadManager* instance = nullptr;

// Outlives every manager, so that ids are never reused within the process.
std::atomic<u32> lastThreadId{0};

// Holds the manager's lock for its scope. A recursive lock only fails to lock
// when its count would overflow, which the table's short sections never risk.
class TableHold {
public:
    explicit TableHold(QvDMLock& held) : lock(held), locked(held.Lock() == 0) {}
    ~TableHold()
    {
        if (locked)
            (void)lock.Unlock();
    }
    TableHold(const TableHold&) = delete;
    TableHold& operator=(const TableHold&) = delete;

private:
    QvDMLock& lock;
    bool locked;
};

}  // namespace

QvDMThreadManager::THREADINFO::THREADINFO() = default;
QvDMThreadManager::THREADINFO::~THREADINFO() = default;

QvDMThreadManager* QvDMThreadManager::GetInstance()
{
    std::lock_guard guard(instanceMutex);
    if (instance == nullptr)
        instance = new QvDMThreadManager;
    return instance;
}

void QvDMThreadManager::ExitInstance()
{
    QvDMThreadManager* leaving = nullptr;
    {
        std::lock_guard guard(instanceMutex);
        leaving = instance;
        instance = nullptr;
    }
    delete leaving;
}

QvDMThreadManager::~QvDMThreadManager()
{
    for (;;) {
        u32 id = 0;
        {
            TableHold hold(lock);
            const auto first = threads.begin();
            if (first == threads.end())
                break;
            id = first->key;
        }
        if (QvFailed(WaitForThreadExit(id, 0)))
            (void)KillThread(id);
    }
}

QvResult QvDMThreadManager::StartThread(QvDMThreadProc entry, void* context, u32* id)
{
    return StartThread(false, entry, nullptr, context, id);
}

QvResult QvDMThreadManager::StartThread(IThreadEntry* entry, void* context, u32* id)
{
    return StartThread(true, nullptr, entry, context, id);
}

QvResult QvDMThreadManager::StartThread(bool entryIsObject, QvDMThreadProc function, IThreadEntry* object,
                                        void* context, u32* id)
{
    if ((entryIsObject ? object == nullptr : function == nullptr) || id == nullptr)
        return kQvErrInvalidParameter;

    auto record = std::make_shared<THREADINFO>();
    if (!record->exitEvent.Init(false, nullptr, false))
        return kQvDMErrThreadCreation;
    record->id = ++lastThreadId;
    record->entryIsObject = entryIsObject;
    record->function = function;
    record->object = object;
    record->context = context;

    TableHold hold(lock);
    threads[record->id] = record;
    *id = record->id;
    if (!PlatformCreateThread(record->platformHandle, record)) {
        auto it = threads.find(record->id);
        threads.erase(it);
        return kQvDMErrThreadCreation;
    }
    return kQvOK;
}

// Runs without the manager's lock, on the thread's own reference to its
// record: the manager may have forgotten the thread by the time it returns.
void* QvDMThreadManager::ThreadProcedure(void* argument)
{
    const std::unique_ptr<std::shared_ptr<THREADINFO>> owned(static_cast<std::shared_ptr<THREADINFO>*>(argument));
    THREADINFO& record = **owned;
    record.result = record.entryIsObject ? record.object->Run(record.context) : record.function(record.context);
    record.running.store(false, std::memory_order_release);
    (void)record.exitEvent.Fire();
    return nullptr;
}

QvResult QvDMThreadManager::WaitForThreadExit(u32 id, u32 ms)
{
    std::shared_ptr<THREADINFO> record;
    {
        TableHold hold(lock);
        const auto it = threads.find(id);
        if (it == threads.end())
            return kQvDMErrNoSuchThread;
        record = it->value;
    }
    if (!record->exitEvent.Wait(ms))
        return kQvDMErrWaitTimedOut;
    // Another waiter of the same thread may have collected it already.
    (void)CleanupThread(id);
    return record->result;
}

QvResult QvDMThreadManager::CleanupThread(u32 id)
{
    std::unique_ptr<IMPL> handle;
    {
        TableHold hold(lock);
        auto it = threads.find(id);
        if (it == threads.end())
            return kQvDMErrNoSuchThread;
        handle = std::move(it->value->platformHandle);
        threads.erase(it);
    }
    if (handle != nullptr)
        PlatformDestroyThread(handle);
    return kQvOK;
}

QvResult QvDMThreadManager::KillThread(u32 id)
{
    std::shared_ptr<THREADINFO> record;
    {
        TableHold hold(lock);
        auto it = threads.find(id);
        if (it == threads.end())
            return kQvDMErrNoSuchThread;
        record = it->value;
        threads.erase(it);
        if (record->platformHandle != nullptr)
            PlatformTerminateThread(record->platformHandle);
    }
    if (record->running.load(std::memory_order_acquire)) {
        char text[96];
        std::snprintf(text, sizeof text, "QvDMThreadManager: thread %u did not end and is abandoned\n", id);
        _Trace(text, 2);
    }
    return kQvOK;
}

bool QvDMThreadManager::IsThreadRunning(u32 id)
{
    TableHold hold(lock);
    const auto it = threads.find(id);
    return it != threads.end() && it->value->running.load(std::memory_order_acquire);
}

u32 QvDMThreadManager::GetNativeThreadId(u32 /*id*/) const
{
    return 0;
}

_QvDMTHREAD_PRIORITY QvDMThreadManager::ChangePriority(u32 /*id*/, _QvDMTHREAD_PRIORITY priority) const
{
    return priority;
}

void QvDMThreadManager::Sleep(u32 ms) const
{
    QvClock::SleepMs(ms);
}

// --- Platform threads ------------------------------------------------------------------

bool QvDMThreadManager::PlatformCreateThread(std::unique_ptr<IMPL>& handle, const std::shared_ptr<THREADINFO>& record)
{
    auto created = std::make_unique<IMPL>();
    auto threadReference = std::make_unique<std::shared_ptr<THREADINFO>>(record);
    if (pthread_create(&created->thread, nullptr, &ThreadProcedure, threadReference.get()) != 0)
        return false;
    (void)threadReference.release();  // the new thread owns it now
    handle = std::move(created);
    return true;
}

void QvDMThreadManager::PlatformDestroyThread(std::unique_ptr<IMPL>& handle)
{
    pthread_join(handle->thread, nullptr);
    handle.reset();
}

// Nothing is sent to the thread: it is only let go, so that its resources are
// freed when it returns.
void QvDMThreadManager::PlatformTerminateThread(std::unique_ptr<IMPL>& handle)
{
    pthread_detach(handle->thread);
    handle.reset();
}
