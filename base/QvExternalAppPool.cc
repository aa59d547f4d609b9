/*
 * Finds out which sibling programs run, sends them framed messages, and settles at start-up which
 * handshake semaphores this process holds. The pool looks records up by id and forwards to
 * QvExternalApp, which probes semaphores and sends through one socket path per program.
 * CheckOldCWAppMutexFish takes what it can at once and otherwise leaves a poll thread waiting for
 * the second semaphore; FreeMutexFish undoes both. The pool and that thread meet only in
 * HandshakeState, while gPoolLock guards the making and destruction of the single pool.
 */
#include "QvExternalAppPool.h"

#include "QvBundle.h"
#include "QvClock.h"
#include "QvRuntimeFolder.h"
#include "QvSystemUtils.h"
#include "QvThreadManager.h"
#include "QvTrace.h"
#include "ipc/QvIpcFrame.h"
#include "ipc/QvIpcSocket.h"

#include <cctype>
#include <cstring>
#include <cwchar>
#include <mutex>

// The lock guards the flags; waits on the semaphores are made without it in the start-up check.
// firstHeld and secondHeld record that a count is owed back, and stop, once set, is not cleared
// again, so a count obtained late is returned instead of kept.
struct QvExternalAppPool::HandshakeState {
    mutable std::mutex lock;
    QvSemaphore first;
    QvSemaphore second;
    bool useFirst = false;
    bool keepFirst = false;
    bool firstHeld = false;
    bool secondHeld = false;
    bool stop = false;
};

