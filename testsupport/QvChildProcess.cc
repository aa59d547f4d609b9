/*
 * Spawns a helper with posix_spawnp, exchanges lines with it over pipes and reaps it. Start fills
 * pid, input and output, and the later calls test these before use: a pid above 0 is a helper not
 * yet reaped, a descriptor of -1 is a pipe that isn't there. ReadLine, WriteLine and Reap each fix
 * a steady-clock deadline on entry and recompute what is left of it in every round, so signals and
 * partial transfers don't extend the wait. A successful reap sets pid back to -1, because the
 * kernel may give the number to another process.
 */
#include "QvChildProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // The '=' stays in the name so that only whole names match: "PATH=/bin" yields "PATH=",
        // which an override "PATHEXT=x" does not begin with.
        const std::string name = text.substr(0, text.find('=') + 1);
        bool replaced = false;
        for (const std::string& change : overrides)
            replaced = replaced || change.compare(0, name.size(), name) == 0;
        if (!replaced)
            merged.push_back(text);
    }
    merged.insert(merged.end(), overrides.begin(), overrides.end());
    return merged;
}

// The result points into the strings of texts, which must therefore stay alive and unchanged until
// the spawn has returned.
std::vector<char*> Pointers(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    // The spawn finds the end of both arrays by this null pointer.
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

QvChildProcess::~QvChildProcess()
{
    CloseInput();
    if (pid > 0)
        KillAndReap();
    if (output >= 0)
        close(output);
}

bool QvChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments,
                           const std::vector<std::string>& overrides, Output outputTo)
{
    int toChild[2];
    // Stays -1 unless output is piped; the clean-up below and ReadLine take that as no pipe.
    int fromChild[2] = {-1, -1};
    // Close-on-exec keeps the helper from inheriting the write end of its own input, which would
    // stop it from ever seeing end of input. The copies made by dup2 lose the flag and stay open.
    if (pipe2(toChild, O_CLOEXEC) != 0)
        return false;
    if (outputTo == Output::kPiped && pipe2(fromChild, O_CLOEXEC) != 0) {
        close(toChild[0]);
        close(toChild[1]);
        return false;
    }
    std::vector<std::string> argumentTexts{program};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environmentTexts = MergedEnvironment(overrides);
    std::vector<char*> argv = Pointers(argumentTexts);
    std::vector<char*> envp = Pointers(environmentTexts);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    if (outputTo == Output::kPiped)
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    if (outputTo == Output::kDiscarded) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    const int result = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    // While this process held a write end, reading the helper's output would never report its end.
    if (fromChild[1] >= 0)
        close(fromChild[1]);
    // posix_spawnp returns the error number itself, and pid has no dependable value after a
    // failure.
    if (result != 0) {
        pid = -1;
        close(toChild[1]);
        if (fromChild[0] >= 0)
            close(fromChild[0]);
        return false;
    }
    input = toChild[1];
    output = fromChild[0];
    return true;
}

std::optional<std::string> QvChildProcess::ReadLine(int realMs)
{
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    for (;;) {
        // Buffered text is searched before the deadline is checked, so a line that came with an
        // earlier chunk is returned even when realMs is 0.
        const size_t end = pending.find('\n');
        if (end != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (output < 0 || left.count() <= 0)
            return std::nullopt;
        pollfd watch{output, POLLIN, 0};
        const int ready = poll(&watch, 1, int(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[256];
        const ssize_t got = read(output, chunk, sizeof chunk);
        // An unfinished last line stays in pending and is not returned.
        if (got <= 0)
            return std::nullopt;
        pending.append(chunk, size_t(got));
    }
}

bool QvChildProcess::WriteLine(const std::string& line, int realMs)
{
    if (input < 0)
        return false;
    const std::string data = line + "\n";
    // Without blocking, so that a helper that reads nothing cannot hold the write past its bound.
    fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    // A helper that went away must fail the write, not end this process with
    // SIGPIPE: the signal is blocked meanwhile and a pending one taken back.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    size_t written = 0;
    bool broken = false;
    while (written < data.size() && !broken) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        pollfd watch{input, POLLOUT, 0};
        // Once the time is up, poll is skipped and the 0 ends the loop as a time-out does.
        const int ready = left.count() > 0 ? poll(&watch, 1, int(left.count())) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t done = write(input, data.data() + written, data.size() - written);
        if (done < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        broken = done <= 0;
        written += broken ? 0 : size_t(done);
    }
    if (broken && errno == EPIPE) {
        const timespec noWait{0, 0};
        // Must come before the mask is restored: a SIGPIPE still pending would be delivered on
        // unblocking.
        sigtimedwait(&pipeSignal, nullptr, &noWait);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    // After false, the first part of the line may already be in the pipe.
    return written == data.size();
}

void QvChildProcess::CloseInput()
{
    if (input >= 0)
        close(input);
    input = -1;
}

int QvChildProcess::KillAndReap()
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGKILL);
    int status = 0;
    // Waits without a bound, since SIGKILL cannot be caught or ignored.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    pid = -1;
    return status;
}

int QvChildProcess::TerminateAndReap(int realMs)
{
    if (pid <= 0)
        return -1;
    kill(pid, SIGTERM);
    // Only an empty result, a helper still running, leads to the kill; a -1 from Reap is passed
    // on.
    if (const std::optional<int> status = Reap(realMs))
        return *status;
    return KillAndReap();
}

std::optional<int> QvChildProcess::Reap(int realMs)
{
    if (pid <= 0)
        return -1;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(realMs);
    // Readable once the helper has ended; where the kernel offers none, the
    // wait polls instead. (Debian's C library declares pidfd_open without C
    // linkage for C++, so the call goes through syscall.)
    const int endWatch = int(syscall(SYS_pidfd_open, pid, 0));
    std::optional<int> reaped;
    for (;;) {
        int status = 0;
        // Returns 0 while the helper runs. Asking before looking at the deadline gives even a
        // realMs of 0 one check.
        const pid_t ended = waitpid(pid, &status, WNOHANG);
        if (ended == pid || (ended < 0 && errno != EINTR)) {
            reaped = ended == pid ? status : -1;
            pid = -1;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        if (endWatch >= 0) {
            pollfd watch{endWatch, POLLIN, 0};
            // The result isn't needed: after a wake-up, signal or time-out the loop asks waitpid
            // again.
            poll(&watch, 1, int(left.count()));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    if (endWatch >= 0)
        close(endWatch);
    return reaped;
}

int QvRunProgram(const std::string& program, const std::vector<std::string>& arguments,
                 QvChildProcess::Output output, int realMs)
{
    QvChildProcess child;
    if (!child.Start(program, arguments, {}, output))
        return -1;
    child.CloseInput();
    const std::optional<int> status = child.Reap(realMs);
    // The -1 is sorted out first because it is no wait status to decode. On a time-out, child's
    // destructor kills the helper as this returns.
    if (!status || *status < 0 || !WIFEXITED(*status))
        return -1;
    return WEXITSTATUS(*status);
}
