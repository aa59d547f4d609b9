// A helper program that a test or benchmark runs, with a pipe to its standard
// input and, unless asked otherwise, one from its standard output. Closing the
// input (by destroying this object) is the helper's signal to end; the
// destructor kills a helper that is still running and reaps it. QvRunProgram
// runs a program to its end. Used from the main thread of the test or
// benchmark.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

class QvChildProcess {
public:
    // Where the helper's standard output goes: into a pipe that ReadLine
    // reads, to this process's own output, or (with its error output) to
    // /dev/null.
    enum class Output { kPiped, kInherited, kDiscarded };

    QvChildProcess() = default;
    ~QvChildProcess();
    QvChildProcess(const QvChildProcess&) = delete;
    QvChildProcess& operator=(const QvChildProcess&) = delete;

    // Runs program (a path, or a name looked up on PATH) with arguments in
    // this process's environment, where each "NAME=value" of overrides
    // replaces or adds a variable.
    [[nodiscard]] bool Start(const std::string& program, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& overrides = {}, Output outputTo = Output::kPiped);

    // True from a successful Start until the helper is reaped.
    bool IsRunning() const { return pid > 0; }

    // Closes the helper's input, its signal to end, without waiting.
    void CloseInput();

    // The next line of its output without the newline; nothing when no whole
    // line came within realMs or the output ended.
    std::optional<std::string> ReadLine(int realMs);

    // Writes line and a newline to its input; false when the input is closed,
    // the helper went away or not all of it was taken within realMs.
    [[nodiscard]] bool WriteLine(const std::string& line, int realMs);

    // Kills the helper with SIGKILL and reaps it; its wait status, or -1.
    int KillAndReap();

    // Asks the helper to end with SIGTERM and reaps it, killing it when it
    // has not ended within realMs; its wait status, or -1.
    int TerminateAndReap(int realMs);

    // Waits up to realMs for the helper to end by itself and reaps it; its
    // wait status (-1 when it cannot be reaped), nothing while it still runs.
    // It returns as soon as the helper has ended, so a run can be timed.
    std::optional<int> Reap(int realMs);

private:
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    std::string pending;
};

// Runs program with arguments to its end, with its input closed and its
// output inherited or discarded: its exit status, or -1 when it did not
// start, was ended by a signal or still ran after realMs (it is then killed).
[[nodiscard]] int QvRunProgram(const std::string& program, const std::vector<std::string>& arguments,
                               QvChildProcess::Output output, int realMs);