namespace {

constexpr u32 kSendMs = 1000;
constexpr u32 kPollTryMs = 200;
constexpr u32 kPollStopMs = 4000;
constexpr const char* kEditorSecondSemaphore = "QvEditorAppMutex";

struct BuiltInRow {
    u32 appId;
    const char* semaphoreName;
    const wchar_t* displayName;
    const char* bundleId;
};

// The constructor appends these rows without a duplicate check, and FindApp answers the first
// match, so a repeated id would hide the later row. Names longer than 127 characters would be cut
// when copied into the record.
constexpr BuiltInRow kBuiltInApps[] = {
    {0x7D010001, "QvLibrarianMutex", L"Quorvel Librarian", "com.quorvel.librarian"},
    {kQvEditorAppId, "QvEditorMutex", L"Quorvel Editor", "com.quorvel.editor"},
    {0x7D010003, "QvMixerMutex", L"Quorvel Mixer", "com.quorvel.mixer"},
    {0x7D010004, "QvRecorderMutex", L"Quorvel Recorder", "com.quorvel.recorder"},
    {0x7D010005, "QvToneBaseMutex", L"Quorvel ToneBase", "com.quorvel.tonebase"},
    {0x7D010006, "TDRLAppMutex", L"Quorvel Tandrel", "com.quorvel.tandrel"},
    {0x7D010007, "QvControlMutex", L"Quorvel Control", "com.quorvel.control"},
    {0x7D010008, "QvDriverPanelMutex", L"Quorvel Driver Panel", "com.quorvel.driverpanel"},
    {0x7D010009, "QvPluginHostMutex", L"Quorvel Plug-in Host", "com.quorvel.pluginhost"},
    {0x7D01000A, "QvWirelessMutex", L"Quorvel Wireless", "com.quorvel.wireless"},
    {0x7D01000B, "QvMobileMutex", L"Quorvel Mobile", "com.quorvel.mobile"},
    {0x7D01002A, "QvKeywardMutex", L"QVKEYWARD", "com.quorvel.keyward"},
};

template <size_t N>
void CopyCut(char (&target)[N], const char* text)
{
    // strncpy writes no terminator when the text fills the count, hence the explicit one.
    std::strncpy(target, text, N - 1);
    target[N - 1] = '\0';
}

Qv_EXT_APP_INFO InfoOf(const BuiltInRow& row)
{
    Qv_EXT_APP_INFO info{};
    info.appId = row.appId;
    CopyCut(info.semaphoreName, row.semaphoreName);
    // At most 127 of the 128 elements are written, so the last keeps the zero that info{} gave it.
    std::wcsncpy(info.displayName, row.displayName, 127);
    CopyCut(info.bundleId, row.bundleId);
    return info;
}

// Letters, digits, '.', '-' and '_', starting with a letter or digit: never
// a path of its own.
bool IsPlainName(const char* name)
{
    // This also refuses the empty name, whose first character is the terminator, and names such as
    // "..". The cast is needed because isalnum is undefined for negative char values.
    if (!std::isalnum(static_cast<unsigned char>(name[0])))
        return false;
    for (const char* c = name; *c != '\0'; ++c) {
        if (!std::isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '-' && *c != '_')
            return false;
    }
    return true;
}

QvStringEx SocketPathFor(const QvStringEx& runtimeFolder, const char* bundleId)
{
    if (runtimeFolder.IsEmpty() || !IsPlainName(bundleId))
        return QvStringEx();
    // A folder "/tmp/r" and the id "com.quorvel.mixer" give "/tmp/r/com.quorvel.mixer.sock". A
    // path too long for a socket address gives an empty string, which callers treat as no socket.
    QvStringEx path = runtimeFolder;
    path << "/" << bundleId << ".sock";
    return qvipc::FitsSocketAddress(static_cast<const char*>(path)) ? path : QvStringEx();
}

// Answers whether a count can be had at once, and gives it straight back.
bool IsFree(QvSemaphore& semaphore)
{
    if (!semaphore.TryWaitSem(0))
        return false;
    if (!semaphore.ReleaseSem())
        _Trace("Registry: a semaphore count could not be given back\n", 2);
    return true;
}

void ReleaseHeld(QvSemaphore& semaphore, bool& held)
{
    // The flag is cleared even when the release fails, so one count is not given back twice.
    if (held && !semaphore.ReleaseSem())
        _Trace("Registry: a handshake semaphore could not be given back\n", 2);
    held = false;
}

// Thread body: tries the second semaphore, then sleeps up to kPollTryMs, until it gets the count
// or is asked to stop. It owns the heap-allocated shared_ptr passed as context, which keeps the
// state alive even after the pool is gone.
[[nodiscard]] i32 PollForSecond(void* context)
{
    const std::unique_ptr<std::shared_ptr<QvExternalAppPool::HandshakeState>> owned(
        static_cast<std::shared_ptr<QvExternalAppPool::HandshakeState>*>(context));
    QvExternalAppPool::HandshakeState& state = **owned;
    for (;;) {
        if (QvThreadManager::IsStopRequested())
            return 0;
        if (state.second.TryWaitSem(0)) {
            // FreeMutexFish sets stop under this same lock and may already have done its releases,
            // so a count that arrives later must be returned here. Otherwise the thread also picks
            // up the first semaphore if it is wanted, not yet held and free.
            const std::lock_guard<std::mutex> hold(state.lock);
            state.secondHeld = true;
            if (state.stop)
                ReleaseHeld(state.second, state.secondHeld);
            else if (state.useFirst && state.keepFirst && !state.firstHeld && state.first.TryWaitSem(0))
                state.firstHeld = true;
            return 0;
        }
        if (QvThreadManager::WaitForStopRequest(kPollTryMs))
            return 0;
    }
}

std::mutex gPoolLock;
QvExternalAppPool* gPool = nullptr;
// Set once the pool is destroyed, so that a late GetInstance during exit answers null instead of
// building a new pool that nothing would free.
bool gPoolGone = false;

// Destroys the registry at program exit, before static objects made earlier.
struct PoolAtExit {
    ~PoolAtExit() { QvExternalAppPool::DestroyInstance(); }
};

}  // namespace

