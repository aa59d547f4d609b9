// The flat interface without and with a core that has no server to reach,
// the device list's frame and the supported-model list.
#include "KwEventLog.h"
#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvTempFolder.h"
#include "QvTndrCoreApi.h"
#include "QvTndrDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// The buffer starts full of 'x' and is read back as a C string, so an empty result proves that the
// function wrote a terminator at the front. One that wrote nothing would give back all 256 x's.
std::string Copied(void (*copy)(char*, u32), u32 length = 256)
{
    std::string buffer(length, 'x');
    copy(buffer.data(), length);
    return buffer.c_str();
}

TEST(KwFlatNoCore, EveryFunctionAnswersAsEmpty)
{
    QvTC_DEVICEINFO info{};
    // 77 is a marker: a refused lookup has to leave the caller's struct alone, and a zeroed one
    // would show as 0.
    info.index = 77;
    char url[64] = "untouched";
    // The calls run while this table is being filled, from top to bottom, so the loop below merely
    // reports results by name.
    const struct {
        const char* name;
        bool ok;
    } cases[] = {
        {"QvTC_Terminate", QvTC_Terminate() == kQvOK},
        {"QvTC_IsLoggedIn", !QvTC_IsLoggedIn()},
        {"QvTC_GetCurrentUserName", Copied(QvTC_GetCurrentUserName).empty()},
        {"QvTC_GetCurrentUserID", Copied(QvTC_GetCurrentUserID).empty()},
        {"QvTC_GetUserGroupCount", QvTC_GetUserGroupCount() == 0},
        {"QvTC_GetUserGroupName", Copied([](char* b, u32 n) { QvTC_GetUserGroupName(0, b, n); }).empty()},
        {"QvTC_GetGroup", QvTC_GetGroup() == 0},
        {"QvTC_SetGroup", QvTC_SetGroup(3) == 0},
        {"QvTC_GetDeviceCount", QvTC_GetDeviceCount() == 0},
        {"QvTC_GetDeviceInfo", !QvTC_GetDeviceInfo(0, info) && info.index == 77},
        {"QvTC_DownloadReleases", QvTC_DownloadReleases("Beta", 0) == kQvOK},
        {"QvTC_UpdateReleases", QvTC_UpdateReleases("/nonexistent") == kQvErrInvalidParameter},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(c.ok) << c.name;
    // Unlike the refused device lookup, this call does write its output: the old text has to give
    // way to an empty string.
    QvTC_GetTandrelURL(0, "defs", 0, 0, "Beta", url, sizeof url);
    EXPECT_STREQ(url, "");
    // Calls that only act: nothing happens and nothing breaks.
    QvTC_Login("user", "password", true);
    QvTC_Logout();
    QvTC_ScanDevices(true);
    QvTC_PingServer(1, "x");
}

TEST(KwFlatCopy, CutsAtCharacterBoundaryAndAlwaysTerminates)
{
    // The length counts the terminator, so "abc" with 3 leaves room for "ab". The six-byte case
    // has room for five bytes: one whole three-byte character fits, and the two bytes left over
    // can't hold the second, so it is dropped. A null text copies as an empty one.
    const struct {
        const char* text;
        u32 length;
        const char* copied;
    } cases[] = {
        {"abc", 1, ""},
        {"abc", 3, "ab"},
        {"abc", 4, "abc"},
        {"a\xc3\xa9z", 3, "a"},  // "é" would be cut: it stays out whole
        {"a\xc3\xa9z", 4, "a\xc3\xa9"},
        {"\xe2\x82\xac\xe2\x82\xac", 6, "\xe2\x82\xac"},
        {nullptr, 4, ""},
    };
    for (const auto& c : cases) {
        char buffer[16];
        // The fill keeps a stray zero on the stack from passing for the terminator that the copy
        // has to write.
        std::memset(buffer, 'x', sizeof buffer);
        QvTC_CopyText(c.text, buffer, c.length);
        EXPECT_STREQ(buffer, c.copied) << c.length;
    }
}

class KwCore : public QvClockScaleTest {
protected:
    QvTC_OPTIONS Options(KwEventLog* log)
    {
        QvTC_OPTIONS options;
        // Callback and context go together: the log travels as the context pointer, and without a
        // log both are null.
        options.callback = log != nullptr ? &KwEventLog::Record : nullptr;
        options.context = log;
        // Names under .invalid are reserved and never resolve, so a core made with these options
        // finds no server on any machine.
        options.httpHost = "www.quorvel.invalid";
        options.tolvexHost = "tolvex.quorvel.invalid";
        options.defaultListPath = "";
        return options;
    }
    // Runs after a failed ASSERT too, so no core leaks into the tests that expect none. A test
    // that has already terminated is fine, since terminating without a core answers kQvOK.
    void TearDown() override { static_cast<void>(QvTC_Terminate()); }

    // As a fixture member it is in place before a test body calls QvTC_Init and goes away after
    // TearDown has ended the core.
    QvTempHome home{QvTempHome::Xdg::kSet};
};

TEST_F(KwCore, InitTwiceThenOneTerminateLeavesNoCore)
{
    KwEventLog log;
    ASSERT_EQ(QvTC_Init("Keyward", 0x01000000, 7, Options(&log)), kQvOK);
    // The second call brings no callback, yet the scan below still reports to the log: a repeated
    // init succeeds and leaves the first options in force. It isn't counted either, as one
    // terminate is enough.
    ASSERT_EQ(QvTC_Init("Keyward", 0x01000000, 7, Options(nullptr)), kQvOK);
    QvTC_ScanDevices(false);
    ASSERT_TRUE(log.WaitFinal(kQvTC_EventDeviceScan, {kQvTC_Started, kQvTC_EntryAdded}));
    ASSERT_EQ(QvTC_Terminate(), kQvOK);
    EXPECT_EQ(QvTC_GetDeviceCount(), 0u);
    EXPECT_EQ(QvTC_GetUserGroupCount(), 0u);
}

TEST_F(KwCore, EventsWithoutCallbackAreDropped)
{
    ASSERT_EQ(QvTC_Init("Keyward", 0x01000000, 7, Options(nullptr)), kQvOK);
    QvTC_ScanDevices(true);
    QvTC_Login("", "", false);
    // With no callback there is no event to wait for, so the test polls the list until the
    // computer's entry shows up.
    ASSERT_TRUE(QvWaitUntil([] { return QvTC_GetDeviceCount() == 1; }));
}

TEST_F(KwCore, ScanWithoutDeviceLibraryListsTheComputerAlone)
{
    KwEventLog log;
    ASSERT_EQ(QvTC_Init("Keyward", 0x01000000, 7, Options(&log)), kQvOK);
    // The second pass scans with the other argument over a list that is already filled, and the
    // log is cleared first so that the codes belong to one scan.
    for (int scan = 0; scan < 2; ++scan) {
        log.Clear();
        QvTC_ScanDevices(scan == 0);
        ASSERT_TRUE(log.WaitFinal(kQvTC_EventDeviceScan, {kQvTC_Started, kQvTC_EntryAdded}));
        std::vector<i32> codes;
        for (const KwEvent& e : log.OfType(kQvTC_EventDeviceScan))
            codes.push_back(e.code);
        // The second scan reports an added entry as well, although the count stays at 1: the event
        // stands for an entry the scan made, not for growth of the list.
        EXPECT_EQ(codes, (std::vector<i32>{kQvTC_Started, kQvTC_EntryAdded, kQvTC_ScanFinished}));
        // The start is reported from inside the caller's own call, the end from another thread, so
        // a callback has to cope with both.
        EXPECT_EQ(log.OfType(kQvTC_EventDeviceScan)[0].thread, std::this_thread::get_id());
        EXPECT_NE(log.OfType(kQvTC_EventDeviceScan)[2].thread, std::this_thread::get_id());
        ASSERT_EQ(QvTC_GetDeviceCount(), 1u);  // merged: the computer stays one entry
    }
    QvTC_DEVICEINFO info{};
    ASSERT_TRUE(QvTC_GetDeviceInfo(0, info));
    EXPECT_EQ(info.index, 0u);
    EXPECT_EQ(info.deviceId, kQvTC_ComputerDeviceId);
    EXPECT_EQ(info.esn, 0u);
    char host[256] = {};
    // One byte is held back because gethostname may leave a truncated name without a terminator;
    // the zeroed last byte then ends it.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The entry carries the host name up to its first dot. Without a dot, find gives npos and
    // substr keeps the whole name.
    EXPECT_EQ(std::string(info.name), std::string(host).substr(0, std::string(host).find('.')));

    info.index = 99;
    EXPECT_FALSE(QvTC_GetDeviceInfo(1, info));
    EXPECT_EQ(info.index, 99u);
    // The list lock is free again: another thread gets the count.
    u32 count = 0;
    // The check needs a second thread, since a recursive lock left held would still let its own
    // thread in. The count is read after Join, so the two threads don't race for it.
    QvBoundedThread reader([&] { count = QvTC_GetDeviceCount(); });
    reader.Join();
    EXPECT_EQ(count, 1u);
}

TEST(KwDevices, AttributeFlagsOfModels)
{
    // The two 0xC0000 rows differ just in the second version: 0x350000 brings kQvAttrPatchBundles,
    // 0x340000 does not. The flags thus depend on the version as well as on the id.
    const struct {
        u32 id;
        u32 second;
        bool forced;
        u32 flags;
    } cases[] = {
        {kQvTC_ComputerDeviceId, 0, false, kQvAttrACPower},
        {0x80004, 0, false, kQvAttrHasESN | kQvAttrFlashOverUSB},
        {0x30002, 0, false, kQvAttrACPower | kQvAttrHasESN | kQvAttrPatchBundles},
        {0x70001, 0, true, kQvAttrForced | kQvAttrACPower | kQvAttrAutoReboot},
        {0xC0000, 0x350000, false, kQvAttrACPower | kQvAttrHasESN | kQvAttrPatchBundles | kQvAttrFlashOverUSB},
        {0xC0000, 0x340000, false, kQvAttrACPower | kQvAttrHasESN | kQvAttrFlashOverUSB},
        {0x110001, 0, false, kQvAttrAutoReboot},
        {0x150004, 0, false, kQvAttrACPower | kQvAttrAutoReboot},
    };
    for (const auto& c : cases) {
        QvTndrDevice device(0);
        device.fInfo.deviceId = c.id;
        device.fInfo.fwVersion2 = QvVersion(c.second);
        // Has to follow the two assignments above, because the flags are worked out from the id
        // and the second version as they stand at this call.
        device.InitAttrFlags(c.forced);
        EXPECT_EQ(device.fAttributes, c.flags) << std::hex << c.id;
    }
}

TEST(KwDevices, SupportedListKeepsKnownIdsOnce)
{
    EXPECT_EQ(QvTndrDevice::LocalSupportedDevices().size(), 65u);
    // The list is static and shared by the whole process, so the test empties it before counting
    // and again at the end.
    QvTndrDevice::ClearSupportedDevices();
    QvTndrDevice::AddSupportedDevice(0x80004);
    QvTndrDevice::AddSupportedDevice(0x80004);
    QvTndrDevice::AddSupportedDevice(0x123456);  // not among the built-in ids
    QvTndrDevice::AddSupportedDevice(0x150002);
    // Four adds leave two entries: the repeated id and the unknown one are dropped without an
    // error, and the rest keep the order in which they were added.
    EXPECT_EQ(QvTndrDevice::GetSupportedDeviceCount(), 2u);
    EXPECT_EQ(QvTndrDevice::GetSupportedDevice(0), 0x80004u);
    EXPECT_EQ(QvTndrDevice::GetSupportedDevice(1), 0x150002u);
    // An index past the end answers with a reserved id instead of failing.
    EXPECT_EQ(QvTndrDevice::GetSupportedDevice(2), kQvTC_NoDeviceId);
    EXPECT_TRUE(QvTndrDevice::IsDeviceSupported(0x150002));
    EXPECT_FALSE(QvTndrDevice::IsDeviceSupported(0x123456));
    QvTndrDevice::ClearSupportedDevices();
    EXPECT_EQ(QvTndrDevice::GetSupportedDeviceCount(), 0u);
}

}  // namespace
