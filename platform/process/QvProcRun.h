// Running a helper program as this process's child and reading what it
// prints: the program gets an argument vector (never a shell), /dev/null as
// its standard input and error, a pipe as its standard output and no other
// descriptor of this process. The wait is bounded by a deadline; a program
// still running then is killed and reaped. Any thread; between fork and exec
// only async-signal-safe calls run.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace qvproc {

struct RunResult {
    enum class Outcome {
        kNotStarted,  // the pipe, the fork or the exec failed
        kExited,      // exitStatus holds its status
        kSignalled,   // ended by a signal
        kTimedOut,    // still running at the deadline: killed
    };
    Outcome outcome = Outcome::kNotStarted;
    int exitStatus = -1;
    std::string output;  // its standard output, at most the limit given
};

// Runs the program file at path with arguments (the first element is the
// program's name) until it ends or deadline passes (monotonic clock).
// Output past outputLimit bytes is read and dropped. Empty arguments do not
// start anything.
[[nodiscard]] RunResult RunCaptured(const std::string& path, const std::vector<std::string>& arguments,
                                    std::chrono::steady_clock::time_point deadline, std::size_t outputLimit);

}  // namespace qvproc
