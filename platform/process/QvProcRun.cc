/*
 * Runs a helper in a forked child and collects its standard output through a pipe until the stream
 * ends or the deadline passes. RunCaptured prepares the argument vector, pipe and descriptor limit
 * before the fork; the child goes through RunChild, while the parent alternates poll and read.
 * Reap then collects the child or kills it, and its answer, the wait status and the captured
 * output together decide the outcome.
 */
#include "process/QvProcRun.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace qvproc {

namespace {

// Zero means the deadline is reached, and less than a whole millisecond left also rounds down to
// it. Longer waits are cut to a minute, so callers loop and ask again: 90 s left gives 60000, then
// about 30000.
int MillisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

// The child's side: output to the pipe, nothing else inherited, then exec.
// Without close_range (older kernels, or a filter answering ENOSYS) every
// descriptor below openMax, taken before the fork, is closed one by one.
[[noreturn]] void RunChild(int writeEnd, const char* path, char* const* argv, long openMax)
{
    const int nothing = open("/dev/null", O_RDWR);
    if (nothing < 0 || dup2(nothing, 0) < 0 || dup2(writeEnd, 1) < 0 || dup2(nothing, 2) < 0)
        _exit(127);
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
        for (long fd = 3; fd < openMax; ++fd)
            close(static_cast<int>(fd));
    }
    // The signal mask survives exec, so without this the helper would start with the calling
    // thread's blocked signals.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(path, argv);
    _exit(127);
}

// Reaps pid: at once when it has ended, else waits until the deadline and
// then kills it. True when it ended on its own.
bool Reap(pid_t pid, std::chrono::steady_clock::time_point deadline, int& status)
{
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    bool ended = false;
    for (;;) {
        // Asked before the deadline is looked at, so a child that has already ended is collected
        // with its real status even when the deadline has passed.
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            ended = done == pid;
            break;
        }
        const int wait = MillisecondsUntil(deadline);
        if (wait == 0) {
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught or ignored, so this wait has no deadline of its own; it
            // leaves no zombie.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        if (pidfd >= 0) {
            pollfd entry{pidfd, POLLIN, 0};
            static_cast<void>(poll(&entry, 1, wait));
        } else {
            // Without a pidfd nothing wakes the poll when the child ends, so it sleeps at most 5
            // ms between checks.
            static_cast<void>(poll(nullptr, 0, std::min(wait, 5)));
        }
    }
    if (pidfd >= 0)
        close(pidfd);
    return ended;
}

}  // namespace

RunResult RunCaptured(const std::string& path, const std::vector<std::string>& arguments,
                      std::chrono::steady_clock::time_point deadline, std::size_t outputLimit)
{
    RunResult result;
    if (arguments.empty())
        return result;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return result;
    const long openMax = std::max(sysconf(_SC_OPEN_MAX), 1024L);
    const pid_t pid = fork();
    if (pid == 0)
        RunChild(ends[1], path.c_str(), argv.data(), openMax);
    // The parent's copy of the write end must go, or read would never report the end of the
    // stream.
    close(ends[1]);
    if (pid < 0) {
        close(ends[0]);
        return result;
    }
    bool timedOut = false;
    char block[4096];
    for (;;) {
        const int wait = MillisecondsUntil(deadline);
        if (wait == 0) {
            timedOut = true;
            break;
        }
        pollfd entry{ends[0], POLLIN, 0};
        const int ready = poll(&entry, 1, wait);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            continue;
        const ssize_t got = read(ends[0], block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Reading goes on past the limit so that the helper never blocks on a full pipe. With a
        // limit of 10 and 8 bytes held, room is 2; the inner min keeps the subtraction from
        // wrapping.
        const std::size_t room = outputLimit - std::min(outputLimit, result.output.size());
        result.output.append(block, std::min(room, static_cast<std::size_t>(got)));
    }
    close(ends[0]);
    int status = 0;
    // After a timeout the deadline becomes now: Reap checks once, then kills. Otherwise a helper
    // that closed its output early may run on until the original deadline.
    const bool ended = Reap(pid, timedOut ? std::chrono::steady_clock::now() : deadline, status);
    if (!ended) {
        result.outcome = RunResult::Outcome::kTimedOut;
    } else if (WIFEXITED(status)) {
        // RunChild exits with 127 without printing when a step fails, so 127 after some output is
        // the program's own status.
        result.outcome = WEXITSTATUS(status) == 127 && result.output.empty() ? RunResult::Outcome::kNotStarted
                                                                             : RunResult::Outcome::kExited;
        result.exitStatus = WEXITSTATUS(status);
    } else {
        result.outcome = RunResult::Outcome::kSignalled;
    }
    return result;
}

}  // namespace qvproc
