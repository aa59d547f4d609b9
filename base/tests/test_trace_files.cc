// The daily log sink and the private trace log file.
#include "QvClock.h"
#include "QvDailyLog.h"
#include "QvTrace.h"

#include "QvTempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

// Tests here change process-wide trace and clock settings, so TearDown sets them back even when an
// assertion ended the test early.
class TraceFilesTest : public ::testing::Test {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }
    void TearDown() override
    {
        // Runs while the folder member still exists, because gtest destroys the fixture only after
        // TearDown.
        QvCloseTraceLog();
        QvSetConsoleTrace(true);
        QvClock::PinCalendarTime(0);
    }
    QvTempFolder folder;
};

TEST_F(TraceFilesTest, DailyLogFileIsNamedAfterTheLocalDate)
{
    // 22:13 UTC is already the 15th two zones further east, so the zone is fixed, and tzset makes
    // the C library read the changed variable.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_STREQ(QvDailyLog::FileName("Tandrel", 1700000000), "Tandrel-11-14-2023.log");  // 2023-11-14 22:13 UTC
    EXPECT_STREQ(QvDailyLog::FileName("QvKx", 0), "QvKx-01-01-1970.log");

    QvClock::PinCalendarTime(1700000000);
    QvDailyLog log;
    ASSERT_EQ(log.Open(QvStringEx(folder.Path().c_str()), "Tandrel"), kQvOK);
    EXPECT_EQ(std::string(log.GetPath()), folder / "Tandrel-11-14-2023.log");
}

TEST_F(TraceFilesTest, DailyLogAppendsLinesFromManyThreadsWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 500;
    QvDailyLog log;
    ASSERT_EQ(log.Open(QvStringEx(folder.Path().c_str()), "Test"), kQvOK);
    // The first Open serves to learn the path. The file then gets its earlier line, and the second
    // Open must keep it.
    ASSERT_TRUE(QvWriteTestFile(std::string(log.GetPath()), "earlier line\n"));
    log.Close();
    ASSERT_EQ(log.Open(QvStringEx(folder.Path().c_str()), "Test"), kQvOK);  // appends to what is there
    AddTraceSink(&log);

    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t) {
        writers.emplace_back([t] {
            // Each line has 9 bytes of "thread N ", 200 letters chosen by the thread ('a' for 0,
            // 'd' for 3) and a newline, so mixed output shows in length or letters.
            const std::string line = "thread " + std::to_string(t) + " " + std::string(200, char('a' + t)) + "\n";
            for (int k = 0; k < kLines; ++k)
                _Trace(line.c_str(), 1);
        });
    }
    // All writers have ended before the sink is removed. The path is copied before Close, which
    // empties it.
    for (std::thread& writer : writers)
        writer.join();
    RemoveTraceSink(&log);
    const std::string path(log.GetPath());
    log.Close();

    const auto text = QvReadTestFile(path);
    ASSERT_TRUE(text.has_value());
    // A search backwards from position 0 can match only at the start, so this is a prefix test.
    ASSERT_EQ(text->rfind("earlier line\n", 0), 0u);
    int counts[kThreads] = {};
    size_t start = text->find('\n') + 1;
    while (start < text->size()) {
        const size_t end = text->find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text->substr(start, end - start);
        ASSERT_EQ(line.size(), 209u) << "a line was split or merged: " << line;
        const int t = line[7] - '0';
        ASSERT_GE(t, 0);
        ASSERT_LT(t, kThreads);
        EXPECT_EQ(line.substr(9), std::string(200, char('a' + t)));
        ++counts[t];
        start = end + 1;
    }
    for (int count : counts)
        EXPECT_EQ(count, kLines);
}

TEST_F(TraceFilesTest, ClosedDailyLogWritesNothing)
{
    QvDailyLog log;
    log.OutputTrace("nowhere\n", 0);  // never opened
    ASSERT_EQ(log.Open(QvStringEx(folder.Path().c_str()), "Test"), kQvOK);
    const std::string path(log.GetPath());
    log.Close();
    EXPECT_FALSE(log.IsOpen());
    EXPECT_STREQ(log.GetPath(), "");
    log.OutputTrace("after close\n", 0);
    // The file must exist and be empty; a file that cannot be read would give no value and differ
    // from an empty string.
    EXPECT_EQ(QvReadTestFile(path), std::string());
}

TEST_F(TraceFilesTest, DailyLogInAMissingFolderFails)
{
    QvDailyLog log;
    EXPECT_LT(log.Open(QvStringEx((folder / "missing").c_str()), "Test"), 0);
    EXPECT_FALSE(log.IsOpen());
}

// The reverse of the trace log's scrambling, written from its description.
std::string Unscramble(const std::string& bytes)
{
    std::string plain;
    // The next key comes from the plain byte: plain plus key modulo 256, rotated left by 3. For
    // 'f' (0x66) and key 0x5A the stored byte is 0x3C, the sum 0xC0 and the next key 0x06.
    unsigned key = 0x5A;
    for (char c : bytes) {
        const unsigned byte = static_cast<unsigned char>(c) ^ key;
        plain += static_cast<char>(byte);
        const unsigned sum = (byte + key) & 0xFF;
        key = ((sum << 3) | (sum >> 5)) & 0xFF;
    }
    return plain;
}

TEST_F(TraceFilesTest, TraceLogHoldsScrambledLinesWithARollingKey)
{
    const std::string path = folder / "trace.log";
    ASSERT_TRUE(QvWriteTestFile(path, "old content to be cut away"));
    QvSetTraceToLog(false, path.c_str());
    _Trace("first line\n", 0);
    _Trace("", 0);
    _Trace("second line\n", 2);
    const std::string longLine(3000, 'x');
    _Trace(longLine.c_str(), 1);
    QvCloseTraceLog();
    _Trace("after close\n", 0);

    const auto scrambled = QvReadTestFile(path);
    ASSERT_TRUE(scrambled.has_value());
    // The empty trace adds nothing, the 3000 letters are cut to 2048, and neither the old content
    // nor the line after closing appears.
    ASSERT_EQ(scrambled->size(), 11u + 12u + 2048u);
    EXPECT_NE(scrambled->substr(0, 11), "first line\n");
    // Decoding the whole file in one run shows that the key runs on from line to line.
    EXPECT_EQ(Unscramble(*scrambled), "first line\nsecond line\n" + std::string(2048, 'x'));
}

TEST_F(TraceFilesTest, TraceLogThatCannotBeOpenedEnablesNothing)
{
    const std::string path = folder / "missing/trace.log";
    QvSetTraceToLog(false, path.c_str());
    _Trace("line\n", 0);
    EXPECT_FALSE(QvReadTestFile(path).has_value());
}

}  // namespace
