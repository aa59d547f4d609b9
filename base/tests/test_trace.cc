/*
 * Tests the trace functions: delivery of lines to registered sinks and to the console, hex dumps,
 * asserts and their exit function, pointer tests, elapsed time and string decoding. The sinks,
 * console switch, exit function and assert options are shared by the whole process, so the fixture
 * silences the console before each of its tests and puts the settings back afterwards. Most tests
 * trace something and compare the text and level a sink received, while the console test reads
 * standard output back through a pipe. A sink added by hand must be removed before it is
 * destroyed.
 */
#include "QvTrace.h"

#include "QvCaptureSink.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override { QvSetConsoleTrace(false); }
    void TearDown() override
    {
        // Runs after a failed test too, so a counting or throwing exit function does not stay in
        // place for the next one.
        QvSetConsoleTrace(true);
        _QvSetExitFunc(nullptr);
        _QvSetAssertOptions(1);
    }
};

// A sink that records which sink saw a line, into a shared order log.
class OrderSink : public QvTraceSink {
public:
    OrderSink(std::string* order, char name) : order(order), name(name) {}
    // Appends without a lock, so this sink suits tests that trace from one thread.
    void OutputTrace(const char*, u32) override { *order += name; }

private:
    std::string* order;
    char name;
};

TEST_F(TraceTest, SinksReceiveLinesInRegistrationOrderOnce)
{
    std::string order;
    OrderSink first(&order, 'a');
    OrderSink second(&order, 'b');
    AddTraceSink(&first);
    AddTraceSink(&second);
    AddTraceSink(&first);  // already registered: ignored

    _Trace("one\n", 1);
    _Trace("two\n", 2);
    // Each line visits a, then b. Had the second registration of the first sink counted, the
    // result would be abaaba.
    EXPECT_EQ(order, "abab");

    // One removal is enough although the sink was added twice; the third line reaches b alone.
    RemoveTraceSink(&first);
    _Trace("three\n", 1);
    EXPECT_EQ(order, "ababb");
    RemoveTraceSink(&second);
    RemoveTraceSink(&second);  // not registered: nothing happens
}

TEST_F(TraceTest, SinkGetsTextAndLevelUnchanged)
{
    QvCaptureSink sink;
    // Holds format codes and bytes that are not valid UTF-8. The text must be passed on as data
    // and not be used as a format string.
    const char bytes[] = "\xFF\xFE raw %s %n bytes\n";
    _Trace(bytes, 2);
    _Trace(nullptr, 1);  // ignored entirely
    const auto lines = sink.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, bytes);
    EXPECT_EQ(lines[0].level, 2u);
}

// A sink that traces while it handles a line: the inner line must not come
// back to the sinks (no recursion, no deadlock).
class EchoingSink : public QvTraceSink {
public:
    void OutputTrace(const char* text, u32) override
    {
        // Stays at 1 only if the line traced below does not come back here.
        ++calls;
        _Trace("echo from inside the sink\n", 0);
        received += text;
    }
    int calls = 0;
    std::string received;
};

TEST_F(TraceTest, LineTracedFromInsideSinkGoesToConsoleOnly)
{
    EchoingSink sink;
    // A second sink, to show that the inner line is kept from all sinks and not just from the one
    // that traced it.
    QvCaptureSink capture;
    AddTraceSink(&sink);
    _Trace("outer\n", 0);
    RemoveTraceSink(&sink);
    EXPECT_EQ(sink.calls, 1);
    EXPECT_EQ(sink.received, "outer\n");
    EXPECT_EQ(capture.Text(), "outer\n");
}

// Counts the calls that are inside it; a call after removal is a fault.
class CountingSink : public QvTraceSink {
public:
    void OutputTrace(const char*, u32) override
    {
        inside.fetch_add(1);
        EXPECT_FALSE(removed.load()) << "a call entered a removed sink";
        // Stretches the time spent inside the call, which makes an overlap with the removal more
        // likely.
        std::this_thread::yield();
        lines.fetch_add(1);
        inside.fetch_sub(1);
    }
    std::atomic<int> inside{0};
    std::atomic<int> lines{0};
    std::atomic<bool> removed{false};
};

TEST_F(TraceTest, RemovedSinkCanBeDeletedWhileOtherThreadsTrace)
{
    auto* sink = new CountingSink;
    AddTraceSink(sink);
    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < 8; ++t) {
        tracers.emplace_back([&stop] {
            while (!stop.load())
                _Trace("busy line\n", 1);
        });
    }
    // Lets the tracers get going first, so that the removal falls into the middle of their calls.
    while (sink->lines.load() < 1000)
        std::this_thread::yield();

    RemoveTraceSink(sink);
    // RemoveTraceSink has to wait for calls already in the sink. If it returned earlier, the
    // delete below would free the object under a running call.
    EXPECT_EQ(sink->inside.load(), 0);
    sink->removed.store(true);
    delete sink;  // must be safe at once

    // The tracers are still running, so a leftover pointer to the deleted sink would be used here.
    for (int k = 0; k < 1000; ++k)
        _Trace("after removal\n", 1);
    stop.store(true);
    for (std::thread& tracer : tracers)
        tracer.join();
}

