// The hidraw target of the Linux backend on a named pipe standing in for the
// node: the pipe carries what SetReport writes back to the open clients'
// handlers as input, so a test sees the report id put in front, the input
// watch on the backend's loop, the advisory seize, that no handler runs
// after Close, and many opens and closes while input flows.
#include "QvHidrawTarget.h"

#include "QvBoundedThread.h"
#include "QvRunLoopThread.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr auto kBound = std::chrono::seconds(10);

// Records the reports a client's handler receives.
class Reports {
public:
    QvIOHIDTarget::ReportHandler Handler()
    {
        return [this](std::uint32_t reportId, const Bytes& report) {
            std::lock_guard<std::mutex> lock(mutex);
            received.push_back({reportId, report});
            if (waiting) {
                waiting->set_value();
                waiting.reset();
            }
        };
    }
    // The next report, within the bound.
    std::pair<std::uint32_t, Bytes> Next()
    {
        std::future<void> arrived;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (taken < received.size())
                return received[taken++];
            waiting.emplace();
            arrived = waiting->get_future();
        }
        if (arrived.wait_for(kBound) != std::future_status::ready)
            return {0xFFFFFFFF, {}};
        std::lock_guard<std::mutex> lock(mutex);
        return received[taken++];
    }
    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return received.size();
    }

private:
    std::mutex mutex;
    std::vector<std::pair<std::uint32_t, Bytes>> received;
    std::size_t taken = 0;
    std::optional<std::promise<void>> waiting;
};

std::size_t OpenDescriptors()
{
    const std::filesystem::directory_iterator entries("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

class HidrawTargetTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::mkfifo(node.c_str(), 0600), 0); }

    // Writes bytes into the node as the device would send them.
    void Send(const Bytes& bytes)
    {
        const int fd = ::open(node.c_str(), O_WRONLY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }

    QvTempFolder folder;
    const std::string node = folder / "hidraw0";
    QvRunLoopThread input;
};

TEST_F(HidrawTargetTest, ReportsGoOutWithTheirIdAndComeInThroughTheWatch)
{
    struct Case {
        bool numbered;
        std::uint32_t reportId;
        Bytes report;
        std::uint32_t receivedId;
    };
    const Case cases[] = {
        {true, 5, {1, 2, 3}, 5},
        {false, 0, {9, 8}, 0},  // unnumbered: id 0 goes in front and is no id on input
    };
    for (const Case& c : cases) {
        QvHidrawTarget target(node, c.numbered, input.Loop());
        Reports reports;
        ASSERT_EQ(target.Open(1, false, reports.Handler()), kQvIOReturnSuccess);
        ASSERT_EQ(target.SetReport(1, QvIOHIDReportType::kOutput, c.reportId, c.report), kQvIOReturnSuccess);
        Bytes expected = c.report;
        expected.insert(expected.begin(), static_cast<std::uint8_t>(c.reportId));
        EXPECT_EQ(reports.Next(), std::make_pair(c.receivedId, expected));
        target.Close(1);
    }
}

TEST_F(HidrawTargetTest, CallsOfClientsNotOpenAreRefused)
{
    QvHidrawTarget target(node, true, input.Loop());
    Reports reports;
    EXPECT_EQ(target.SetReport(1, QvIOHIDReportType::kOutput, 1, {1}), kQvIOReturnNotOpen);
    ASSERT_EQ(target.Open(1, false, reports.Handler()), kQvIOReturnSuccess);
    EXPECT_EQ(target.Open(1, false, reports.Handler()), kQvIOReturnExclusiveAccess) << "one open per client";
    EXPECT_EQ(target.SetReport(1, QvIOHIDReportType::kOutput, 256, {1}), kQvIOReturnBadArgument);
    EXPECT_EQ(target.SetReport(1, QvIOHIDReportType::kInput, 1, {1}), kQvIOReturnBadArgument);
    target.Close(1);
    EXPECT_EQ(target.SetReport(1, QvIOHIDReportType::kOutput, 1, {1}), kQvIOReturnNotOpen);

    QvHidrawTarget missing(folder / "hidraw9", true, input.Loop());
    EXPECT_EQ(missing.Open(2, false, reports.Handler()), kQvIOReturnNoDevice);
}

TEST_F(HidrawTargetTest, RacingOpensOfOneClientLeaveOneOpen)
{
    QvHidrawTarget target(node, true, input.Loop());
    Reports reports;
    for (int round = 0; round < 50; ++round) {
        std::atomic<int> opened{0};
        const auto open = [&] {
            if (target.Open(1, false, reports.Handler()) == kQvIOReturnSuccess)
                ++opened;
        };
        std::thread other(open);
        open();
        other.join();
        ASSERT_EQ(opened.load(), 1) << "round " << round;
        target.Close(1);
        ASSERT_EQ(target.Open(2, true, reports.Handler()), kQvIOReturnSuccess) << "no open left behind";
        target.Close(2);
    }
}

