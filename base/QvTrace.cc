/*
 * Passes each traced line to the registered sinks, then to a scrambled log file when one is
 * enabled, then to standard output. The hex dump, the located line and the elapsed-time report
 * only format text and end in _Trace, so they follow the same path. Sinks are called from a
 * counted snapshot without the registry mutex held, which lets removal wait until a sink is out of
 * use. The log has a mutex of its own. Assertions, pointer tests, the timer and the unscrambling
 * of stored text stand beside this path and share only small atomics or nothing with it.
 */
#include "QvTrace.h"

#include "QvFile.h"
#include "QvSafeSprintf.h"
#include "fs/QvFsIo.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A registered sink and the number of _Trace calls currently inside it.
// Removal takes the entry off the list at once (so no new call enters) and
// waits for the calls already inside to leave.
struct SinkEntry {
    QvTraceSink* sink = nullptr;
    // Changed only under the registry mutex; the entry may be deleted once it is off the list and
    // this is 0.
    u32 callsInside = 0;
};

struct SinkRegistry {
    std::mutex mutex;
    std::condition_variable callLeft;
    std::vector<SinkEntry*> entries;
};

SinkRegistry& Registry()
{
    static SinkRegistry* registry = new SinkRegistry;  // lives until exit, for late tracers
    return *registry;
}

std::atomic<bool> gConsoleTrace{true};

// The private trace log: a scrambled copy of each line.
constexpr u8 kLogKeyStart = 0x5A;
constexpr u32 kLogKeyRotation = 3;
constexpr size_t kLogBufferSize = 2048;

// Everything here is guarded by lock except logging, which _Trace reads without it so that tracing
// costs no lock while no log was ever opened. The mutex is not recursive: nothing run under it may
// trace while logging is set, since that would lock it again.
struct TraceLog {
    std::mutex lock;
    std::atomic<bool> logging{false};
    bool closeRegistered = false;
    u8 key = kLogKeyStart;
    std::unique_ptr<IQvFile> file;
    std::unique_ptr<u8[]> buffer;
};

TraceLog& Log()
{
    static TraceLog* log = new TraceLog;  // lives until exit, for the exit handler
    return *log;
}

// The caller holds log.lock. Calling it with no open file does nothing, so reopening, an explicit
// close and the exit handler can all use it.
void CloseLogLocked(TraceLog& log)
{
    if (log.file)
        static_cast<void>(log.file->Close());
    log.file.reset();
    log.buffer.reset();
}
std::atomic<void (*)()> gAssertExitFunc{nullptr};
std::atomic<QvASSERTOPTIONS> gAssertOptions{1};
std::atomic<u64> gBeginTime{0};

// Set while this thread runs sinks, so a line traced by a sink does not enter the sinks again;
// other threads are unaffected.
thread_local bool tInsideSink = false;
// Kept per thread so its storage is reused from line to line. One per thread is enough because
// tInsideSink keeps SendToSinks from nesting.
thread_local std::vector<SinkEntry*> tSnapshot;

// Builds prefix and text in one buffer without a terminating NUL. Thread id 0x1a2b gives the
// 9-character prefix "t:0x1a2b ", so texts of up to 503 characters fit the 512-byte stack buffer
// and longer ones go to the heap.
void PrintConsoleLine(const char* text)
{
    const u32 threadId = static_cast<u32>(syscall(SYS_gettid));
    char prefix[24];
    const int prefixLength = Qv_SAFE_SPRINTF(prefix, sizeof prefix, "t:0x%x ", threadId);
    const size_t textLength = std::strlen(text);
    char inlineLine[512];
    std::unique_ptr<char[]> heapLine;
    char* line = inlineLine;
    const size_t lineLength = static_cast<size_t>(prefixLength) + textLength;
    if (lineLength > sizeof inlineLine) {
        heapLine.reset(new char[lineLength]);
        line = heapLine.get();
    }
    std::memcpy(line, prefix, static_cast<size_t>(prefixLength));
    std::memcpy(line + prefixLength, text, textLength);
    // one write, so lines of threads do not interleave
    static_cast<void>(qvfs::WriteAll(STDOUT_FILENO, line, lineLength));
}

void SendToSinks(const char* text, u32 level)
{
    SinkRegistry& registry = Registry();
    std::vector<SinkEntry*>& snapshot = tSnapshot;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        if (registry.entries.empty())
            return;
        // Copying and counting happen under one hold of the mutex, so a removal sees either no
        // call or a counted one. The pointers left over from the previous line may be stale;
        // assign replaces them before any is read.
        snapshot.assign(registry.entries.begin(), registry.entries.end());
        for (SinkEntry* entry : snapshot)
            ++entry->callsInside;
    }
    tInsideSink = true;
    // Runs unlocked, so a sink may be slow or trace. The counts drop only after the last sink
    // returns, so removing one sink also waits for the others in this snapshot.
    for (SinkEntry* entry : snapshot)
        entry->sink->OutputTrace(text, level);
    tInsideSink = false;
    {
        // After this block the entries must not be touched, as a waiting RemoveTraceSink may
        // delete them.
        std::lock_guard<std::mutex> lock(registry.mutex);
        for (SinkEntry* entry : snapshot)
            --entry->callsInside;
    }
    registry.callLeft.notify_all();
}

