// A helper program that a test runs, with a pipe to its standard input and one
// from its standard output. Closing the input (by destroying this object) is
// the helper's signal to end; the destructor kills a helper that is still
// running and reaps it. Used from the test's main thread.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class QvChildProcess {
public:
    QvChildProcess() = default;
    ~QvChildProcess();
    QvChildProcess(const QvChildProcess&) = delete;
    QvChildProcess& operator=(const QvChildProcess&) = delete;

    // Runs program (a path, or a name looked up on PATH) with arguments in
    // this process's environment, where each "NAME=value" of overrides
    // replaces or adds a variable.
    [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& overrides = {});

    // True from a successful Start until the helper is reaped.
    bool IsRunning() const { return pid > 0; }

    // Closes the helper's input, its signal to end, without waiting.
    void CloseInput();

    // The next line of its output without the newline; nothing when no whole
    // line came within realMs or the output ended.
    std::optional<std::string> ReadLine(int realMs);

    // Kills the helper with SIGKILL and reaps it; its wait status, or -1.
    int KillAndReap();

    // Asks the helper to end with SIGTERM and reaps it, killing it when it
    // has not ended within realMs; its wait status, or -1.
    int TerminateAndReap(int realMs);

    // Waits up to realMs for the helper to end by itself and reaps it; its
    // wait status (-1 when it cannot be reaped), nothing while it still runs.
    std::optional<int> Reap(int realMs);

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
};
