// The secure element's access object over a scripted element: version and
// ESN decoding per product, the version text, the block transfers with their
// retries and callbacks, the device checks, open and close with the clock
// thread, and the date.
#include "QvStelkoHW.h"

#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvFakeSecureElement.h"
#include "QvScopedVariables.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "services/QvStelkoElement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

// The plain text of a version, without the upper-casing of GetVersionString, so a lower-case
// letter in an expected value is the decoder's own.
std::string Text(QvVersion version)
{
    char text[QvVersion::kTextSize] = {};
    version.GetVersion(text, 0);
    return text;
}

// Gives each test its own scripted element and a device that offers it. The objects under test are
// created in the test bodies, after the script is set, because Open already reads versions, ESN
// and status.
class StelkoHWTest : public QvClockScaleTest {
protected:
    explicit StelkoHWTest(u16 product = 0x4142) : device(element, product) {}

    void SetEsn(u32 value)
    {
        // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
        for (u32 i = 0; i < 4; ++i)
            element.memory[QvStelkoElement::kESNAddress + i] = u8(value >> (8 * i));
    }

    // Members are built in this order and destroyed in reverse. The folder must come before the
    // variable that holds its path, and the element before the device that is given it.
    QvTempFolder folder;
    QvScopedVariables runtime{"XDG_RUNTIME_DIR", folder.Path()};
    QvFakeSecureElement element;
    QvFakeSecureDevice device;
};

// Each row runs Open on a fresh element and device, so no cached value carries over from one
// product to the next.
TEST_F(StelkoHWTest, VersionsAndESNDecodePerProduct)
{
    struct Row {
        u16 product;
        u16 firmware;
        u16 iop;
        QvResult checksumResult;
        const char* firmwareText;
        const char* iopText;
        u16 checksum;
        u32 esn;
    };
    // The three upper digits of a firmware word are the number and the last one is the letter or
    // build: 0x108C gives "1.08c", or "1.08.12" where letters count as builds. The I/O processor's
    // word has its letter in front: 0xB103 gives "1.03b". A digit 0 in the letter's place adds
    // nothing, as 0x2100 gives "2.10".
    const Row rows[] = {
        {0x4142, 0x108C, 0xB103, kQvOK, "1.08c", "1.03b", 0x1234, 0x0A0B0C0D},
        {0x4650, 0x108C, 0x0103, kQvOK, "1.08.12", "1.03", 0x1234, 0x0A0B0C0D},
        {0x5044, 0x108F, 0x0103, kQvOK, "1.08.15", "1.03", 0x1234, 0x0A0B0C0D},
        {0x5050, 0x108A, 0x0103, kQvOK, "1.08.10", "1.03", 0x1234, 0x0A0B0C0D},
        // Only 1.08 counts its letters as builds on those products.
        {0x4650, 0x121A, 0x0103, kQvOK, "1.21a", "1.03", 0x1234, 0x0A0B0C0D},
        {0x4142, 0x1213, 0xF000, kQvErrNotImplemented, "1.21.3", "0.00f", 0, 0x0A0B0C0D},
        {0x5057, 0x2100, 0x0210, kQvOK, "2.10", "2.10", 0x1234, 0},
        {0x5058, 0x9990, 0x0999, kQvOK, "9.99", "9.99", 0x1234, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.product << " " << row.firmware);
        QvFakeSecureElement scripted;
        QvFakeSecureDevice usb(scripted, row.product);
        scripted.versionWord = row.firmware;
        scripted.iopWord = row.iop;
        // The checksum is scripted for the "not implemented" row too, so the 0 expected there
        // shows that the result code decided and not the value.
        scripted.checksum = 0x1234;
        scripted.checksumResult = row.checksumResult;
        // Every row stores the same ESN bytes; the 0 expected in the last two rows therefore comes
        // from the product id.
        for (u32 i = 0; i < 4; ++i)
            scripted.memory[QvStelkoElement::kESNAddress + i] = u8(0x0A0B0C0D >> (8 * i));
        // The constructor does not read its second argument, so the 10 has no effect here or in
        // the other tests.
        QvStelkoHW hw(&usb, 10);
        ASSERT_EQ(hw.Open(), kQvOK);
        // Unforced getters return what Open cached. Where the value is 0 they read again and must
        // arrive at 0 once more.
        EXPECT_EQ(Text(hw.GetVersion(false)), row.firmwareText);
        EXPECT_EQ(Text(hw.GetIOPVersion(false)), row.iopText);
        EXPECT_EQ(hw.GetIOPChecksum(false), row.checksum);
        EXPECT_EQ(hw.GetESN(false), row.esn);
        ASSERT_EQ(hw.Close(), kQvOK);
    }
}

