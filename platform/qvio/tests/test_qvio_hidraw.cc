// The hidraw target of the Linux backend on a named pipe standing in for the
// node: the pipe carries what SetReport writes back to the open clients'
// handlers as input, so a test sees the report id put in front, the input
// watch on the backend's loop, the advisory seize and that no handler runs
// after Close.
#include "QvHidrawTarget.h"

#include "QvRunLoopThread.h"
#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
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

}  // namespace