QvExternalApp::QvExternalApp(const Qv_EXT_APP_INFO& infoIn, const QvStringEx& runtimeFolder) : info(infoIn)
{
    // The caller's arrays may be filled to the last element, so they are terminated before Init
    // and SocketPathFor read them as strings.
    info.semaphoreName[127] = '\0';
    info.windowClass[127] = '\0';
    info.displayName[127] = L'\0';
    info.bundleId[127] = '\0';
    if (info.semaphoreName[0] != '\0')
        semaphoreOpened = semaphore.Init(1, info.semaphoreName);
    socketPath = SocketPathFor(runtimeFolder, info.bundleId);
}

bool QvExternalApp::IsRunning()
{
    // A semaphore whose count cannot be taken means the program runs. A free or unopened one
    // settles nothing, so the later tests still follow; the last one also refreshes processNumber.
    if (semaphoreOpened && !IsFree(semaphore))
        return true;
    if (info.appId == kQvEditorAppId) {
        QvSemaphore editorSemaphore;
        if (editorSemaphore.Init(1, kEditorSecondSemaphore) && !IsFree(editorSemaphore))
            return true;
    }
    return CheckPlatformAppsRunning();
}

bool QvExternalApp::FindProcessNumber()
{
    processNumber = 0;
    if (socketPath.IsEmpty())
        return false;
    pid_t pid = 0;
    // An empty message is enough: delivery proves that a listener answered, and the call fills in
    // its process id.
    const qvipc::SendResult result =
        qvipc::SendBytes(static_cast<const char*>(socketPath), {}, QvClock::After(kSendMs), &pid);
    if (result == qvipc::SendResult::kDelivered)
        processNumber = pid;
    return processNumber != 0;
}

bool QvExternalApp::Send(const std::vector<u8>& frame)
{
    if (socketPath.IsEmpty())
        return false;
    pid_t pid = 0;
    const qvipc::SendResult result =
        qvipc::SendBytes(static_cast<const char*>(socketPath), frame, QvClock::After(kSendMs), &pid);
    // Every send refreshes the process number, so a failed one resets it to 0.
    processNumber = result == qvipc::SendResult::kDelivered ? pid : 0;
    if (result == qvipc::SendResult::kOtherUser)
        _Trace("Registry: a socket of another user was not written to\n", 2);
    return result == qvipc::SendResult::kDelivered;
}

bool QvExternalApp::PostEvent(QvEVENT& event)
{
    qvipc::EventMessage message;
    message.id = event.id;
    message.a1 = event.a1;
    message.a2 = event.a2;
    message.a3 = event.a3;
    message.f1 = event.f1;
    message.f2 = event.f2;
    // Null texts are sent as empty ones, so the two look the same in the message.
    message.s1 = event.s1 != nullptr ? static_cast<const char*>(*event.s1) : "";
    message.s2 = event.s2 != nullptr ? static_cast<const char*>(*event.s2) : "";
    message.s3 = event.s3 != nullptr ? static_cast<const char*>(*event.s3) : "";
    std::vector<u8> frame;
    if (const qvipc::FrameError error = qvipc::EncodeEvent(message, frame); error != qvipc::FrameError::kNone) {
        QvStringEx line("Registry: event not sent: ");
        line << qvipc::DescribeFrameError(error) << "\n";
        _Trace(line, 2);
        return false;
    }
    return Send(frame);
}

bool QvExternalApp::Activate()
{
    return Send(qvipc::EncodeActivate());
}

QvExternalAppPool* QvExternalAppPool::GetInstance(bool useFirst)
{
    const std::lock_guard<std::mutex> hold(gPoolLock);
    // useFirst counts only in the call that creates the pool; later calls get the existing one
    // whatever they pass.
    if (gPool == nullptr && !gPoolGone) {
        static PoolAtExit atExit;
        gPool = new QvExternalAppPool(useFirst);
    }
    return gPool;
}