// A failed read must replace an older good value with 0 rather than leave it in the cache.
TEST_F(StelkoHWTest, AFailedReadLeavesZeroAndSaysSo)
{
    element.versionWord = 0x108C;
    SetEsn(0x01020304);
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    ASSERT_EQ(Text(hw.GetVersion(false)), "1.08c");
    // Capturing starts after Open, so the lines searched below come from the failures scripted
    // next.
    QvCaptureSink trace;
    element.versionResult = kQvDevErrReadRefused;
    element.readRefusals = 1;
    EXPECT_EQ(hw.UpdateVersion(), kQvDevErrReadRefused);
    // The cached 0 makes this getter read again, and the element still refuses.
    EXPECT_EQ(hw.GetVersion(false).GetVersion(), 0u);
    // Forced, because the ESN from Open is still cached. This read uses up the single refusal, so
    // the next one can succeed without a change to the script.
    EXPECT_EQ(hw.GetESN(true), 0u);
    const std::vector<std::string> lines = trace.LinesAtLevel(2);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to get firmware version.\n"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Failed to get firmware ESN.\n"), lines.end());
    // A later good read fills them again.
    element.versionResult = kQvOK;
    // Not forced: the 0 left by the failure is enough to trigger the new read.
    EXPECT_EQ(Text(hw.GetVersion(false)), "1.08c");
    EXPECT_EQ(hw.GetESN(false), 0x01020304u);
}

TEST_F(StelkoHWTest, VersionTextUpperCasesTheLettersAToFOnly)
{
    struct Row {
        const char* version;
        const char* text;
    };
    const Row rows[] = {{"1.21a", "1.21A"}, {"1.21f", "1.21F"},     {"1.21g", "1.21g"},
                        {"1.21", "1.21"},   {"1.2.3.4", "1.02.3d"}, {"10.21b", "10.21b"}};
    for (const Row& row : rows) {
        QvVersion version;
        version.SetVersionNum(row.version);
        EXPECT_STREQ(QvStelkoHW::GetVersionString(version), row.text) << row.version;
    }
}

// Records the numbers of each progress call; the context pointer carries the recorder through the
// plain function pointer.
struct Progress {
    std::vector<std::vector<u32>> calls;
    static void Record(u32 block, u32 done, u32 total, void* context)
    {
        static_cast<Progress*>(context)->calls.push_back({block, done, total});
    }
};