TEST_F(HidrawTargetTest, SeizeKeepsOutOtherOpens)
{
    QvHidrawTarget target(node, true, input.Loop());
    QvHidrawTarget sameNode(node, true, input.Loop());  // another entry of the node, as after a re-plug
    Reports reports;
    ASSERT_EQ(target.Open(1, true, reports.Handler()), kQvIOReturnSuccess);
    EXPECT_EQ(target.Open(2, false, reports.Handler()), kQvIOReturnExclusiveAccess);
    EXPECT_EQ(sameNode.Open(3, true, reports.Handler()), kQvIOReturnExclusiveAccess);
    target.Close(1);
    ASSERT_EQ(target.Open(2, false, reports.Handler()), kQvIOReturnSuccess);
    ASSERT_EQ(sameNode.Open(3, false, reports.Handler()), kQvIOReturnSuccess) << "plain opens share";
    EXPECT_EQ(target.Open(4, true, reports.Handler()), kQvIOReturnExclusiveAccess) << "no seize while others read";
    target.Close(2);
    sameNode.Close(3);
}

TEST_F(HidrawTargetTest, NoHandlerRunsAfterClose)
{
    QvHidrawTarget target(node, true, input.Loop());
    Reports reports;
    ASSERT_EQ(target.Open(1, false, reports.Handler()), kQvIOReturnSuccess);
    Send({7, 1});
    EXPECT_EQ(reports.Next(), std::make_pair(std::uint32_t{7}, Bytes{7, 1}));
    target.Close(1);
    // Whatever the node still carries reaches no handler.
    Reports later;
    ASSERT_EQ(target.Open(2, false, later.Handler()), kQvIOReturnSuccess);
    Send({8, 2});
    EXPECT_EQ(later.Next(), std::make_pair(std::uint32_t{8}, Bytes{8, 2}));
    EXPECT_EQ(reports.Count(), 1u);
    target.Close(2);
}

TEST_F(HidrawTargetTest, OpenAndCloseWhileInputFlows)
{
    QvHidrawTarget target(node, true, input.Loop());
    // The device's end, open both ways so that writing never waits for a reader.
    const int device = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(device, 0);
    const std::size_t openBefore = OpenDescriptors();
    std::atomic<bool> stop{false};
    QvBoundedThread writer([&] {
        // Four bytes, so that reads of the report buffer's size end between reports.
        const std::uint8_t report[] = {3, 1, 2, 0};
        while (!stop.load()) {
            if (::write(device, report, sizeof report) < 0)
                std::this_thread::yield();  // full until a reader takes some
        }
    });
    // Stops the writer before its join on every exit, a failed assertion's too.
    struct StopOnExit {
        std::atomic<bool>& stop;
        ~StopOnExit() { stop.store(true); }
    } stopWriter{stop};

    std::atomic<int> afterClose{0};
    for (int cycle = 0; cycle < 200; ++cycle) {
        auto closed = std::make_shared<std::atomic<bool>>(false);
        const auto reports = std::make_shared<Reports>();  // outlives a handler run after Close
        const auto handler = reports->Handler();
        ASSERT_EQ(target.Open(1, true,
                              [closed, reports, handler, &afterClose](std::uint32_t reportId, const Bytes& report) {
                                  if (closed->load())
                                      ++afterClose;
                                  handler(reportId, report);
                              }),
                  kQvIOReturnSuccess)
            << "cycle " << cycle << ": the last close gave the seize back";
        ASSERT_EQ(reports->Next().first, 3u) << "cycle " << cycle << ": input flows while the input thread polls";
        target.Close(1);
        closed->store(true);
    }
    stop.store(true);
    writer.Join();
    ASSERT_TRUE(input.RunAndWait([] {}));  // closes left to the input thread have run
    EXPECT_EQ(afterClose.load(), 0) << "no handler after Close";
    EXPECT_EQ(OpenDescriptors(), openBefore) << "every node closed";
    ::close(device);
}

TEST_F(HidrawTargetTest, TheNodeClosesOnTheInputThreadOnceItIsFree)
{
    QvHidrawTarget target(node, true, input.Loop());
    Reports reports;
    const std::size_t openBefore = OpenDescriptors();
    ASSERT_EQ(target.Open(1, true, reports.Handler()), kQvIOReturnSuccess);
    // Keeps the input thread busy, as a poll of the node in progress would.
    std::promise<void> entered;
    std::promise<void> gate;
    std::shared_future<void> released = gate.get_future().share();
    ASSERT_TRUE(input.Loop()->Post([&entered, released] {
        entered.set_value();
        static_cast<void>(released.wait_for(kBound));
    }));
    ASSERT_EQ(entered.get_future().wait_for(kBound), std::future_status::ready);

    target.Close(1);
    EXPECT_EQ(OpenDescriptors(), openBefore + 1) << "not closed under the busy input thread";
    ASSERT_EQ(target.Open(2, true, reports.Handler()), kQvIOReturnSuccess) << "the seize went back at Close";
    target.Close(2);
    gate.set_value();
    ASSERT_TRUE(input.RunAndWait([] {}));
    EXPECT_EQ(OpenDescriptors(), openBefore);
}

}  // namespace
