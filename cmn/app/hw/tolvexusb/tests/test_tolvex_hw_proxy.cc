// The device proxy the Tolvex session reaches the secure element through:
// each slot forwards to its access-object call with the session's last
// callbacks, and outside the update's access window the server can neither
// lock, read nor write the device.
#include "QvTolvexHWProxy.h"

#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvFakeSecureElement.h"
#include "QvScopedVariables.h"
#include "QvStelkoHW.h"
#include "QvTempFolder.h"
#include "services/QvStelkoElement.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace {

// Collects progress reports; Record is static because the callback is a plain function, and finds
// its object through the context.
struct Progress {
    std::vector<std::vector<u32>> calls;
    static void Record(u32 block, u32 done, u32 total, void* context)
    {
        static_cast<Progress*>(context)->calls.push_back({block, done, total});
    }
};

// Twenty bytes go in pieces of 8, 8 and 4; each entry holds the piece's size, the bytes done so
// far and the total.
const std::vector<std::vector<u32>> kTwentyBytes{{8, 8, 20}, {8, 16, 20}, {4, 20, 20}};

// The members build on each other in declaration order: the runtime folder is set before the
// access object exists, and the proxy, which refers to that object, is destroyed first.
class TolvexHWProxyTest : public QvClockScaleTest {
protected:
    TolvexHWProxyTest() : device(element, 0x4650), hw(&device, 10), proxy(hw)
    {
        element.versionWord = 0x2100;
        // The ESN lies in memory with its lowest byte first: 0x11223344 is stored as 44 33 22 11.
        for (u32 i = 0; i < 4; ++i)
            element.memory[QvStelkoElement::kESNAddress + i] = u8(0x11223344 >> (8 * i));
    }
    void SetUp() override { ASSERT_EQ(hw.Open(), kQvOK); }

    QvTempFolder folder;
    QvScopedVariables runtime{"XDG_RUNTIME_DIR", folder.Path()};
    QvFakeSecureElement element;
    QvFakeSecureDevice device;
    QvStelkoHW hw;
    QvTolvexHWProxy proxy;
};

TEST_F(TolvexHWProxyTest, EachSlotForwardsToTheSecureElement)
{
    proxy.OpenAccessWindow();
    // Version and ESN are read again each time.
    element.versionWord = 0x2110;
    // Changed after Open, so a proxy that answered with values kept from before would still give
    // 0x11223344 and fail below.
    for (u32 i = 0; i < 4; ++i)
        element.memory[QvStelkoElement::kESNAddress + i] = u8(0x55667788 >> (8 * i));
    char text[QvVersion::kTextSize] = {};
    proxy.TolvexGetHWVersion().GetVersion(text);
    EXPECT_STREQ(text, "2.11");
    EXPECT_EQ(proxy.TolvexGetHWESN(), 0x55667788u);
    EXPECT_TRUE(proxy.TolvexHWHasValidESN());
    EXPECT_TRUE(proxy.TolvexIsHWPresent());
    device.connected = false;
    EXPECT_FALSE(proxy.TolvexIsHWPresent());
    device.connected = true;

    EXPECT_FALSE(proxy.TolvexIsHWLocked());
    // The transfers below need this lock as well as the open window.
    ASSERT_TRUE(proxy.TolvexLockHW(0));
    EXPECT_TRUE(hw.IsTolvexLocked());
    EXPECT_TRUE(proxy.TolvexIsHWLocked());

    std::vector<u8> data(20);
    // Bytes 1 to 20 all differ, so a lost or misplaced piece shows in the comparison.
    std::iota(data.begin(), data.end(), u8(1));
    struct Row {
        const char* name;
        int op;  // 0 write, 1 verified write, 2 read
    };
    // The order matters: the read takes back what the first row wrote at 0x1000, while the
    // verified write goes to 0x2000 and is checked in the element's memory after the loop.
    for (const Row row : {Row{"write", 0}, Row{"verified write", 1}, Row{"read", 2}}) {
        SCOPED_TRACE(row.name);
        Progress progress;
        u32 count = 0;
        std::vector<u8> read(20);
        QvResult result = kQvErrFailure;
        if (row.op == 0)
            result = proxy.TolvexWriteFirmware(0x1000, data.data(), 20, count, &Progress::Record, &progress);
        else if (row.op == 1)
            result = proxy.TolvexWriteFirmwareAndVerify(0x2000, data.data(), 20, count, &Progress::Record, &progress);
        else
            result = proxy.TolvexReadFirmware(0x1000, read.data(), 20, count, &Progress::Record, &progress);
        EXPECT_EQ(result, kQvOK);
        EXPECT_EQ(count, 20u);
        EXPECT_EQ(progress.calls, kTwentyBytes);
        if (row.op == 2) {
            EXPECT_EQ(read, data);
        }
    }
    EXPECT_EQ(std::vector<u8>(element.memory.begin() + 0x2000, element.memory.begin() + 0x2014), data);

    proxy.TolvexUnlockHW();
    EXPECT_FALSE(hw.IsTolvexLocked());
    proxy.TolvexCloseHW();
    EXPECT_FALSE(hw.IsOpen());
}

