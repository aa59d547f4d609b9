// The registry of the maker's programs: one QvExternalApp record per program,
// filled from the built-in table and by RegisterApp, and the start-up
// handshake on the shared semaphores "CWAppMutexFish" and "CWAppMutexFish2"
// with its poll thread. A process-wide singleton used from the program's main
// thread; the poll thread shares only reference-counted, locked state, so a
// poll thread that outlives a stop never touches a freed registry. Other
// programs are reached through their sockets in the per-user runtime folder.
#pragma once

#include "QvArray.h"
#include "QvEvent.h"
#include "QvSemaphore.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <memory>
#include <sys/types.h>
#include <vector>

// One program of the maker as the table and RegisterApp give it. Texts are
// NUL-terminated and cut at 127 characters.
struct Qv_EXT_APP_INFO {
    u32 appId;
    char semaphoreName[128];
    char windowClass[128];
    wchar_t displayName[128];
    char bundleId[128];
};
static_assert(sizeof(Qv_EXT_APP_INFO) == 900, "layout of the registry record");

constexpr u32 kQvNoAppId = 0x7F000000;
constexpr u32 kQvEditorAppId = 0x7D010002;
constexpr u32 kQvEventAppStarted = 0x80010003;  // a1: the program's application id
constexpr u32 kQvEventAppEnded = 0x80010004;

class QvExternalApp {
public:
    // runtimeFolder "" turns the program's socket off.
    QvExternalApp(const Qv_EXT_APP_INFO& info, const QvStringEx& runtimeFolder);
    virtual ~QvExternalApp() = default;
    QvExternalApp(const QvExternalApp&) = delete;
    QvExternalApp& operator=(const QvExternalApp&) = delete;

    // The row's semaphore, the editor's second semaphore, then the socket.
    virtual bool IsRunning();
    // Sends the event (no f3, pointer or buffer) to the program's socket.
    virtual bool PostEvent(QvEVENT& event);
    // Asks the program to bring itself to the front.
    virtual bool Activate();

    u32 GetID() const { return info.appId; }
    const Qv_EXT_APP_INFO& GetInfo() const { return info; }
    // "" when the registry is off or the bundle id is not a plain name.
    const QvStringEx& GetSocketPath() const { return socketPath; }

    // Connects to the program's socket and keeps the listener's process id
    // as the process number (0 when none answered); true when found.
    bool FindProcessNumber();
    bool CheckPlatformAppsRunning() { return FindProcessNumber(); }
    pid_t GetProcessNumber() const { return processNumber; }

private:
    [[nodiscard]] bool Send(const std::vector<u8>& frame);

    Qv_EXT_APP_INFO info;
    QvSemaphore semaphore;
    bool semaphoreOpened = false;
    pid_t processNumber = 0;
    QvStringEx socketPath;
};

class QvExternalAppPool {
public:
    // The registry, made at the first call (useFirst: take part in the
    // handshake on "CWAppMutexFish" as well). Null once it has been destroyed
    // at program exit.
    static QvExternalAppPool* GetInstance(bool useFirst);
    // The registry when it exists; never makes one.
    static QvExternalAppPool* GetExisting();
    // What program exit does: stops the poll thread, gives back the handshake
    // semaphores and frees the records; GetInstance answers null afterwards.
    static void DestroyInstance();
    // For tests: DestroyInstance, after which GetInstance makes a new registry.
    static void ResetInstanceForTest();

    QvExternalApp* FindApp(u32 id);
    // False (and the first record stays) when the id is registered already.
    bool RegisterApp(const Qv_EXT_APP_INFO& info);
    bool IsAppRunning(u32 id);
    bool ActivateApp(u32 id);
    bool PostEvent(u32 id, QvEVENT& event);
    // Posts to every record but the program's own, in registration order.
    void BroadcastEvent(QvEVENT& event);

    void SetOwnAppId(u32 id) { ownAppId = id; }
    u32 GetOwnAppId() const { return ownAppId; }
    // The socket this program listens on: its own row's bundle id, else the
    // main bundle's; "" when there is none or the registry is off.
    QvStringEx GetOwnSocketPath();

    // The start-up handshake: false when an older program of the maker runs
    // (the caller refuses to start). Runs once per registry; a second call
    // answers !useFirst at once.
    [[nodiscard]] bool CheckOldCWAppMutexFish(u32 timeoutMs, bool keepFirst);
    // Stops the poll thread (unless skipThreadStop) and gives back the held
    // handshake semaphores.
    void FreeMutexFish(bool skipThreadStop);
    bool IsHoldingFirst() const;
    bool IsHoldingSecond() const;

    struct HandshakeState;

private:
    explicit QvExternalAppPool(bool useFirst);
    ~QvExternalAppPool();

    void StartPollThread();

    u32 ownAppId = kQvNoAppId;
    QvArray<QvExternalApp*> apps{8, 8};
    std::shared_ptr<HandshakeState> handshake;
    bool useFirst;
    bool handshakeChecked = false;
    u32 pollThread = 0;
    QvStringEx runtimeFolder;  // "" while the registry is off
};