u64 MonotonicMicroseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<u64>(now.tv_sec) * 1000000u + static_cast<u64>(now.tv_nsec) / 1000u;
}

void TestPointer(const void* p, const char* file, u32 line, const char* message)
{
    if (p == nullptr)
        _QvAssert(message, file, line, nullptr);
}

}  // namespace

void _Trace(const char* text, u32 level)
{
    if (text == nullptr)
        return;
    if (!tInsideSink)
        SendToSinks(text, level);
    // A line traced inside a sink skips the sinks but still gets here and to the console.
    if (Log().logging)
        QvWriteTraceToLog(text);
    if (level < kQvTraceDebug && gConsoleTrace.load(std::memory_order_relaxed))
        PrintConsoleLine(text);
}

void AddTraceSink(QvTraceSink* sink)
{
    if (sink == nullptr)
        return;
    SinkRegistry& registry = Registry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    const bool known = std::any_of(registry.entries.begin(), registry.entries.end(),
                                   [sink](const SinkEntry* entry) { return entry->sink == sink; });
    if (!known)
        registry.entries.push_back(new SinkEntry{sink, 0});
}

// Must not be called from inside a sink on the same thread when the sink is in the running
// snapshot: its count could not fall until this returns. An unknown sink is ignored.
void RemoveTraceSink(QvTraceSink* sink)
{
    SinkRegistry& registry = Registry();
    std::unique_lock<std::mutex> lock(registry.mutex);
    const auto found = std::find_if(registry.entries.begin(), registry.entries.end(),
                                    [sink](const SinkEntry* entry) { return entry->sink == sink; });
    if (found == registry.entries.end())
        return;
    // Takes ownership before erase invalidates the iterator; the entry is freed on return, after
    // the wait.
    std::unique_ptr<SinkEntry> entry(*found);
    registry.entries.erase(found);
    registry.callLeft.wait(lock, [&entry] { return entry->callsInside == 0; });
}

void QvSetConsoleTrace(bool enabled)
{
    gConsoleTrace.store(enabled, std::memory_order_relaxed);
}

void QvSetTraceToLog(bool console, const char* path)
{
    TraceLog& log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    QvSetConsoleTrace(console);
    // The old log is closed before the path is looked at, so a null path or a failed open leaves
    // no log open.
    CloseLogLocked(log);
    if (path == nullptr)
        return;
    auto file = std::make_unique<QvFile>(QvStringEx(path));
    if (QvFailed(file->Open(/*readOnly=*/false, 0, /*create=*/true, /*truncate=*/true)))
        return;
    log.file = std::move(file);
    log.buffer.reset(new u8[kLogBufferSize]);
    // Each file starts with the same key, so it can be unscrambled from its first byte without
    // knowing earlier logs.
    log.key = kLogKeyStart;
    if (!log.closeRegistered) {
        std::atexit(QvCloseTraceLog);
        log.closeRegistered = true;
        log.logging = true;
    }
}

void QvWriteTraceToLog(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    TraceLog& log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    // Closing does not clear logging; lines traced afterwards are dropped here.
    if (!log.file || !log.buffer)
        return;
    size_t count = 0;
    for (; count < kLogBufferSize && text[count] != '\0'; ++count) {
        const u8 plain = static_cast<u8>(text[count]);
        // The next key depends on the plain byte and the current key, and carries on from line to
        // line, so a reader must start at the file's beginning. With key 0x5A, 'A' (0x41) is
        // stored as 0x1B; the sum 0x9B rotated left by 3 makes the next key 0xDC.
        log.buffer[count] = plain ^ log.key;
        const u8 sum = static_cast<u8>(plain + log.key);
        log.key = static_cast<u8>((sum << kLogKeyRotation) | (sum >> (8 - kLogKeyRotation)));
    }
    static_cast<void>(log.file->Write(log.buffer.get(), count));
}

void QvCloseTraceLog()
{
    TraceLog& log = Log();
    const std::lock_guard<std::mutex> hold(log.lock);
    CloseLogLocked(log);
}