// The rows share one open object, so each also starts from whatever state the row before it left,
// failures included.
TEST_F(StelkoHWTest, TransfersMoveBlocksOfEightWithRetries)
{
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    std::vector<u8> data(20);
    std::iota(data.begin(), data.end(), u8(1));
    enum Op { kWrite, kVerify, kRead };
    struct Row {
        const char* name;
        Op op;
        int readRefusals;
        int writeRefusals;
        int corruptions;
        QvResult result;
        u32 count;
        size_t calls;  // memory calls made
    };
    // Calls count every attempt, refused ones too. Twenty bytes are three blocks: three calls
    // plainly, six when verified. Two refusals add two, giving 5. Nine differences cost the first
    // block ten rounds of write and read, 20 calls, and the other two blocks add 4, giving 24. A
    // refused write skips its read-back and adds one call, giving 7; a refused read-back wastes
    // its write as well and adds two, giving 8.
    const Row rows[] = {
        {"write", kWrite, 0, 0, 0, kQvOK, 20, 3},
        {"read", kRead, 0, 0, 0, kQvOK, 20, 3},
        {"write refused twice", kWrite, 0, 2, 0, kQvOK, 20, 5},
        {"read refused twice", kRead, 2, 0, 0, kQvOK, 20, 5},
        {"write refused three times", kWrite, 0, 3, 0, kQvStelkoErrWriteFailed, 0, 3},
        {"read refused three times", kRead, 3, 0, 0, kQvStelkoErrReadFailed, 0, 3},
        {"verified", kVerify, 0, 0, 0, kQvOK, 20, 6},
        {"verify differs nine times", kVerify, 0, 0, 9, kQvOK, 20, 24},
        {"verify differs ten times", kVerify, 0, 0, 10, kQvStelkoErrVerifyFailed, 0, 20},
        {"verify write refused", kVerify, 0, 1, 0, kQvOK, 20, 7},
        {"verify read-back refused", kVerify, 1, 0, 0, kQvOK, 20, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Cleared so that bytes from an earlier row cannot pass for a successful write.
        element.memory.assign(element.memory.size(), 0);
        element.readRefusals = row.readRefusals;
        element.writeRefusals = row.writeRefusals;
        element.corruptReadBacks = row.corruptions;
        // Discards the calls made so far, such as the ESN read during Open, which would otherwise
        // be counted in the row.
        element.TakeCalls();
        if (row.op == kRead)
            std::copy(data.begin(), data.end(), element.memory.begin() + 0x1000);
        Progress progress;
        // Starts at a value no row expects, so the failing rows prove that the transfer itself
        // sets the count to 0.
        u32 count = 99;
        std::vector<u8> read(20);
        QvResult result = kQvErrFailure;
        if (row.op == kWrite)
            result = hw.WriteFirmware(0x1000, data.data(), 20, count, &Progress::Record, &progress, false);
        else if (row.op == kVerify)
            result = hw.WriteFirmwareAndVerify(0x1000, data.data(), 20, count, &Progress::Record, &progress, false);
        else
            result = hw.ReadFirmware(0x1000, read.data(), 20, count, &Progress::Record, &progress, false);
        EXPECT_EQ(result, row.result);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(element.TakeCalls().size(), row.calls);
        // The failing rows all use up their attempts on the first block, so no block was completed
        // and no progress was reported.
        if (QvFailed(row.result)) {
            EXPECT_TRUE(progress.calls.empty());
            continue;
        }
        // The last block is the remainder: 20 - 16 = 4 bytes.
        EXPECT_EQ(progress.calls, (std::vector<std::vector<u32>>{{8, 8, 20}, {8, 16, 20}, {4, 20, 20}}));
        // 0x1014 is 0x1000 plus the 20 bytes moved.
        const std::vector<u8> moved =
            row.op == kRead ? read : std::vector<u8>(element.memory.begin() + 0x1000, element.memory.begin() + 0x1014);
        EXPECT_EQ(moved, data);
    }
}

// Checks what the element is asked for, block by block, and passes no callback, which the transfer
// must accept.
TEST_F(StelkoHWTest, BlocksGoToTheAddressAndOnwards)
{
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    // Drops the calls made by Open, so the three blocks are the whole list.
    element.TakeCalls();
    const std::vector<u8> data(20, 0xAB);
    u32 count = 0;
    ASSERT_EQ(hw.WriteFirmware(0x2000, data.data(), 20, count, nullptr, nullptr, false), kQvOK);
    const std::vector<QvFakeSecureElement::Call> calls = element.TakeCalls();
    ASSERT_EQ(calls.size(), 3u);
    const u32 addresses[] = {0x2000, 0x2008, 0x2010};
    const u32 lengths[] = {8, 8, 4};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(calls[i].write);
        EXPECT_EQ(calls[i].address, addresses[i]);
        EXPECT_EQ(calls[i].length, lengths[i]);
    }
}

// One refused write, one refused read-back and eight differences make exactly the ten attempts of
// a single 4-byte block. The expected lines follow in that order, with the closing line as the
// eleventh.
TEST_F(StelkoHWTest, VerifyRetriesTraceWhatWentWrong)
{
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    QvCaptureSink trace;
    element.writeRefusals = 1;
    element.readRefusals = 1;
    element.corruptReadBacks = 8;
    const u8 data[4] = {1, 2, 3, 4};
    u32 count = 0;
    EXPECT_EQ(hw.WriteFirmwareAndVerify(0x100, data, 4, count, nullptr, nullptr, false), kQvStelkoErrVerifyFailed);
    EXPECT_EQ(trace.LinesAtLevel(2), (std::vector<std::string>{
                                         "Error writing to firmware. Retrying....\n",
                                         "Error reading from firmware. Retrying....\n",
                                         "Error verifying firmware write... Retrying...\n",
                                         "Error verifying firmware write... Retrying...\n",
                                         "Error verifying firmware write... Retrying...\n",
                                         "Error verifying firmware write... Retrying...\n",
                                         "Error verifying firmware write... Retrying...\n",
                                         "Error verifying firmware write... Retrying...\n",
                                         "Error verifying firmware write... Retrying...\n",
                                         "Error verifying firmware write... Retrying...\n",
                                         "Retries exhausted. Returing error.\n",
                                     }));
}

