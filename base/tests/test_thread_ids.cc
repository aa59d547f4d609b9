// Thread ids count from the first thread a process starts, so this program
// keeps to itself; its first test must be the first to start a thread.
#include "QvThreadCreateHook.h"
#include "QvThreadManager.h"
#include "QvTrace.h"

#include "QvBoundedThread.h"
#include "QvChildProcess.h"
#include "QvClockScale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

// Ten minutes in milliseconds, for waits that should end long before it; a stuck thread then gives
// a failed check instead of a hang.
constexpr u32 kLongMs = 600'000;

// Set by every test that starts threads, so that a repeated or reordered run
// checks the ids relative to the first one it gets.
bool gThreadsStarted = false;

i32 ReturnAtOnce(void*)
{
    return 0;
}

// Used as the create hook. The value is an errno code of the kind pthread_create returns, and
// StartThread is expected to turn it into kQvErrThreadCreation.
int RefuseCreation()
{
    return EAGAIN;
}

// Atomic because the handler can run on whichever thread the signal reaches.
std::atomic<int> gSignalsReceived{0};

void CountSignal(int)
{
    gSignalsReceived.fetch_add(1);
}

// Four starts are checked relative to the first. A fresh process gives 1, 2, 3 for the refused
// one, then 4; repeating this test alone in the same process begins at 5 and expects 6, 7 and 8.
TEST(ThreadIdsTest, CountFromOneAndARefusedStartUsesUpItsId)
{
    const bool fresh = !gThreadsStarted;
    gThreadsStarted = true;
    struct sigaction counting {};
    counting.sa_handler = CountSignal;
    sigemptyset(&counting.sa_mask);
    struct sigaction previous {};
    // The handler goes in before GetInstance, because in a fresh process that call creates the
    // manager, and creating it must not replace the action.
    ASSERT_EQ(sigaction(SIGUSR1, &counting, &previous), 0);

    QvThreadManager* manager = QvThreadManager::GetInstance();
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGUSR1, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, &CountSignal) << "the manager leaves the signal's action alone";

    u32 first = 0;
    u32 second = 0;
    ASSERT_EQ(manager->StartThread(ReturnAtOnce, nullptr, &first), kQvOK);
    if (fresh) {
        EXPECT_EQ(first, 1u);
    }
    ASSERT_EQ(manager->StartThread(ReturnAtOnce, nullptr, &second), kQvOK);
    EXPECT_EQ(second, first + 1);

    QvSetThreadCreateHook(RefuseCreation);
    u32 refused = 0;
    EXPECT_EQ(manager->StartThread(ReturnAtOnce, nullptr, &refused), kQvErrThreadCreation);
    // The hook is removed before the next start, which would otherwise be refused too.
    QvSetThreadCreateHook(nullptr);
    EXPECT_EQ(refused, first + 2) << "a refused start uses up its id";

    u32 fourth = 0;
    ASSERT_EQ(manager->StartThread(ReturnAtOnce, nullptr, &fourth), kQvOK);
    EXPECT_EQ(fourth, first + 3);

    // The used-up id names no thread, so it is answered like an unknown one. KillThread gives no
    // answer; that it returns and sends no SIGUSR1 is what can be checked.
    EXPECT_EQ(manager->WaitForThreadExit(refused, 0), kQvErrNoSuchThread);
    EXPECT_EQ(manager->RequestStop(refused), kQvErrNoSuchThread);
    EXPECT_FALSE(manager->IsThreadRunning(refused));
    manager->KillThread(refused);
    for (const u32 id : {first, second, fourth})
        EXPECT_EQ(manager->WaitForThreadExit(id, kLongMs), 0);

    EXPECT_EQ(gSignalsReceived.load(), 0);
    ASSERT_EQ(sigaction(SIGUSR1, &previous, nullptr), 0);
}