QvExternalAppPool* QvExternalAppPool::GetExisting()
{
    const std::lock_guard<std::mutex> hold(gPoolLock);
    return gPool;
}

void QvExternalAppPool::DestroyInstance()
{
    // The pool is deleted while gPoolLock is held, so its destructor must not call GetInstance or
    // GetExisting: the mutex is not recursive and would deadlock.
    const std::lock_guard<std::mutex> hold(gPoolLock);
    delete gPool;
    gPool = nullptr;
    gPoolGone = true;
}

void QvExternalAppPool::ResetInstanceForTest()
{
    // DestroyInstance takes and releases gPoolLock itself, so it has to finish before the lock is
    // taken here.
    DestroyInstance();
    const std::lock_guard<std::mutex> hold(gPoolLock);
    gPoolGone = false;
}

QvExternalAppPool::QvExternalAppPool(bool useFirstIn)
    : handshake(std::make_shared<HandshakeState>()), useFirst(useFirstIn)
{
    // With an empty folder each record gets an empty socket path, so sends fail at once and only
    // the semaphores can show a program as running.
    if (!QvGetRuntimeFolder(runtimeFolder))
        runtimeFolder = "";
    // No lock is needed yet, since the poll thread cannot have started.
    handshake->useFirst = useFirst;
    if (useFirst && !handshake->first.Init(1, "CWAppMutexFish"))
        _Trace("Registry: the first handshake semaphore cannot be opened\n", 2);
    if (!handshake->second.Init(1, "CWAppMutexFish2"))
        _Trace("Registry: the second handshake semaphore cannot be opened\n", 2);
    for (const BuiltInRow& row : kBuiltInApps)
        apps.Append(new QvExternalApp(InfoOf(row), runtimeFolder));
}

QvExternalAppPool::~QvExternalAppPool()
{
    // Stops the poll thread and returns held counts first; the records are raw pointers owned by
    // this pool and are deleted after that.
    FreeMutexFish(false);
    for (u32 i = 0; i < apps.GetCount(); ++i)
        delete *apps.Get(i);
}

QvExternalApp* QvExternalAppPool::FindApp(u32 id)
{
    for (u32 i = 0; i < apps.GetCount(); ++i) {
        if ((*apps.Get(i))->GetID() == id)
            return *apps.Get(i);
    }
    return nullptr;
}

bool QvExternalAppPool::RegisterApp(const Qv_EXT_APP_INFO& info)
{
    if (FindApp(info.appId) != nullptr)
        return false;
    // The unique_ptr keeps ownership until Append has returned, so the record is not leaked if
    // Append throws.
    auto app = std::make_unique<QvExternalApp>(info, runtimeFolder);
    apps.Append(app.get());
    app.release();
    return true;
}

bool QvExternalAppPool::IsAppRunning(u32 id)
{
    QvExternalApp* app = FindApp(id);
    return app != nullptr && app->IsRunning();
}

bool QvExternalAppPool::ActivateApp(u32 id)
{
    QvExternalApp* app = FindApp(id);
    return app != nullptr && app->Activate();
}

bool QvExternalAppPool::PostEvent(u32 id, QvEVENT& event)
{
    QvExternalApp* app = FindApp(id);
    return app != nullptr && app->PostEvent(event);
}

void QvExternalAppPool::BroadcastEvent(QvEVENT& event)
{
    // Each send has its own limit of kSendMs and a failure does not end the loop. Until
    // SetOwnAppId is called, ownAppId is kQvNoAppId, which matches no built-in row, so none of
    // those is skipped.
    for (u32 i = 0; i < apps.GetCount(); ++i) {
        QvExternalApp* app = *apps.Get(i);
        if (app->GetID() != ownAppId)
            static_cast<void>(app->PostEvent(event));
    }
}