// Refusals come in two kinds, a missing interface and a missing device, and neither may keep the
// semaphore. The final acquisition passes 0 ms, so a semaphore still held would show at once as a
// timeout.
TEST_F(StelkoHWTest, AccessNeedsTheDeviceAndTheInterface)
{
    QvStelkoHW hw(&device, 10);
    u8 buffer[4] = {};
    u32 count = 0;
    // Not open: no interface.
    EXPECT_EQ(hw.ReadFirmware(0, buffer, 4, count, nullptr, nullptr, false), kQvDevErrUnavailable);
    ASSERT_EQ(hw.Open(), kQvOK);
    // The interface stays open here; the connection is checked anew on each access, and plugging
    // back in below works without another Open.
    device.connected = false;
    QvCaptureSink trace;
    EXPECT_EQ(hw.ReadFirmware(0, buffer, 4, count, nullptr, nullptr, false), kQvDevErrNoDevice);
    EXPECT_EQ(hw.WriteFirmware(0, buffer, 4, count, nullptr, nullptr, false), kQvDevErrNoDevice);
    EXPECT_EQ(trace.LinesAtLevel(2).front(), "Failed to acquire stelko service (no device present).\n");
    device.connected = true;
    EXPECT_EQ(hw.ReadFirmware(0, buffer, 4, count, nullptr, nullptr, false), kQvOK);
    // The access semaphore is free again after every refusal.
    EXPECT_EQ(hw.AcquireStelkoService(false, 0), kQvOK);
    hw.ReleaseStelkoService();
}

TEST_F(StelkoHWTest, OpenFailures)
{
    {
        // The error for a device that does not offer the interface reaches the caller unchanged.
        device.offers = false;
        QvStelkoHW hw(&device, 10);
        EXPECT_EQ(hw.Open(), kQvErrNotImplemented);
        EXPECT_FALSE(hw.IsOpen());
    }
    {
        device.offers = true;
        element.openResult = kQvDevErrNotOpen;
        QvCaptureSink trace;
        QvStelkoHW hw(&device, 10);
        EXPECT_EQ(hw.Open(), kQvDevErrNotOpen);
        EXPECT_FALSE(hw.IsOpen());
        EXPECT_EQ(trace.LinesAtLevel(2).front(), "Failed to open stelko hw device - 0x80007008\n");
        // A failed open must leave no reference behind, since the object never stored the pointer
        // and its Close would not release it.
        EXPECT_EQ(element.GetRefCount(), 0u);
    }
    {
        // Without a device Open fails and IsPresent answers false instead of following the null
        // pointer.
        QvStelkoHW hw(nullptr, 10);
        EXPECT_EQ(hw.Open(), kQvDevErrUnavailable);
        EXPECT_FALSE(hw.IsPresent());
    }
}

TEST_F(StelkoHWTest, OpenTwiceKeepsOneInterfaceAndCloseZeroesTheValues)
{
    element.versionWord = 0x2100;
    element.iopWord = 0x0103;
    element.checksum = 7;
    SetEsn(42);
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    ASSERT_EQ(hw.Open(), kQvOK);
    EXPECT_EQ(element.opens, 1);
    // One reference after two opens: the second Open found the interface and took none.
    EXPECT_EQ(element.GetRefCount(), 1u);
    EXPECT_TRUE(hw.IsOpen());
    EXPECT_EQ(hw.GetESN(false), 42u);
    // Taken so that Close is seen to release the exclusive lock without a TolvexUnlock before it.
    ASSERT_TRUE(hw.TolvexLock(0));
    ASSERT_EQ(hw.Close(), kQvOK);
    EXPECT_FALSE(hw.IsOpen());
    EXPECT_FALSE(hw.IsTolvexLocked());
    EXPECT_EQ(element.GetRefCount(), 0u);
    // The cached values are gone; reading them again finds no interface.
    EXPECT_EQ(hw.GetESN(false), 0u);
    EXPECT_EQ(hw.GetVersion(false).GetVersion(), 0u);
    EXPECT_EQ(hw.GetIOPChecksum(false), 0u);
    // The same object can be opened again after Close and fills its cache from the element.
    ASSERT_EQ(hw.Open(), kQvOK);
    EXPECT_EQ(hw.GetESN(false), 42u);
}