void _TraceHexDump(const char* title, const void* data, u32 size)
{
    char piece[64];
    Qv_SAFE_SPRINTF(piece, sizeof piece, "(%016" PRIXPTR ") ", reinterpret_cast<uintptr_t>(data));
    _Trace(piece, 0);
    if (title != nullptr && std::strlen(title) < 255) {
        _Trace(title, 0);
        _Trace("\n", 0);
    } else {
        _Trace("Buffer dump:\n", 0);
    }
    _TestReadPointer(data, size, __FILE__, __LINE__, "_TraceHexDump: null data");
    // The assertion above can return, so null must still be caught before the rows are read.
    if (data == nullptr) {
        _Trace("<null>\n", 0);
        return;
    }

    const u8* bytes = static_cast<const u8*>(data);
    constexpr u32 kRowBytes = 16;
    // Offset, 16 "XX " groups, a space, 16 characters, a line end and a NUL.
    char row[8 + kRowBytes * 3 + 1 + kRowBytes + 2];
    u32 offset = 0;
    // Runs at least once, so size 0 still traces one row without bytes. Size 20 gives rows 0000
    // and 0010, the second with 4 bytes and 12 blank groups that keep the character column
    // aligned.
    do {
        const u32 count = size - offset < kRowBytes ? size - offset : kRowBytes;
        int length = Qv_SAFE_SPRINTF(row, sizeof row, "%04x: ", offset);
        for (u32 k = 0; k < count; ++k)
            length += Qv_SAFE_SPRINTF(row + length, sizeof row - length, "%02X ", bytes[offset + k]);
        for (u32 k = count; k < kRowBytes; ++k)
            length += Qv_SAFE_SPRINTF(row + length, sizeof row - length, "   ");
        row[length++] = ' ';
        for (u32 k = 0; k < count; ++k) {
            const u8 b = bytes[offset + k];
            row[length++] = b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.';
        }
        row[length++] = '\n';
        row[length] = '\0';
        _Trace(row, 0);
        offset += count;
    } while (offset < size);
}

void _TraceLine(const char* text, u32 level, const char* file, u32 line)
{
    // 6 is the length of "(null)"; 24 covers the 6 fixed characters, up to 10 digits of line
    // number and the NUL.
    const size_t size = (file != nullptr ? std::strlen(file) : 6) + (text != nullptr ? std::strlen(text) : 6) + 24;
    std::unique_ptr<char[]> formatted(new char[size]);
    Qv_SAFE_SPRINTF(formatted.get(), static_cast<u32>(size), "%s (%u) : %s", file != nullptr ? file : "(null)",
                    line, text != nullptr ? text : "(null)");
    _Trace(formatted.get(), level);
}

void _TraceStack(const char* text, u32 level)
{
    _Trace(text, level);
}

// Returns to the caller unless the exit function ends the process, so code after an assertion must
// still cope with the failed condition.
void _QvAssert(const char*, const char*, u32, const char*)
{
    void (*exitFunction)() = gAssertExitFunc.load();
    if (gAssertOptions.load() > 1 || exitFunction == nullptr)
        return;
    try {
        exitFunction();
    } catch (...) {
        // An exit function that throws must not take the asserting caller down with it.
    }
}

void _QvSetExitFunc(void (*exitFunction)())
{
    gAssertExitFunc.store(exitFunction);
}

void _QvSetAssertOptions(QvASSERTOPTIONS options)
{
    gAssertOptions.store(options);
}

void _TestReadPointer(const void* p, u32, const char* file, u32 line, const char* message)
{
    TestPointer(p, file, line, message);
}

void _TestWritePointer(const void* p, u32, const char* file, u32 line, const char* message)
{
    TestPointer(p, file, line, message);
}

void _TestRWPointer(const void* p, u32, const char* file, u32 line, const char* message)
{
    TestPointer(p, file, line, message);
}

void _TestCodePointer(const void* p, const char* file, u32 line, const char* message)
{
    TestPointer(p, file, line, message);
}

u64 QvGetPerfTimer()
{
    return MonotonicMicroseconds() / 1000u;
}

u64 QvGetPerfTimerFreq()
{
    return 1000;
}

float QvGetPerfTimerSeconds(u64 difference)
{
    return static_cast<float>(static_cast<double>(difference) / 1000000.0);
}

void _BeginTime()
{
    // One start time for the whole process: a later call from any thread replaces it, while
    // _EndTime leaves it in place and can be called repeatedly.
    gBeginTime.store(MonotonicMicroseconds());
}

void _EndTime()
{
    const double seconds = static_cast<double>(MonotonicMicroseconds() - gBeginTime.load()) / 1000000.0;
    char line[64];
    Qv_SAFE_SPRINTF(line, sizeof line, ":Time elapsed: %f\n", seconds);
    _Trace(line, 2);
}

// Undoes two layers: the key over all bytes, then each odd byte with its left neighbour. C8 21 80
// has key 80: the first pass gives 48 A1, the second turns A1 into A1 ^ (48 | 80) = 69, so the
// text is "Hi". The key's place becomes the NUL.
char* QvStringDecode(char* block, int length)
{
    constexpr u8 kMarker = 0x80;
    constexpr u8 kMask = 0x80;
    if (block == nullptr || length < 1 || (static_cast<u8>(block[0]) & kMarker) == 0)
        return block;
    const u8 key = static_cast<u8>(block[length - 1]);
    block[length - 1] = '\0';
    const int textLength = length - 1;
    for (int i = 0; i < textLength; ++i)
        block[i] = static_cast<char>(static_cast<u8>(block[i]) ^ key);
    // Needs the first pass finished: the even-indexed neighbour is already plain and is not
    // changed here.
    for (int i = 1; i < textLength; i += 2)
        block[i] = static_cast<char>(static_cast<u8>(block[i]) ^ (static_cast<u8>(block[i - 1]) | kMask));
    return block;
}