QvStringEx QvExternalAppPool::GetOwnSocketPath()
{
    const QvExternalApp* own = FindApp(ownAppId);
    if (own != nullptr && own->GetInfo().bundleId[0] != '\0')
        return own->GetSocketPath();
    const QvStringEx bundleId = QvSystemUtils::GetModuleInfoString(QvBundle::Main(), 3);
    return SocketPathFor(runtimeFolder, bundleId);
}

// With useFirst, getting the first semaphore within timeoutMs means success, and the second is
// then tried too. If the first is taken but the second is free, an older program is assumed and
// the answer is false. If both are taken, the start is allowed and the poll thread waits for the
// second. Without useFirst the first call always answers true.
bool QvExternalAppPool::CheckOldCWAppMutexFish(u32 timeoutMs, bool keepFirst)
{
    HandshakeState& state = *handshake;
    {
        // Stored even on a repeated call, because a poll thread still waiting reads keepFirst when
        // it gets the second semaphore.
        const std::lock_guard<std::mutex> hold(state.lock);
        state.keepFirst = keepFirst;
    }
    if (handshakeChecked)
        return !useFirst;
    handshakeChecked = true;

    if (useFirst) {
        if (state.first.TryWaitSem(timeoutMs)) {
            bool taken = true;
            if (!keepFirst)
                ReleaseHeld(state.first, taken);
            const std::lock_guard<std::mutex> hold(state.lock);
            state.firstHeld = keepFirst;
        } else if (state.second.TryWaitSem(0)) {
            const std::lock_guard<std::mutex> hold(state.lock);
            state.secondHeld = true;
            return false;
        } else {
            StartPollThread();
            return true;
        }
    }
    if (state.second.TryWaitSem(0)) {
        const std::lock_guard<std::mutex> hold(state.lock);
        state.secondHeld = true;
    } else {
        StartPollThread();
    }
    return true;
}

void QvExternalAppPool::StartPollThread()
{
    // The thread receives its own reference to the state. Ownership passes to it only after a
    // successful start; on failure the unique_ptr frees the reference.
    auto context = std::make_unique<std::shared_ptr<HandshakeState>>(handshake);
    if (QvThreadManager::GetInstance()->StartThread(PollForSecond, context.get(), &pollThread) != kQvOK) {
        pollThread = 0;
        _Trace("Registry: the handshake poll thread could not start\n", 2);
        return;
    }
    context.release();
}

void QvExternalAppPool::FreeMutexFish(bool skipThreadStop)
{
    HandshakeState& state = *handshake;
    {
        // stop is set before anything is released, and the lock is dropped before the wait below:
        // the poll thread may need it to finish, and holding it would stall both until the
        // timeout.
        const std::lock_guard<std::mutex> hold(state.lock);
        state.stop = true;
    }
    if (!skipThreadStop && pollThread != 0) {
        QvThreadManager* manager = QvThreadManager::GetInstance();
        static_cast<void>(manager->RequestStop(pollThread));
        if (manager->WaitForThreadExit(pollThread, QvClock::GiveUpMs(kPollStopMs)) == kQvErrWaitTimeout) {
            _Trace("Registry: the handshake poll thread did not stop in time; left to end on its own\n", 2);
            manager->KillThread(pollThread);
        }
        pollThread = 0;
    }
    const std::lock_guard<std::mutex> hold(state.lock);
    // The flags make a second call harmless, as only counts marked as held are returned. With
    // skipThreadStop the thread may still be polling; it then finds stop set and returns its count
    // itself.
    ReleaseHeld(state.first, state.firstHeld);
    ReleaseHeld(state.second, state.secondHeld);
}

bool QvExternalAppPool::IsHoldingFirst() const
{
    // The poll thread can set this flag at any moment, so even a plain read takes the lock.
    const std::lock_guard<std::mutex> hold(handshake->lock);
    return handshake->firstHeld;
}

bool QvExternalAppPool::IsHoldingSecond() const
{
    const std::lock_guard<std::mutex> hold(handshake->lock);
    return handshake->secondHeld;
}
