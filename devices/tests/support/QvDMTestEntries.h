// Thread entries and checks shared by the thread-layer suites: an entry that
// blocks until the test releases it, an entry that returns its context as its
// result, a watch on SIGUSR1, and a count of the abandon warnings traced.
// Used from the test's main thread; the entries run on the threads started.
#pragma once

#include "QvCaptureSink.h"
#include "QvClock.h"
#include "QvClockScale.h"
#include "QvDMSyncEvent.h"
#include "QvDMThreadManager.h"
#include "QvThreadExitNotice.h"

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>

// Clock milliseconds that bound a wait of the test to 30 s of real time.
inline constexpr u32 kTestBoundMs = u32(30'000 / kQvTestTimeScale);

// Blocks its thread until released; the test must not let it go before
// `exited` has fired, since the thread reads it until then.
struct QvBlockingGate {
    QvBlockingGate()
    {
        static_cast<void>(entered.InitManualReset());
        static_cast<void>(release.InitManualReset());
    }

    static QvResult Entry(void* context)
    {
        QvBlockingGate& gate = *static_cast<QvBlockingGate*>(context);
        NotifyAtThreadExit(gate.exited);
        static_cast<void>(gate.entered.Fire());
        static_cast<void>(gate.release.Wait(QvClock::kForever));
        return gate.result;
    }

    QvDMSyncEvent entered;
    QvDMSyncEvent release;
    std::shared_ptr<QvDMSyncEvent> exited = MakeThreadExitEvent();
    QvResult result = kQvOK;
};

// Returns the number it was given as context.
inline QvResult ReturnContext(void* context)
{
    return QvResult(reinterpret_cast<std::intptr_t>(context));
}

inline void* ContextOf(QvResult result)
{
    return reinterpret_cast<void*>(std::intptr_t(result));
}

// Counts SIGUSR1 while it lives, so a test can show that no thread was sent a
// signal, and that nobody replaced the handler.
class QvSignalWatch {
public:
    QvSignalWatch()
    {
        count = 0;
        struct sigaction action = {};
        action.sa_handler = &Count;
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, &previous);
    }
    ~QvSignalWatch() { sigaction(SIGUSR1, &previous, nullptr); }
    QvSignalWatch(const QvSignalWatch&) = delete;
    QvSignalWatch& operator=(const QvSignalWatch&) = delete;

    int Received() const { return count; }
    bool HandlerInPlace() const
    {
        struct sigaction current = {};
        sigaction(SIGUSR1, nullptr, &current);
        return current.sa_handler == &Count;
    }

private:
    static void Count(int) { count = count + 1; }
    static inline volatile std::sig_atomic_t count = 0;
    struct sigaction previous = {};
};

// Level-2 lines that report an abandoned thread (of the id given, when not 0).
inline int AbandonWarnings(const QvCaptureSink& sink, u32 id = 0)
{
    int found = 0;
    for (const auto& line : sink.Lines()) {
        const bool abandoned = line.text.find("abandoned") != std::string::npos;
        const bool ofId = id == 0 || line.text.find(" " + std::to_string(id) + " ") != std::string::npos;
        if (line.level == 2 && abandoned && ofId)
            ++found;
    }
    return found;
}
