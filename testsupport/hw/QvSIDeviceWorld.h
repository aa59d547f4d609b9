// Test support: a simulated world of driver-served devices with SI nodes, the
// program's USB device list over it, and each device's driver message
// interface opened on demand. The devices answer within the engines' reply
// waits, so the world runs at the device time scale. Used on the test's main
// thread.
#pragma once

#include "QvClockScale.h"
#include "QvSimTestWorld.h"
#include "SimKernelDriver.h"
#include "SimSINode.h"
#include "itf/QvDriverMsgItf.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <string>

// An opened driver message interface, closed and released at the end.
class QvOpenDriverMessages {
public:
    explicit QvOpenDriverMessages(QvUSBDevice* device)
    {
        QvDeviceItf* itf = nullptr;
        if (device == nullptr || QvFailed(device->QueryInterface(QvUSBDevice::kItfDriverMsg, &itf)))
            return;
        if (QvFailed(itf->Open())) {
            itf->Release();
            return;
        }
        messages = static_cast<QvDriverMsgItf*>(itf);
    }
    ~QvOpenDriverMessages()
    {
        if (messages != nullptr) {
            static_cast<void>(messages->Close());  // the test is done with it
            messages->Release();
        }
    }
    QvOpenDriverMessages(const QvOpenDriverMessages&) = delete;
    QvOpenDriverMessages& operator=(const QvOpenDriverMessages&) = delete;

    QvDriverMsgItf* Get() const { return messages; }

private:
    QvDriverMsgItf* messages = nullptr;
};

// For suites that read a device's memory blocks: the device's 500 ms to
// answer a read would be 50 ms at the device scale, which a loaded machine's
// scheduler can use up within a run's thousand reads; at half speed the
// window is 250 ms. The runs wait on the clock only where a device is silent,
// so they stay short.
inline constexpr double kQvBlockReadTimeScale = 0.5;

class QvSIDeviceWorldTest : public QvDeviceTimeScaleTest {
protected:
    explicit QvSIDeviceWorldTest(const std::string& scenario) : world(scenario) {}

    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(manager.Initialize(PzDevice::kUpdaterAppId), kQvOK);
    }
    void TearDown() override { manager.Terminate(); }

    // The listed device at that USB location, or null.
    QvUSBDevice* At(u32 location)
    {
        QvArray<QvUSBDevice*> devices(8, 8);
        manager.GetDeviceList(devices);
        for (u32 i = 0; i < devices.GetCount(); ++i) {
            if ((*devices.Get(i))->info.locationId == location)
                return *devices.Get(i);
        }
        return nullptr;
    }

    // The SI nodes of a scenario device.
    static SimSINodes* Nodes(const std::string& deviceId)
    {
        const std::shared_ptr<SimKernelDriver> driver = SimKernelDriver::Of(deviceId);
        return driver ? driver->SINodes() : nullptr;
    }

    QvSimTestWorld world;
    QvUSBDeviceManager manager;
};