// Captures what the console receives by pointing standard output at a pipe.
class StdoutCapture {
public:
    // Flushes first, so text buffered earlier goes to the real output and not into the pipe. The
    // saved descriptor is what Finish uses to restore it.
    StdoutCapture()
    {
        EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        dup2(fds[1], STDOUT_FILENO);
    }
    // Call it once, as it alone restores standard output. Both write ends, the redirected
    // descriptor and fds[1], must be closed before the loop, or read would never report the end.
    // Nothing is read until then, so the captured text has to fit into the pipe's buffer.
    std::string Finish()
    {
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(fds[1]);
        std::string text;
        char chunk[256];
        ssize_t count;
        while ((count = read(fds[0], chunk, sizeof chunk)) > 0)
            text.append(chunk, static_cast<size_t>(count));
        close(fds[0]);
        return text;
    }

private:
    int fds[2] = {-1, -1};
    int saved = -1;
};

// A debug line reaches the sinks only; the console shows the others.
TEST_F(TraceTest, ConsoleLineCarriesThreadIdAndText)
{
    const QvCaptureSink sink;
    QvSetConsoleTrace(true);
    StdoutCapture capture;
    _Trace("hello console\n", 0);
    _Trace("debug only\n", kQvTraceDebug);
    _Trace(nullptr, 0);
    QvSetConsoleTrace(false);
    _Trace("not printed\n", 0);
    const std::string printed = capture.Finish();

    char expected[64];
    // The console puts the calling thread's id in hex before the text. Comparing the whole output
    // also proves that the debug, null and switched-off lines printed nothing.
    std::snprintf(expected, sizeof expected, "t:0x%x hello console\n", static_cast<unsigned>(syscall(SYS_gettid)));
    EXPECT_EQ(printed, expected);
    EXPECT_EQ(sink.LinesAtLevel(kQvTraceDebug), std::vector<std::string>{"debug only\n"});
}

// Sixteen upper-case hex digits, padded with zeros; a null pointer gives (0000000000000000) and a
// space.
std::string AddressPiece(const void* data)
{
    char piece[32];
    std::snprintf(piece, sizeof piece, "(%016" PRIXPTR ") ", reinterpret_cast<uintptr_t>(data));
    return piece;
}

TEST_F(TraceTest, HexDumpTexts)
{
    u8 block[32];
    // The first row holds the letters A to P and the second the values 0 to 15. Byte 3, the D, is
    // then overwritten so that a dot must appear among the letters.
    for (u32 k = 0; k < sizeof block; ++k)
        block[k] = static_cast<u8>(k < 16 ? 'A' + k : k - 16);
    block[3] = 0x7F;  // not printable

    struct Case {
        const char* title;
        const void* data;
        u32 size;
        std::string body;  // everything after the address piece
    };
    // A dump of 20 bytes leaves 4 in the second row. The 12 missing cells, three characters each,
    // become 36 spaces, which keeps the text column aligned.
    const std::string padding4(12 * 3, ' ');
    const Case cases[] = {
        {"T", block, 20,
         "T\n"
         "0000: 41 42 43 7F 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP\n"
         "0010: 00 01 02 03 " + padding4 + " ....\n"},
        {nullptr, block, 16,
         "Buffer dump:\n"
         "0000: 41 42 43 7F 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP\n"},
        {"T", nullptr, 8, "T\n<null>\n"},
        {"Block", block, 32,
         "Block\n"
         "0000: 41 42 43 7F 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  ABC.EFGHIJKLMNOP\n"
         "0010: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  ................\n"},
    };
    for (const Case& c : cases) {
        // A new sink for each case, so the text compared holds one dump only.
        QvCaptureSink sink;
        _TraceHexDump(c.title, c.data, c.size);
        EXPECT_EQ(sink.Text(), AddressPiece(c.data) + c.body) << (c.title ? c.title : "(null title)");
        for (const auto& line : sink.Lines())
            EXPECT_EQ(line.level, 0u);
    }
}

TEST_F(TraceTest, HexDumpTitleOf255BytesOrMoreIsReplaced)
{
    const std::string longTitle(255, 't');
    const u8 byte = 'x';
    QvCaptureSink sink;
    _TraceHexDump(longTitle.c_str(), &byte, 1);
    EXPECT_EQ(sink.Text().find(longTitle), std::string::npos);
    // Rules out a title that was merely cut short: the default has to take its place.
    EXPECT_NE(sink.Text().find("Buffer dump:\n"), std::string::npos);
}

int gExitCalls = 0;
void CountExit() { ++gExitCalls; }
// Throws an int, which a handler for std::exception alone would not catch.
void ThrowingExit() { throw 42; }

