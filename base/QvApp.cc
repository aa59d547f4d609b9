/*
 * Takes a program through start-up in a fixed order: arguments, registry pool, instance semaphore,
 * handshake, then the listener and the started event. A refusal on the way gives back what was
 * taken before it. ExitInstance takes the same things down, and the flags instanceSemaphoreHeld
 * and startAnnounced tell it how far start-up came.
 */
#include "QvApp.h"

#include "QvExternalAppPool.h"
#include "QvSystemUtils.h"
#include "QvTrace.h"

#include <string>

namespace {

constexpr u32 kInstanceWaitMs = 1000;
constexpr u32 kHandshakeWaitMs = 1000;

}  // namespace

QvApp::~QvApp()
{
    // The derived part is already destroyed here, so a program's own override of ExitInstance does
    // not run.
    if (!exited)
        QvApp::ExitInstance();
}

QvResult QvApp::InitInstance(int argc, char** argv, u32 appIdIn, void* moduleIn, const char* instanceSemaphoreName,
                             bool exclusiveIn)
{
    exclusive = exclusiveIn;
    appId = appIdIn;
    module = moduleIn;

    arguments.Clear();
    if (argc != 0) {
        for (int i = 1; i < argc; ++i)
            arguments.Append(QvStringEx(argv[i]));
    } else if (argv != nullptr && argv[0] != nullptr) {
        // The whole text is split, so its first word is kept as an argument, while the loop above
        // skips argv[0].
        ParseCommandLine(argv[0], arguments);
    }

    QvExternalAppPool* pool = QvExternalAppPool::GetInstance(true);
    if (pool == nullptr)
        return kQvErrAppRefused;
    pool->SetOwnAppId(appId);

    if (instanceSemaphoreName != nullptr && instanceSemaphoreName[0] != '\0') {
        instanceSemaphoreHeld =
            instanceSemaphore.Init(1, instanceSemaphoreName) && instanceSemaphore.TryWaitSem(kInstanceWaitMs);
        // A program that is not exclusive starts even without the semaphore; the flag stays false,
        // so nothing is given back later.
        if (!instanceSemaphoreHeld && exclusive) {
            anotherCopyRunning = true;
            pool->FreeMutexFish(false);
            return kQvErrAppRefused;
        }
    }

    if (!pool->CheckOldCWAppMutexFish(kHandshakeWaitMs, true)) {
        pool->FreeMutexFish(false);
        GiveBackInstanceSemaphore();
        return kQvErrAppRefused;
    }

    // The listener may be null, which does not stop the start: the program then runs without
    // taking requests.
    listener = QvAppListener::Start(pool->GetOwnSocketPath(), this);
    QvEVENT started(kQvEventAppStarted, static_cast<i32>(appId));
    pool->BroadcastEvent(started);
    startAnnounced = true;
    return kQvOK;
}

void QvApp::ExitInstance()
{
    if (exited)
        return;
    exited = true;
    // The listener goes first, because its destructor detaches this object as receiver; no request
    // can then arrive during the remaining steps.
    listener.reset();
    GiveBackInstanceSemaphore();
    QvExternalAppPool* pool = QvExternalAppPool::GetExisting();
    if (pool == nullptr)
        return;
    if (startAnnounced) {
        QvEVENT ended(kQvEventAppEnded, static_cast<i32>(appId));
        pool->BroadcastEvent(ended);
        startAnnounced = false;
    }
    pool->FreeMutexFish(false);
}

void QvApp::GiveBackInstanceSemaphore()
{
    if (instanceSemaphoreHeld && !instanceSemaphore.ReleaseSem())
        _Trace("QvApp: the instance semaphore could not be given back\n", 2);
    // Cleared even when the release failed, so that it is not tried a second time.
    instanceSemaphoreHeld = false;
}

QvStringEx QvApp::GetAppPath() const
{
    return QvSystemUtils::GetModulePath(static_cast<const QvBundle*>(module));
}

// Quotes only switch the meaning of spaces and do not end an argument: a "b c"d "" gives the two
// arguments a and b cd. An unclosed quote runs to the end of the text.
void QvApp::ParseCommandLine(const char* text, QvArray<QvStringEx>& args)
{
    args.Clear();
    if (text == nullptr)
        return;
    std::string current;
    bool quoted = false;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c == '"') {
            quoted = !quoted;
        } else if (*c == ' ' && !quoted) {
            if (!current.empty())
                args.Append(QvStringEx(current.c_str()));
            current.clear();
        } else {
            current += *c;
        }
    }
    if (!current.empty())
        args.Append(QvStringEx(current.c_str()));
}

void QvApp::OnExternalEvent(const QvEVENT& event)
{
    QvStringEx line("QvApp: event 0x");
    line.AppendHex(event.id);
    line << " from another program\n";
    _Trace(line, 1);
}

void QvApp::OnActivateRequest()
{
    _Trace("QvApp: activation requested by another program\n", 1);
}
