// Test support: a simulated world with the program's USB device list running
// over it (and so the device manager), with look-ups of the listed device
// objects. Used on the test's main thread.
#pragma once

#include "QvClockScale.h"
#include "QvDeviceDescription.h"
#include "QvSimTestWorld.h"
#include "usb/PzDevice.h"
#include "usb/QvDeviceItf.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// The text of a scenario file of the tree (sim/scenarios).
inline std::string QvScenarioFileText(const char* name)
{
    std::ifstream file(std::string(QV_SIM_SCENARIOS) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The unique id of the description a device object is served through; "" for none.
inline std::string QvServedUniqueId(const QvUSBDevice* device)
{
    const QvDeviceDescription* description = device ? device->GetDescription() : nullptr;
    return description ? std::string(static_cast<const char*>(description->GetUniqueID())) : "";
}

// The type's interface of the device, as the caller's typed pointer; null on failure.
template <class Itf>
Itf* QvQueryItf(QvUSBDevice* device, QvUSBDevice::eQvItfType type)
{
    QvDeviceItf* itf = nullptr;
    if (device == nullptr || QvFailed(device->QueryInterface(type, &itf)))
        return nullptr;
    return static_cast<Itf*>(itf);
}

// The manager's current devices, in list order.
inline std::vector<QvUSBDevice*> QvListedDevices(QvUSBDeviceManager& manager)
{
    QvArray<QvUSBDevice*> array(8, 8);
    manager.GetDeviceList(array);
    std::vector<QvUSBDevice*> devices;
    for (u32 i = 0; i < array.GetCount(); ++i)
        devices.push_back(*array.Get(i));
    return devices;
}

class QvUSBListWorldTest : public QvClockScaleTest {
protected:
    explicit QvUSBListWorldTest(const std::string& scenario) : world(scenario) {}

    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(manager.Initialize(PzDevice::kUpdaterAppId), kQvOK);
    }
    void TearDown() override { manager.Terminate(); }

    std::vector<QvUSBDevice*> List() { return QvListedDevices(manager); }

    // The listed device at that USB location, or null.
    QvUSBDevice* At(u32 location)
    {
        for (QvUSBDevice* device : List()) {
            if (device->info.locationId == location)
                return device;
        }
        return nullptr;
    }

    QvSimTestWorld world;
    QvUSBDeviceManager manager;
};
