// The device manager's tables: product id to device id, the guitar box's
// target, the installed driver versions read from the simulated world's
// driver bundles, and the driver version a user asks for without a device.
#include "QvDeviceIds.h"
#include "QvDeviceManagerMac.h"
#include "QvKextVersions.h"
#include "QvUsbVendorId.h"

#include "QvClockScale.h"
#include "QvIORegistry.h"
#include "QvSimTestWorld.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(DeviceIds, ProductIdsMapToDeviceIds)
{
    struct Case {
        u16 productId;
        u32 deviceId;
    };
    const Case cases[] = {
        {0xFFFE, 0x80000001},  // the computer itself
        {0x4146, 0xFFFFFFF0},  // known, without a family
        {0x534D, 0x00700001},  // the guitar box
        {0x5044, 0x00030002}, {0x4642, 0x0003000B}, {0x4750, 0x00080001}, {0x4147, 0x00080008},
        {0x4148, 0x00080007}, {0x414C, 0x000C0002}, {0x5036, 0x00100000}, {0x415A, 0x00140006},
        {0x5059, 0x00160000}, {0x5165, 0x00170007}, {0x5742, 0x00190016}, {0x5746, 0x0019001A},
        {0x5061, 0x00200001}, {0x0000, 0xFFFFFFFF}, {0x4154, 0xFFFFFFFF}, {0xFFFF, 0xFFFFFFFF},  // outside the table
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.productId);
        EXPECT_EQ(USBID_To_MIDIID(test.productId), test.deviceId);
    }
    // Back from a device id: the first row's product; none outside the table.
    const Case back[] = {
        {0x5164, 0x00170006}, {0x5165, 0x00170007}, {0x5044, 0x00030002},
        {0xFFFE, 0x80000001}, {0x0000, 0x00170099}, {0x0000, 0xFFFFFFFF},
    };
    for (const Case& test : back) {
        SCOPED_TRACE(test.deviceId);
        EXPECT_EQ(MIDIID_To_USBID(test.deviceId), test.productId);
    }
}

TEST(DeviceIds, TheGuitarBoxTargetsItsGuitarInterface)
{
    struct Case {
        u16 productId;
        u32 target;
    };
    const Case cases[] = {
        {0x534D, 0x00070000},
        {0x4141, 0x00080002},
        {0xFFFE, 0x80000001},
        {0x1234, 0xFFFFFFFF},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.productId);
        EXPECT_EQ(QvDeviceMgrBase::USBDeviceToTargetDevInterface(test.productId), test.target);
    }
}

TEST(DeviceIds, TheKextTableNamesEveryDriverProductOnce)
{
    std::set<u16> seen;
    for (const QvDriverIdRow& row : DriverIDStrTable) {
        SCOPED_TRACE(row.productId);
        EXPECT_TRUE(seen.insert(row.productId).second);
        const std::string kext = row.kextId;
        EXPECT_EQ(kext,
                  row.productId == 0x534D ? "com.quorvel.iokit.ClassicNotSeizeLyrantIF" : "com.quorvel.driver.zraudio");
    }
    EXPECT_EQ(seen.size(), 31u);
}

// A version text of 32 characters whose last one is a letter: only the
// first 31 are read.
const std::string kLongVersion = std::string(27, '0') + "1.02b";

const std::string kBundles = R"(<quorvel-sim>
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<driver-bundle id="com.quorvel.iokit.Long" version=")" +
                             kLongVersion + R"("/>
<driver-bundle id="com.quorvel.iokit.Words" version="none"/>
</quorvel-sim>
)";

class KextVersions : public QvClockScaleTest {
protected:
    void SetUp() override { ASSERT_TRUE(world.Started()) << world.Error(); }

    QvSimTestWorld world{kBundles};
};

u32 Parsed(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version.GetVersion();
}

TEST_F(KextVersions, ComeFromTheInstalledBundles)
{
    struct Case {
        const char* bundleId;
        u32 version;
    };
    const Case cases[] = {
        {"com.quorvel.driver.zraudio", Parsed("4.2.1")},
        {"com.quorvel.iokit.Long", Parsed("1.02")},
        {"com.quorvel.iokit.Words", 0},
        {"com.quorvel.iokit.ClassicNotSeizeLyrantIF", 0xFFFFFFFF},
        {"", 0xFFFFFFFF},
        {nullptr, 0xFFFFFFFF},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.bundleId != nullptr ? test.bundleId : "null");
        EXPECT_EQ(GetKextVersionFromBundleId(test.bundleId).GetVersion(), test.version);
    }
    EXPECT_NE(Parsed("4.2.1"), 0u);
    EXPECT_NE(Parsed(kLongVersion.c_str()), Parsed("1.02"));
}

TEST(KextVersionsAlone, NoBackendMeansNotInstalled)
{
    QvIORegistry alone;
    EXPECT_EQ(GetKextVersionFromBundleId(alone, "com.quorvel.driver.zraudio").GetVersion(), 0xFFFFFFFFu);
}

TEST_F(KextVersions, DriverVersionsWithoutADevice)
{
    QvDeviceManagerMac manager;
    ASSERT_EQ(manager.Init(0x7D010006), kQvOK);
    struct Case {
        u16 vendorId;
        u16 productId;
        u32 version;
    };
    const Case cases[] = {
        {QvUSB_VENDOR_ID, 0x4141, Parsed("4.2.1")},  // served by the installed driver
        {QvUSB_VENDOR_ID, 0x534D, 0xFFFFFFFF},       // its bundle is not installed
        {QvUSB_VENDOR_ID, 0x1234, 0},                // not in the table
        {0x046D, 0x4141, 0},                         // another maker's
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.productId);
        EXPECT_EQ(manager.GetUSBDriverVersion(test.vendorId, test.productId).GetVersion(), test.version);
    }
    static_cast<void>(manager.Destroy());
    EXPECT_EQ(manager.GetUSBDriverVersion(QvUSB_VENDOR_ID, 0x4141).GetVersion(), 0u);
}

}  // namespace
