#include "process/QvProcSpawn.h"

#include "fs/QvFsIo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qvproc {

namespace {

// Both ends close on exec, so no other program started meanwhile keeps them.
class Pipe {
public:
    Pipe() = default;
    ~Pipe()
    {
        CloseRead();
        CloseWrite();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] bool Open()
    {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        readEnd = ends[0];
        writeEnd = ends[1];
        return true;
    }
    void CloseRead() { Close(readEnd); }
    void CloseWrite() { Close(writeEnd); }
    int ReadEnd() const { return readEnd; }
    int WriteEnd() const { return writeEnd; }

private:
    static void Close(int& end)
    {
        if (end >= 0)
            ::close(end);
        end = -1;
    }

    int readEnd = -1;
    int writeEnd = -1;
};

// Everything the processes after fork need, prepared before it: no
// allocation happens in them.
struct Launch {
    const char* path;
    std::vector<char*> argv;  // null-terminated
    int descriptorLimit;      // where closing stops when close_range is missing
};

Launch Prepare(const std::string& path, const std::vector<std::string>& arguments)
{
    Launch launch{path.c_str(), {}, 1024};
    for (const std::string& argument : arguments)
        launch.argv.push_back(const_cast<char*>(argument.c_str()));
    launch.argv.push_back(nullptr);
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        launch.descriptorLimit = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
    return launch;
}

// Bytes read until count, the end of the stream or an error.
size_t ReadWhole(int descriptor, void* data, size_t count)
{
    char* bytes = static_cast<char*>(data);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(descriptor, bytes + got, count - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    return got;
}

[[noreturn]] void Fail(int report, int error)
{
    static_cast<void>(qvfs::WriteAll(report, &error, sizeof error));
    ::_exit(127);
}

void CloseRange(unsigned first, unsigned last, int descriptorLimit)
{
    if (first > last)
        return;
    if (::close_range(first, last, 0) == 0)
        return;
    for (unsigned descriptor = first; descriptor <= last && descriptor < unsigned(descriptorLimit); ++descriptor)
        ::close(static_cast<int>(descriptor));
}

// Leaves this process in a new session with /dev/null as its standard streams
// and no descriptors but keep (ascending, each above 2, -1 for none).
// Returns false with errno set when a step failed.
bool Detach(int keepLow, int keepHigh, int descriptorLimit)
{
    if (::setsid() < 0)
        return false;
    const int null = ::open("/dev/null", O_RDWR);
    if (null < 0)
        return false;
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (null != stream && ::dup2(null, stream) < 0)
            return false;
    }
    unsigned next = STDERR_FILENO + 1;
    for (const int keep : {keepLow, keepHigh}) {
        if (keep < 0)
            continue;
        CloseRange(next, unsigned(keep) - 1, descriptorLimit);
        next = unsigned(keep) + 1;
    }
    CloseRange(next, ~0u, descriptorLimit);
    return true;
}

// Moves a descriptor above the standard streams (a process started with one
// of them closed hands such numbers out), keeping close-on-exec.
int AboveStandardStreams(int descriptor)
{
    return descriptor > STDERR_FILENO ? descriptor : ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
}

[[noreturn]] void ExecProgram(const Launch& launch, int report)
{
    report = AboveStandardStreams(report);
    if (report < 0 || !Detach(report, -1, launch.descriptorLimit))
        Fail(report, errno);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // Handlers end with the exec; ignored signals would stay ignored.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        struct sigaction current {};
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            ::sigaction(signal, &defaultAction, nullptr);
    }
    ::execve(launch.path, launch.argv.data(), environ);
    Fail(report, errno);
}

// The waiter: starts the program, waits for it and writes its wait status.
[[noreturn]] void WaitForProgram(const Launch& launch, int execReport, int statusReport)
{
    execReport = AboveStandardStreams(execReport);
    statusReport = AboveStandardStreams(statusReport);
    if (execReport < 0 || statusReport < 0 ||
        !Detach(std::min(execReport, statusReport), std::max(execReport, statusReport), launch.descriptorLimit))
        Fail(execReport, errno);
    struct sigaction action {};
    action.sa_handler = SIG_DFL;  // an ignored SIGCHLD would reap the program behind waitpid's back
    ::sigaction(SIGCHLD, &action, nullptr);
    const pid_t program = ::fork();
    if (program == 0)
        ExecProgram(launch, execReport);
    if (program < 0)
        Fail(execReport, errno);
    ::close(execReport);
    int status = 0;
    while (::waitpid(program, &status, 0) < 0) {
        if (errno != EINTR)
            ::_exit(0);
    }
    action.sa_handler = SIG_IGN;  // the caller may have stopped listening
    ::sigaction(SIGPIPE, &action, nullptr);
    static_cast<void>(qvfs::WriteAll(statusReport, &status, sizeof status));
    ::_exit(0);
}

// Starts the program through an intermediate child that ends at once, with
// a waiter in between when status is given. Answers 0 once the program's
// exec succeeded, else an errno value.
int Start(const Launch& launch, Pipe* status)
{
    Pipe exec;
    if (!exec.Open())
        return errno;
    const pid_t intermediate = ::fork();
    if (intermediate < 0)
        return errno;
    if (intermediate == 0) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (status != nullptr)
                WaitForProgram(launch, exec.WriteEnd(), status->WriteEnd());
            ExecProgram(launch, exec.WriteEnd());
        }
        if (child < 0)
            Fail(exec.WriteEnd(), errno);
        ::_exit(0);
    }
    exec.CloseWrite();
    if (status != nullptr)
        status->CloseWrite();
    int ignored = 0;
    while (::waitpid(intermediate, &ignored, 0) < 0 && errno == EINTR) {
    }
    // The pipe ends when every copy of its write end has gone: at the
    // program's exec, or after an error number was written.
    int error = 0;
    const size_t got = ReadWhole(exec.ReadEnd(), &error, sizeof error);
    if (got == 0)
        return 0;
    return got == sizeof error && error != 0 ? error : EIO;
}

}  // namespace

int StartDetached(const std::string& path, const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return EINVAL;
    const Launch launch = Prepare(path, arguments);
    return Start(launch, nullptr);
}

WatchOutcome StartDetachedAndWatch(const std::string& path, const std::vector<std::string>& arguments,
                                   std::chrono::steady_clock::time_point deadline)
{
    if (arguments.empty())
        return WatchOutcome::kNotStarted;
    const Launch launch = Prepare(path, arguments);
    Pipe status;
    if (!status.Open() || Start(launch, &status) != 0)
        return WatchOutcome::kNotStarted;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return WatchOutcome::kRunning;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        struct pollfd watch {status.ReadEnd(), POLLIN, 0};
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min<decltype(left)>(left, INT_MAX)));
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        if (ready < 0)
            return WatchOutcome::kRunning;
        int waitStatus = 0;
        if (ReadWhole(status.ReadEnd(), &waitStatus, sizeof waitStatus) != sizeof waitStatus)
            return WatchOutcome::kFailed;  // the waiter ended without a word
        return WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == 0 ? WatchOutcome::kExitedZero
                                                                     : WatchOutcome::kFailed;
    }
}

}  // namespace qvproc
