// QvApp: the application base of both programs. The program's application
// object derives from it and calls InitInstance and ExitInstance on its main
// thread: arguments, the single-instance semaphore, the start-up handshake
// with the maker's other programs, the registry listener and the "started"
// and "ended" announcements. Requests from the maker's other programs arrive
// through OnExternalEvent and OnActivateRequest on the listener thread; a
// program that overrides them calls ExitInstance before its own parts go.
#pragma once

#include "QvAppListener.h"
#include "QvArray.h"
#include "QvEvent.h"
#include "QvSemaphore.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <memory>

// Another copy holds the instance semaphore, or an older program of the maker runs.
constexpr QvResult kQvErrAppRefused = QvFailureCode(0x80008001u);

class QvApp : private QvAppListener::IReceiver {
public:
    QvApp() = default;
    // Runs ExitInstance unless it already ran.
    ~QvApp() override;
    QvApp(const QvApp&) = delete;
    QvApp& operator=(const QvApp&) = delete;

    // module: the program's QvBundle (null: the running program's). With
    // argc 0, argv[0] (when not null) is one whole command-line text.
    // 0, or kQvErrAppRefused, after which nothing is held.
    [[nodiscard]] virtual QvResult InitInstance(int argc, char** argv, u32 appId, void* module,
                                                const char* instanceSemaphoreName, bool exclusive);
    // Stops the listener, gives back the instance semaphore, announces the
    // end (only when the start was announced) and ends the handshake. A
    // second call does nothing; after the registry has gone at program exit
    // it touches only this object.
    virtual void ExitInstance();

    // The bundle's path without a trailing "/".
    QvStringEx GetAppPath() const;
    // Splits text at spaces outside double quotes; quotes are dropped and
    // empty arguments left out. args is emptied first.
    static void ParseCommandLine(const char* text, QvArray<QvStringEx>& args);

    const QvArray<QvStringEx>& GetArguments() const { return arguments; }
    u32 GetAppId() const { return appId; }
    bool IsExclusive() const { return exclusive; }
    // After kQvErrAppRefused: whether the refusal came from another copy of
    // this program holding its instance semaphore (rather than an older
    // program of the maker or the registry).
    bool IsAnotherCopyRunning() const { return anotherCopyRunning; }

protected:
    // Listener thread. The defaults trace at level 1.
    void OnExternalEvent(const QvEVENT& event) override;
    void OnActivateRequest() override;

private:
    void GiveBackInstanceSemaphore();

    QvSemaphore instanceSemaphore;
    bool instanceSemaphoreHeld = false;
    bool anotherCopyRunning = false;
    QvArray<QvStringEx> arguments{8, 8};
    void* module = nullptr;
    u32 appId = 0;
    bool exclusive = false;
    bool exited = false;
    bool startAnnounced = false;
    std::unique_ptr<QvAppListener> listener;
};
