// One device arrival, end to end: a unit plugged into a running world gets
// its description from the device manager, a pass of the USB device list
// makes its driver-served object, and the secure element read and written
// through that object's interface is the unit's own, in its image file. Once
// through the kernel driver, once over USB.
#include "QvWaitUntil.h"
#include "itf/QvStelkoItf.h"
#include "support/QvUSBDeviceEvents.h"
#include "support/QvUSBListWorld.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

constexpr u32 kEsnAddress = 0x80D0;
constexpr u32 kWrittenAddress = 0x0300;

const char kScenario[] = R"(<quorvel-sim>
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<device id="studio" present="false">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-0417"/>
  <secure-element esn="0x00C0FFEE" version="1.10" iop-version="0.20" iop-checksum="0x4C2A" image="studio.se"/>
</device>
<device id="plain" present="false">
  <usb product="0x5044" location="0x14200000" name="Quorvel Plain" serial="PL0001"/>
  <secure-element esn="0x00BEEF01" version="1.10" iop-version="0.20" iop-checksum="0x4C2A" image="plain.se"/>
</device>
</quorvel-sim>
)";

struct ArrivalCase {
    const char* name;
    const char* device;
    u32 location;
    const char* image;
    Bytes esn;
};

class DeviceArrivalTest : public QvUSBListWorldTest, public testing::WithParamInterface<ArrivalCase> {
protected:
    DeviceArrivalTest() : QvUSBListWorldTest(kScenario) {}

    Bytes ImageBytes(const char* image, u32 at, u32 length)
    {
        const std::filesystem::path path = std::filesystem::path(world.ScenarioPath()).parent_path() / image;
        std::ifstream file(path, std::ios::binary);
        Bytes all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        return all.size() >= at + length ? Bytes(all.begin() + at, all.begin() + at + length) : Bytes{};
    }
};

TEST_P(DeviceArrivalTest, APluggedUnitIsReachedThroughItsDeviceObject)
{
    const ArrivalCase& c = GetParam();
    QvUSBDeviceEvents events;
    const u32 id = manager.RegisterCallback(QvUSBDeviceEvents::Record, &events);
    ASSERT_EQ(At(c.location), nullptr);
    ASSERT_TRUE(world.World().Plug(c.device));
    ASSERT_TRUE(QvWaitUntil([&] { return At(c.location) && At(c.location)->GetDescription(); }));
    QvUSBDevice* device = At(c.location);
    EXPECT_TRUE(device->IsConnected());
    // The callbacks heard of the served object's arrival.
    ASSERT_TRUE(QvWaitUntil([&] {
        for (const QvUSBDeviceEvent& event : events.Events()) {
            if (event == QvUSBDeviceEvent{device, true})
                return true;
        }
        return false;
    }));

    QvStelkoItf* stelko = QvQueryItf<QvStelkoItf>(device, QvUSBDevice::kItfStelko);
    ASSERT_NE(stelko, nullptr);
    ASSERT_EQ(stelko->Open(), kQvOK);
    Bytes esn(4);
    EXPECT_EQ(stelko->ReadEEProm(kEsnAddress, esn.data(), 4), kQvOK);
    EXPECT_EQ(esn, c.esn);
    const Bytes written = {0x51, 0x52, 0x53, 0x54};
    EXPECT_EQ(stelko->WriteEEProm(kWrittenAddress, written.data(), 4), kQvOK);
    EXPECT_EQ(stelko->Close(), kQvOK);
    EXPECT_EQ(stelko->Release(), 0u);
    EXPECT_EQ(ImageBytes(c.image, kWrittenAddress, 4), written);
    manager.UnregisterCallback(id);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DeviceArrivalTest,
    testing::Values(ArrivalCase{"ThroughTheKernelDriver", "studio", 0x14100000, "studio.se", {0xEE, 0xFF, 0xC0, 0x00}},
                    ArrivalCase{"OverUsb", "plain", 0x14200000, "plain.se", {0x01, 0xEF, 0xBE, 0x00}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