// The first calls of GetInstance happen once per process, so each run is a
// fresh helper process; a few run side by side.
TEST(ThreadManagerSingletonTest, SixteenFirstCallersGetOneInstanceInEachOfAHundredProcesses)
{
    constexpr int kRuns = 100;
    constexpr int kSideBySide = 8;
    // The line each helper must print: the instance count 1, then the ids 1 to 16 in rising order.
    std::string expected = "1";
    for (int id = 1; id <= 16; ++id)
        expected += " " + std::to_string(id);
    // Thirteen batches: twelve of 8 helpers and a last one of 4, runs 96 to 99, which the second
    // condition of the inner loop cuts short. A whole batch is started before any output is read,
    // so the helpers overlap.
    for (int first = 0; first < kRuns; first += kSideBySide) {
        std::vector<std::unique_ptr<QvChildProcess>> helpers;
        for (int run = first; run < first + kSideBySide && run < kRuns; ++run) {
            helpers.push_back(std::make_unique<QvChildProcess>());
            ASSERT_TRUE(helpers.back()->Start(QV_THREADFIRST_PATH, {})) << "run " << run;
        }
        for (size_t i = 0; i < helpers.size(); ++i) {
            const size_t run = size_t(first) + i;
            const auto line = helpers[i]->ReadLine(60'000);
            ASSERT_TRUE(line.has_value()) << "run " << run;
            EXPECT_EQ(*line, expected) << "instance count and ids, run " << run;
            EXPECT_FALSE(helpers[i]->ReadLine(60'000).has_value()) << "the output ends, run " << run;
            const int status = helpers[i]->KillAndReap();
            // A helper that ended by a signal fails here even if its line was right.
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "run " << run << ", status " << status;
        }
    }
}

// Answers 1 if a stop came within 20 ms and 0 if not, so both count as normal results below.
i32 EndWhenAsked(void*)
{
    return QvThreadManager::WaitForStopRequest(20) ? 1 : 0;
}

TEST(ThreadManagerSingletonTest, ExitInstanceWhileOtherThreadsUseTheManager)
{
    gThreadsStarted = true;
    const QvScopedTimeScale timeScale;
    QvSetConsoleTrace(false);
    constexpr int kUsers = 4;
    constexpr int kRounds = 200;
    std::atomic<u32> highest{0};
    std::atomic<int> usersDone{0};
    std::vector<std::unique_ptr<QvBoundedThread>> users;
    for (int user = 0; user < kUsers; ++user) {
        users.push_back(std::make_unique<QvBoundedThread>([&] {
            for (int round = 0; round < kRounds; ++round) {
                QvThreadManager* manager = QvThreadManager::GetInstance();
                u32 id = 0;
                ASSERT_EQ(manager->StartThread(EndWhenAsked, nullptr, &id), kQvOK);
                u32 seen = highest.load();
                // Keeps the highest id of all users. A failed exchange loads the current value
                // into seen: with id 9 and seen 7, if another user has just stored 10, seen
                // becomes 10 and the loop ends without lowering it.
                while (id > seen && !highest.compare_exchange_weak(seen, id)) {
                }
                // Even rounds do not wait, so they often time out and go on to KillThread; odd
                // rounds usually collect the result. kQvErrNoSuchThread is allowed because
                // ExitInstance on the main thread may have taken the thread out of the table
                // first.
                const QvResult answer = manager->WaitForThreadExit(id, round % 2 == 0 ? 0 : 1000);
                EXPECT_TRUE(answer == 0 || answer == 1 || answer == kQvErrNoSuchThread || answer == kQvErrWaitTimeout)
                    << answer;
                if (answer == kQvErrWaitTimeout)
                    manager->KillThread(id);
            }
            usersDone.fetch_add(1);
        }));
    }
    // Ends the manager over and over while the users are still starting and waiting for threads.
    while (usersDone.load() < kUsers) {
        QvThreadManager::ExitInstance();
        QvClock::SleepMs(1);
    }
    for (auto& user : users)
        user->Join();

    QvThreadManager::ExitInstance();
    // The numbering outlives every ExitInstance above: the next id follows the highest one handed
    // out and does not go back to 1.
    u32 next = 0;
    ASSERT_EQ(QvThreadManager::GetInstance()->StartThread(ReturnAtOnce, nullptr, &next), kQvOK);
    EXPECT_EQ(next, highest.load() + 1);
    EXPECT_EQ(QvThreadManager::GetInstance()->WaitForThreadExit(next, kLongMs), 0);
}

}  // namespace
