// The Linux backend on this machine's real USB buses, with QUORVEL_SIM unset:
// it lists every device but the root hubs, and its udev monitor starts and
// stops cleanly. Where libusb cannot start or sees no bus (a container
// usually), the suite reports itself skipped with the reason.
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvLinuxUsbBackend.h"

#include "QvScopedVariables.h"

#include <gtest/gtest.h>
#include <libusb.h>

#include <memory>
#include <string>

namespace {

constexpr char kWhatEnables[] =
    "; needs readable USB device nodes (/dev/bus/usb, kernel module usbcore with a host controller driver) "
    "and udev's event socket";

// The devices libusb sees behind a port, which leaves out the root hubs.
std::size_t DevicesBehindPorts()
{
    libusb_context* context = nullptr;
    if (libusb_init(&context) != LIBUSB_SUCCESS)
        return 0;
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    std::size_t behindPorts = 0;
    for (ssize_t i = 0; i < count; ++i) {
        if (libusb_get_port_number(devices[i]) != 0)
            ++behindPorts;
    }
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    libusb_exit(context);
    return behindPorts;
}

class LinuxUsbLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        backend = QvLinuxUsbBackend::Start(registry, problem);
        if (!backend)
            GTEST_SKIP() << problem << kWhatEnables;
    }

    QvScopedVariables simulation{"QUORVEL_SIM", std::nullopt};
    QvIORegistry registry;
    std::string problem;
    std::unique_ptr<QvLinuxUsbBackend> backend;
};

TEST_F(LinuxUsbLiveTest, ListsTheRealBusWithoutRootHubs)
{
    std::shared_ptr<QvIOIterator> devices;
    ASSERT_EQ(registry.GetMatchingServices(QvIOMatching::Class(kQvIOUSBDeviceClass), devices), kQvIOReturnSuccess);
    std::size_t listed = 0;
    while (const std::shared_ptr<QvIORegistryEntry> device = devices->Next()) {
        ++listed;
        const std::uint64_t location = device->NumberProperty(kQvUSBLocationID).value_or(0);
        EXPECT_NE(location & 0x00F00000, 0u) << device->Name() << " sits on no port: a root hub";
        EXPECT_TRUE(device->NumberProperty(kQvUSBVendorID)) << device->Name();
        EXPECT_TRUE(device->NumberProperty(kQvUSBProductID)) << device->Name();
    }
    // Hot-plugging during the run would change the count; nobody plugs on a test machine.
    EXPECT_EQ(listed, DevicesBehindPorts());
}

TEST_F(LinuxUsbLiveTest, MonitorStartsAndStopsCleanly)
{
    backend.reset();
    EXPECT_TRUE(registry.RootEntries().empty()) << "the backend's entries went with it";
    backend = QvLinuxUsbBackend::Start(registry, problem);
    ASSERT_TRUE(backend) << problem;
    backend.reset();
    EXPECT_TRUE(registry.RootEntries().empty());
}

}  // namespace
