// The device library's thread table: starts threads under numeric ids, waits
// for their end and collects their results, and abandons a thread that will
// not end, since no thread is ever ended by force. One per process
// (GetInstance); any thread may call it. Its lock guards the table only:
// waits for a thread's end run outside it, so one slow wait never holds up
// other threads' starts and waits.
#pragma once

#include "QvDMLock.h"
#include "QvDMMap.h"
#include "QvDMSyncEvent.h"
#include "QvTypes.h"

#include <atomic>
#include <memory>

// Requested thread priorities; they have no effect on this platform.
enum _QvDMTHREAD_PRIORITY : u32 {
    kQvDMThreadPriorityLowest = 0,
    kQvDMThreadPriorityBelowNormal = 1,
    kQvDMThreadPriorityNormal = 2,
    kQvDMThreadPriorityAboveNormal = 3,
    kQvDMThreadPriorityHighest = 4,
    kQvDMThreadPriorityTimeCritical = 5,
};

// A thread's entry: runs on the new thread with its context; the value it
// returns is the thread's result.
using QvDMThreadProc = QvResult (*)(void* context);

inline constexpr QvResult kQvDMErrNoSuchThread = QvFailureCode(0x8000D005u);
inline constexpr QvResult kQvDMErrThreadCreation = QvFailureCode(0x8000D006u);
inline constexpr QvResult kQvDMErrWaitTimedOut = QvFailureCode(0x8000000Au);

class QvDMThreadManager {
public:
    class IThreadEntry {
    public:
        virtual ~IThreadEntry() = default;
        [[nodiscard]] virtual QvResult Run(void* context) = 0;
    };

    struct IMPL;  // the platform thread

    // One started thread. The table and the thread itself share it, so a thread
    // that ends after it was abandoned still finds its exit event and result.
    struct THREADINFO {
        THREADINFO();
        ~THREADINFO();

        u32 id = 0;
        bool entryIsObject = false;
        QvDMThreadProc function = nullptr;
        IThreadEntry* object = nullptr;
        void* context = nullptr;
        QvDMSyncEvent exitEvent;  // manual reset; fired when the entry returns
        QvResult result = kQvErrFailure;  // read only once exitEvent has fired
        std::atomic<bool> running{true};
        std::unique_ptr<IMPL> platformHandle;  // under the manager's lock; null once joined or abandoned
    };

    // The process's manager, made on first use.
    static QvDMThreadManager* GetInstance();
    // Deletes the manager: threads that have ended are collected, those still
    // running are abandoned. A later GetInstance makes a new one; thread ids
    // go on from where they were.
    static void ExitInstance();

    // Starts the entry on a new thread and writes its id, taken from a
    // process-wide counter that starts at 1 and never reuses an id.
    // kQvErrInvalidParameter for a null entry (no id taken);
    // kQvDMErrThreadCreation when the thread could not be made (the id
    // written stays taken).
    [[nodiscard]] QvResult StartThread(QvDMThreadProc entry, void* context, u32* id);
    [[nodiscard]] QvResult StartThread(IThreadEntry* entry, void* context, u32* id);

    // Waits up to ms clock milliseconds (0xFFFFFFFF: without limit) for the
    // thread's end. Then answers its result and forgets the thread; on
    // time-out kQvDMErrWaitTimedOut and the thread stays known.
    // kQvDMErrNoSuchThread for an unknown id.
    [[nodiscard]] QvResult WaitForThreadExit(u32 id, u32 ms);

    // Forgets the thread without waiting for it; a thread still running is
    // abandoned (detached, traced at level 2) and ends on its own later.
    // 0, or kQvDMErrNoSuchThread for an unknown id.
    [[nodiscard]] QvResult KillThread(u32 id);

    // Forgets the thread after joining it, which waits for its end.
    // 0, or kQvDMErrNoSuchThread for an unknown id.
    [[nodiscard]] QvResult CleanupThread(u32 id);

    // False for an unknown id.
    bool IsThreadRunning(u32 id);
    u32 GetNativeThreadId(u32 id) const;
    // Has no effect; answers the priority given.
    _QvDMTHREAD_PRIORITY ChangePriority(u32 id, _QvDMTHREAD_PRIORITY priority) const;
    // Suspends the caller for ms clock milliseconds.
    void Sleep(u32 ms) const;

private:
    QvDMThreadManager() = default;
    ~QvDMThreadManager();
    QvDMThreadManager(const QvDMThreadManager&) = delete;
    QvDMThreadManager& operator=(const QvDMThreadManager&) = delete;

    [[nodiscard]] QvResult StartThread(bool entryIsObject, QvDMThreadProc function, IThreadEntry* object,
                                       void* context, u32* id);

    static void* ThreadProcedure(void* record);
    [[nodiscard]] static bool PlatformCreateThread(std::unique_ptr<IMPL>& handle,
                                                   const std::shared_ptr<THREADINFO>& record);
    static void PlatformDestroyThread(std::unique_ptr<IMPL>& handle);
    static void PlatformTerminateThread(std::unique_ptr<IMPL>& handle);

    QvDMLock lock;
    QvDMMap<u32, std::shared_ptr<THREADINFO>> threads;
};
