// Running a program to its end, as the benchmarks run their peers: the exit
// status comes back, a program that did not start or end normally answers
// -1, its input is closed, and one still running when its bound runs out is
// killed and reaped then.
#include "QvChildProcess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

constexpr int kBoundMs = 20'000;

TEST(RunProgram, AnswersTheExitStatusOrMinusOne)
{
    struct Case {
        const char* what;
        std::string program;
        std::vector<std::string> arguments;
        int expected;
    };
    const Case cases[] = {
        {"exits with 0", "sh", {"-c", "exit 0"}, 0},
        {"exits with 3", "sh", {"-c", "exit 3"}, 3},
        {"reads its input to the end", "sh", {"-c", "cat; exit 5"}, 5},
        {"is killed by a signal", "sh", {"-c", "kill -KILL $$"}, -1},
        {"cannot start", "/nonexistent/qv-no-such-program", {}, -1},
    };
    for (const Case& c : cases) {
        for (const QvChildProcess::Output output : {QvChildProcess::Output::kDiscarded, QvChildProcess::Output::kInherited})
            EXPECT_EQ(QvRunProgram(c.program, c.arguments, output, kBoundMs), c.expected) << c.what;
    }
}

TEST(RunProgram, KillsAProgramStillRunningAtItsBound)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QvRunProgram("sleep", {"60"}, QvChildProcess::Output::kDiscarded, 100), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kBoundMs));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child is left";
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