TEST_F(StelkoHWTest, OpenWritesThePinnedDateOnlyWhenAsked)
{
    // Pinned so that the bytes written to the element can be foreseen.
    QvClock::PinCalendarTime(0x12345678);
    {
        // The element has not asked yet, so Open reads the status and writes nothing. The object
        // is destroyed before the second one opens the same element.
        QvStelkoHW hw(&device, 10);
        ASSERT_EQ(hw.Open(), kQvOK);
        EXPECT_TRUE(element.Dates().empty());
    }
    element.AskForDate();
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    ASSERT_EQ(element.Dates().size(), 1u);
    EXPECT_EQ(element.Dates()[0].seconds, 0x12345678u);
    // The date is stored lowest byte first in the four bytes 0x80C6 to 0x80C9.
    EXPECT_EQ(std::vector<u8>(element.memory.begin() + 0x80C6, element.memory.begin() + 0x80CA),
              (std::vector<u8>{0x78, 0x56, 0x34, 0x12}));
    ASSERT_EQ(hw.Close(), kQvOK);
    QvClock::PinCalendarTime(0);
}

TEST_F(StelkoHWTest, TheClockThreadWritesOnItsEleventhWakeUp)
{
    // The upper bound is a clock time: a slower clock keeps it clear of a
    // busy scheduler.
    const QvScopedTimeScale scale(kQvDeviceTimeScale);
    QvClock::PinCalendarTime(1000);
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    const u64 opened = QvClock::NowMs();
    // Asked for after Open, whose own attempt is over by then, so the write must come from the
    // clock thread.
    element.AskForDate();
    ASSERT_TRUE(QvWaitUntil([&] { return !element.Dates().empty(); }, 60'000));
    const u64 written = element.Dates()[0].clockMs - opened;
    // Wake-ups are a second apart, so the eleventh falls near 11,000 ms. The lower bound rules out
    // the tenth at about 10,000, and the upper one rules out a missed first round, which would
    // give about 22,000.
    EXPECT_GE(written, 10'500u);
    EXPECT_LT(written, 20'000u);
    ASSERT_EQ(hw.Close(), kQvOK);
    QvClock::PinCalendarTime(0);
}

TEST_F(StelkoHWTest, TheClockThreadStandsAsideWhileLockedOrUnplugged)
{
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    element.AskForDate();
    ASSERT_TRUE(hw.TolvexLock(0));
    // Two full rounds of eleven wake-ups.
    QvClock::SleepMs(23'000);
    EXPECT_TRUE(element.Dates().empty());
    ASSERT_EQ(hw.TolvexUnlock(), kQvOK);
    // With the lock gone, the missing connection is now the one reason for the thread to skip its
    // turn.
    device.connected = false;
    QvClock::SleepMs(23'000);
    EXPECT_TRUE(element.Dates().empty());
    device.connected = true;
    // The request is still pending, and skipped turns did not end the thread: the date arrives
    // once the device is back.
    EXPECT_TRUE(QvWaitUntil([&] { return !element.Dates().empty(); }, 60'000));
}

TEST_F(StelkoHWTest, CloseEndsTheClockThreadWithinOneWakeUp)
{
    // At the real clock's pace a wake-up lasts a second, so the bound cannot
    // be mistaken for a busy scheduler's delay.
    const QvScopedTimeScale scale(1.0);
    QvStelkoHW hw(&device, 10);
    ASSERT_EQ(hw.Open(), kQvOK);
    const QvStopwatch watch;
    ASSERT_EQ(hw.Close(), kQvOK);
    // Without the event Close would have to sit out the rest of the thread's current wait, which
    // has only just begun.
    EXPECT_LT(watch.ClockMs(), QvStelkoElement::kClockWakeMs);
}

// The threads of this process.
size_t ThreadCount()
{
    // On Linux this folder has one entry per thread, and the iterator leaves out "." and "..", so
    // the distance is the number of threads.
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return size_t(std::distance(std::filesystem::begin(tasks), std::filesystem::end(tasks)));
}

// An open object runs one clock thread however often Open is called; Close
// ends it, and so does destroying the object while open (joined, not left
// running).
TEST_F(StelkoHWTest, AnOpenObjectRunsOneClockThreadUntilClosedOrDestroyed)
{
    // The test compares against this number, as the test program may have threads of its own.
    const size_t before = ThreadCount();
    {
        QvStelkoHW hw(&device, 10);
        ASSERT_EQ(hw.Open(), kQvOK);
        EXPECT_EQ(ThreadCount(), before + 1);
        ASSERT_EQ(hw.Open(), kQvOK);
        EXPECT_EQ(ThreadCount(), before + 1);
        ASSERT_EQ(hw.Close(), kQvOK);
        EXPECT_EQ(ThreadCount(), before);
        // Opened again after Close so that the scope ends with a running thread and the destructor
        // has to join it.
        ASSERT_EQ(hw.Open(), kQvOK);
        EXPECT_EQ(ThreadCount(), before + 1);
    }
    EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