TEST_F(TolvexHWProxyTest, ReadsAndWritesNeedTheDeviceLock)
{
    // With the window open, the missing lock is the only reason left for a refusal, and the trace
    // line confirms it.
    proxy.OpenAccessWindow();
    QvCaptureSink trace;
    u8 buffer[8] = {};
    u32 count = 0;
    EXPECT_EQ(proxy.TolvexReadFirmware(0, buffer, 8, count, nullptr, nullptr), kQvDevErrUnavailable);
    EXPECT_EQ(proxy.TolvexWriteFirmware(0, buffer, 8, count, nullptr, nullptr), kQvDevErrUnavailable);
    EXPECT_EQ(trace.LinesAtLevel(2).front(), "Failed to acquire stelko service - need tolvex lock.\n");
}

TEST_F(TolvexHWProxyTest, OutsideTheAccessWindowTheServerCannotReachTheDevice)
{
    // Held by this program for its own reasons: still no server access.
    ASSERT_TRUE(hw.TolvexLock(0));
    // Drops the calls recorded so far, those of the lock included, so that the empty list below
    // proves the refused transfers never got to the element.
    element.TakeCalls();
    u8 buffer[8] = {1};
    u32 count = 7;
    Progress progress;
    EXPECT_EQ(proxy.TolvexReadFirmware(0, buffer, 8, count, &Progress::Record, &progress), kQvDevErrUnavailable);
    EXPECT_EQ(proxy.TolvexWriteFirmware(0, buffer, 8, count, &Progress::Record, &progress), kQvDevErrUnavailable);
    EXPECT_EQ(proxy.TolvexWriteFirmwareAndVerify(0, buffer, 8, count, &Progress::Record, &progress),
              kQvDevErrUnavailable);
    EXPECT_TRUE(element.TakeCalls().empty());
    EXPECT_TRUE(progress.calls.empty());
    // Released first, so the refusal that follows comes from the closed window and not from a lock
    // already held.
    ASSERT_EQ(hw.TolvexUnlock(), kQvOK);
    EXPECT_FALSE(proxy.TolvexLockHW(0));
    EXPECT_FALSE(hw.IsTolvexLocked());

    // Closing the window gives back a lock the server left held.
    proxy.OpenAccessWindow();
    // Never unlocked through the proxy, so only closing the window can free it.
    ASSERT_TRUE(proxy.TolvexLockHW(0));
    proxy.CloseAccessWindow();
    EXPECT_FALSE(hw.IsTolvexLocked());
    // Opening the window once has no lasting effect: after the close, reads are refused again.
    EXPECT_EQ(proxy.TolvexReadFirmware(0, buffer, 8, count, nullptr, nullptr), kQvDevErrUnavailable);
}

}  // namespace
