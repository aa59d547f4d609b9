// Starting programs detached from this process: each runs in a session of its
// own, with its standard streams on /dev/null, no descriptor of this process,
// no ignored or blocked signal, and this process's environment. The program
// never becomes this process's child: a short-lived intermediate child starts
// it and is reaped before the call returns, so no zombie is left behind
// whatever the program does. Any thread; between fork and exec only
// async-signal-safe calls run.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace qvproc {

// Starts the program file at path with the argument vector arguments (its
// first element is the program's name) and never waits for it. Answers 0
// once the program's exec has succeeded, which a close-on-exec pipe reports,
// else the errno of the step that failed. Empty arguments answer EINVAL.
[[nodiscard]] int StartDetached(const std::string& path, const std::vector<std::string>& arguments);

enum class WatchOutcome {
    kNotStarted,  // the exec or a step before it failed
    kExitedZero,
    kFailed,      // ended with a status other than 0, or by a signal
    kRunning,     // still running at the deadline
};

// As StartDetached, then waits for the program to end until deadline (on the
// monotonic clock). A detached waiter process collects the program's status,
// so the program is reaped also when it outlives the wait.
[[nodiscard]] WatchOutcome StartDetachedAndWatch(const std::string& path, const std::vector<std::string>& arguments,
                                                 std::chrono::steady_clock::time_point deadline);

}  // namespace qvproc
