// QvRunTracker: the numbered runs of one dialog and the finish requests that
// name them. Runs are numbered from 1 as they start, modal or modeless. A
// finish request (EndDlg) names the run in progress or, when none is, the next
// one; the UI thread ends only the run it names: a request for an ended run is
// dropped, one for a run not started yet is held until that run starts.
// FinishTarget is for any thread; the rest is for the UI thread.
#pragma once

#include "QvLock.h"
#include "QvTypes.h"

#include <optional>

class QvRunTracker {
public:
    enum class Mode { kModal, kModeless };
    enum class Verdict { kEndsCurrentRun, kHeldForLaterRun, kDropped };

    // The run a finish request made now names; 0 (none) after a modeless run
    // has ended, since ending it twice does nothing.
    u32 FinishTarget();

    // Starts the next run and returns its number.
    u32 Begin(Mode mode);
    // The run in progress has ended (nothing when none is).
    void End();
    bool IsRunning();
    bool IsModelessRunning();

    // What to do with a request for run; a request for a later run is held
    // (replacing an older held one) and handed out by TakeHeld when it starts.
    Verdict Classify(u32 run, i32 result);
    std::optional<i32> TakeHeld(u32 run);

private:
    struct Held {
        u32 run;
        i32 result;
    };

    QvLock lock;
    u32 started = 0;  // the number of the last run started
    bool running = false;
    Mode lastMode = Mode::kModal;
    std::optional<Held> held;  // UI thread only
};
