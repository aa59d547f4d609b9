/*
 * Gives the test process an X display and starts GTK on it, once. Control runs from the public
 * function through the toolkit set-up to the private server, which is started only when DISPLAY is
 * unset or empty. The server's process id is kept in one variable of this file, and the stop
 * function clears it, whether it runs after a failed start or at exit. The first outcome and its
 * reason are stored for later callers.
 */
#include "QvTestDisplay.h"

#include <gtk/gtk.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kServerStartBoundMs = 10'000;
constexpr int kServerStopBoundMs = 2'000;

pid_t privateServer = -1;

// SIGTERM lets Xvfb remove its socket and lock file; one that does not end in
// time is killed.
void StopPrivateServer()
{
    // After a failed start the server is stopped already, and the exit handler then finds -1 here
    // and does nothing.
    if (privateServer <= 0)
        return;
    kill(privateServer, SIGTERM);
    const auto giveUp = Clock::now() + std::chrono::milliseconds(kServerStopBoundMs);
    for (;;) {
        int status = 0;
        const pid_t reaped = waitpid(privateServer, &status, WNOHANG);
        // Any error but an interrupted call, such as no such child, also ends the wait, since
        // there is nothing left to reap.
        if (reaped == privateServer || (reaped < 0 && errno != EINTR))
            break;
        if (Clock::now() >= giveUp) {
            kill(privateServer, SIGKILL);
            while (waitpid(privateServer, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        usleep(10'000);
    }
    privateServer = -1;
}

// The display number Xvfb writes as one line to its -displayfd pipe; empty
// when the pipe closed first or nothing came within boundMs.
std::string ReadDisplayNumber(int pipe, int boundMs)
{
    const auto giveUp = Clock::now() + std::chrono::milliseconds(boundMs);
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        if (left <= 0)
            return {};
        pollfd watch{pipe, POLLIN, 0};
        const int ready = poll(&watch, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        char chunk[16];
        const ssize_t got = read(pipe, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return {};
        line.append(chunk, size_t(got));
        // The number may come in pieces: "9" and then "9\n" are joined before the line is cut to
        // "99". Text without a newline is read on until the bound.
        const size_t end = line.find('\n');
        if (end != std::string::npos) {
            line.resize(end);
            const bool digits = !line.empty() && line.find_first_not_of("0123456789") == std::string::npos;
            return digits ? line : std::string();
        }
    }
}

bool StartPrivateServer(std::string& reason)
{
    gchar* found = g_find_program_in_path("Xvfb");
    if (found == nullptr) {
        reason = "DISPLAY is not set and Xvfb is not installed";
        return false;
    }
    const std::string program = found;
    g_free(found);

    int displayPipe[2];
    if (pipe2(displayPipe, O_CLOEXEC) != 0) {
        reason = std::string("cannot make a pipe for Xvfb: ") + std::strerror(errno);
        return false;
    }
    const int nullDevice = open("/dev/null", O_RDWR | O_CLOEXEC);
    // The child inherits the pipe's write end under the same number, so the text can be made
    // before the fork, where allocating is still allowed.
    const std::string displayFd = std::to_string(displayPipe[1]);
    const char* const arguments[] = {program.c_str(), "-displayfd", displayFd.c_str(), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp", nullptr};
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child == 0) {
        // Only async-signal-safe calls here: the test may already run threads.
        // The server ends with the thread that started it, so a test program
        // killed by a time-out leaves no server behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // id shows this.
        if (getppid() != parent)
            _exit(127);
        // Only the write end survives the exec; the other descriptors opened here keep
        // close-on-exec.
        fcntl(displayPipe[1], F_SETFD, 0);
        if (nullDevice >= 0) {
            dup2(nullDevice, STDIN_FILENO);
            dup2(nullDevice, STDOUT_FILENO);
            dup2(nullDevice, STDERR_FILENO);
        }
        execv(program.c_str(), const_cast<char* const*>(arguments));
        _exit(127);
    }
    // Saved at once, as the close calls below may change errno.
    const int forkError = errno;
    // With the parent's write end closed, the read sees the end of the pipe as soon as the server
    // dies, instead of waiting out the whole bound.
    close(displayPipe[1]);
    if (nullDevice >= 0)
        close(nullDevice);
    if (child < 0) {
        close(displayPipe[0]);
        reason = std::string("cannot start Xvfb: ") + std::strerror(forkError);
        return false;
    }
    privateServer = child;
    std::atexit(StopPrivateServer);

    const std::string number = ReadDisplayNumber(displayPipe[0], kServerStartBoundMs);
    close(displayPipe[0]);
    if (number.empty()) {
        StopPrivateServer();
        reason = "Xvfb gave no display number within " + std::to_string(kServerStartBoundMs) + " ms";
        return false;
    }
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

bool StartDisplayAndToolkit(std::string& reason)
{
    const char* display = getenv("DISPLAY");
    if ((display == nullptr || *display == '\0') && !StartPrivateServer(reason))
        return false;
    // These must be in the environment before gtk_init_check, as GDK and GTK read them while
    // starting or later.
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    if (!gtk_init_check(nullptr, nullptr)) {
        reason = std::string("GTK cannot open display '") + getenv("DISPLAY") + "'";
        return false;
    }
    // A window drawn for a screenshot shows its widgets' states as they
    // are, not halfway through the theme's transition to them.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    return true;
}

}  // namespace

bool QvStartTestDisplay(std::string* reason)
{
    static std::once_flag once;
    static bool started = false;
    static std::string failure;
    // A failed start is not tried again: each later call gets the stored result and the same
    // reason.
    std::call_once(once, [] { started = StartDisplayAndToolkit(failure); });
    if (!started && reason != nullptr)
        *reason = failure;
    return started;
}