TEST_F(TraceTest, AssertCallsExitFunctionOnlyWhenOptionsAllow)
{
    struct Case {
        QvASSERTOPTIONS options;
        void (*exitFunction)();
        int expectedCalls;
    };
    // Options 0 and 1 let the exit function run and 2 holds it back. The last row has no function
    // to call, and the assert must simply return.
    const Case cases[] = {{0, CountExit, 1}, {1, CountExit, 1}, {2, CountExit, 0}, {1, nullptr, 0}};
    for (const Case& c : cases) {
        gExitCalls = 0;
        _QvSetAssertOptions(c.options);
        _QvSetExitFunc(c.exitFunction);
        _QvAssert("message", __FILE__, __LINE__, nullptr);
        EXPECT_EQ(gExitCalls, c.expectedCalls) << "options " << c.options;
    }

    _QvSetAssertOptions(1);
    _QvSetExitFunc(ThrowingExit);
    _QvAssert("message", __FILE__, __LINE__, nullptr);  // the exception is swallowed
}

TEST_F(TraceTest, PointerTestsAssertOnNullOnly)
{
    // The exit function serves as the detector: each assert that fires adds one. This relies on
    // assert options that let it run.
    _QvSetExitFunc(CountExit);
    gExitCalls = 0;
    int value = 0;
    _TestReadPointer(&value, 4, __FILE__, __LINE__, "read");
    _TestWritePointer(&value, 4, __FILE__, __LINE__, "write");
    _TestRWPointer(&value, 4, __FILE__, __LINE__, "rw");
    _TestCodePointer(reinterpret_cast<const void*>(&CountExit), __FILE__, __LINE__, "code");
    EXPECT_EQ(gExitCalls, 0);
    _TestReadPointer(nullptr, 4, __FILE__, __LINE__, "read");
    _TestWritePointer(nullptr, 4, __FILE__, __LINE__, "write");
    _TestRWPointer(nullptr, 4, __FILE__, __LINE__, "rw");
    _TestCodePointer(nullptr, __FILE__, __LINE__, "code");
    // One for each of the four null pointers; the valid ones had added nothing.
    EXPECT_EQ(gExitCalls, 4);
}

TEST_F(TraceTest, TraceLineAndElapsedTime)
{
    QvCaptureSink sink;
    _TraceLine("text", 1, "file.cc", 12);
    _BeginTime();
    _EndTime();
    const auto lines = sink.Lines();
    // One line from _TraceLine and one from _EndTime, so _BeginTime must trace nothing.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "file.cc (12) : text");
    EXPECT_EQ(lines[0].level, 1u);
    // The time itself varies, so only the start of the line and its newline are checked. rfind
    // with position 0 acts as a starts-with test.
    EXPECT_EQ(lines[1].text.rfind(":Time elapsed: ", 0), 0u);
    EXPECT_EQ(lines[1].text.back(), '\n');
    EXPECT_EQ(lines[1].level, 2u);
}

TEST(StringDecodeTest, ScrambledBlocksDecodeToTheirText)
{
    // Made with tools/qv_scramble.py.
    struct Case {
        std::vector<u8> block;
        const char* text;
    };
    const Case cases[] = {
        {{0xED, 0x08, 0xC9, 0x25, 0xCA, 0xA5}, "Hello"},
        {{0xE6, 0xA5}, "C"},
        {{0xA5}, ""},
    };
    for (const Case& c : cases) {
        // Decoding works in place and returns the pointer it was given, so it needs a writable
        // copy of the constant case.
        std::vector<u8> block = c.block;
        char* text = reinterpret_cast<char*>(block.data());
        EXPECT_EQ(QvStringDecode(text, static_cast<int>(block.size())), text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(StringDecodeTest, PlainShortAndEmptyBlocks)
{
    char plain[] = "plain text";
    // The size includes the terminating null. Text that was not scrambled must come through
    // unchanged.
    EXPECT_STREQ(QvStringDecode(plain, sizeof plain), "plain text");

    char single[] = {static_cast<char>(0x9C)};
    QvStringDecode(single, 1);
    // A block of one byte has room for the terminator only, so it becomes the empty string.
    EXPECT_EQ(single[0], '\0');

    // The block starts at the second byte, which leaves one in front to show a write before it.
    // With sizes 0 and -5 neither byte may change.
    char guard[] = {static_cast<char>(0xAA), static_cast<char>(0xBB)};
    QvStringDecode(guard + 1, 0);  // nothing before the block may be touched
    QvStringDecode(guard + 1, -5);
    EXPECT_EQ(static_cast<u8>(guard[0]), 0xAA);
    EXPECT_EQ(static_cast<u8>(guard[1]), 0xBB);
    EXPECT_EQ(QvStringDecode(nullptr, 4), nullptr);
}

}  // namespace
