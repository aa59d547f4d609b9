// Running a program to its end, as the benchmarks run their peers: the exit
// status comes back, a program that did not start or end normally answers
// -1, its input is closed, and one still running when its bound runs out is
// killed and reaped then. Line writes to a helper are bounded and survive its end.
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

// Line writes reach the helper's input, and fail, without ending this process
// by SIGPIPE, once the helper is gone or within their bound when it reads nothing.
TEST(ChildProcessInput, WriteLineFailsInsteadOfBlockingOrRaisingSigpipe)
{
    QvChildProcess echo;
    ASSERT_TRUE(echo.Start("sh", {"-c", "read line; echo \"<$line>\"; read more; echo \"<$more>\""}));
    ASSERT_TRUE(echo.WriteLine("one two", kBoundMs));
    EXPECT_EQ(echo.ReadLine(kBoundMs), "<one two>");
    ASSERT_TRUE(echo.WriteLine("", kBoundMs));
    EXPECT_EQ(echo.ReadLine(kBoundMs), "<>");
    ASSERT_TRUE(echo.Reap(kBoundMs).has_value());
    EXPECT_FALSE(echo.WriteLine("nobody reads this", kBoundMs)) << "the helper has ended";

    QvChildProcess deaf;
    ASSERT_TRUE(deaf.Start("sleep", {"60"}));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(deaf.WriteLine(std::string(4 << 20, 'x'), 200)) << "more than a pipe holds";
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(200));
    EXPECT_LT(took, std::chrono::milliseconds(kBoundMs));
    deaf.CloseInput();
    EXPECT_FALSE(deaf.WriteLine("closed", kBoundMs));
}

}  // namespace
