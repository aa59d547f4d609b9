// A simulated world for the USB engines' suites: the scenario's devices on
// the simulated bus, the program's USB device list over them (the one the
// engines and hardware objects wait on), and lookup by USB product id. Test
// main thread.
#pragma once

#include "QvArray.h"
#include "QvClockScale.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimWorld.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

class QvUsbEngineWorld {
public:
    explicit QvUsbEngineWorld(const std::string& scenario) : sim(scenario)
    {
        if (sim.Started())
            started = QvSucceeded(PzDevice::Init(PzDevice::kUpdaterAppId));
        if (started)
            registration = PzDevice::GetUSBDeviceManager()->RegisterCallback(&Count, this);
    }
    ~QvUsbEngineWorld()
    {
        if (!started)
            return;
        PzDevice::GetUSBDeviceManager()->UnregisterCallback(registration);
        static_cast<void>(PzDevice::Terminate());
    }
    QvUsbEngineWorld(const QvUsbEngineWorld&) = delete;
    QvUsbEngineWorld& operator=(const QvUsbEngineWorld&) = delete;

    testing::AssertionResult Ready() const
    {
        if (!sim.Started())
            return testing::AssertionFailure() << sim.Error();
        if (!started)
            return testing::AssertionFailure() << "the USB device list did not start";
        return testing::AssertionSuccess();
    }
    SimWorld& World() { return sim.World(); }
    const QvTempFolder& Folder() const { return sim.Folder(); }

    // The device object of the product, or null.
    QvUSBDevice* Product(u16 product)
    {
        QvArray<QvUSBDevice*> devices(8, 8);
        PzDevice::GetUSBDeviceManager()->GetDeviceList(devices);
        for (u32 i = 0; i < devices.GetCount(); ++i) {
            if ((*devices.Get(i))->info.productId == product)
                return *devices.Get(i);
        }
        return nullptr;
    }

    // Restarts the device and waits until the device list saw it leave and
    // come back; the device stays away long enough to be seen gone.
    testing::AssertionResult PowerCycle(const std::string& id, u16 product, u32 downMs = 2000)
    {
        const u32 arrivals = Arrivals(product);
        if (Product(product) == nullptr || !World().Reboot(id, downMs))
            return testing::AssertionFailure() << id << " is not there";
        return Back(product, arrivals);
    }

    // How often the product arrived since the world started.
    u32 Arrivals(u16 product)
    {
        std::lock_guard<std::mutex> hold(mutex);
        return arrived[product];
    }

    // Waits until the product arrived more often than before and is connected.
    testing::AssertionResult Back(u16 product, u32 before)
    {
        if (!QvWaitUntil([&] {
                QvUSBDevice* device = Product(product);
                return Arrivals(product) > before && device != nullptr && device->IsConnected();
            }))
            return testing::AssertionFailure() << std::hex << product << " did not come back";
        return testing::AssertionSuccess();
    }

private:
    static void Count(QvUSBDevice* device, bool added, void* context)
    {
        auto& world = *static_cast<QvUsbEngineWorld*>(context);
        if (added && device != nullptr) {
            std::lock_guard<std::mutex> hold(world.mutex);
            ++world.arrived[device->info.productId];
        }
    }

    QvSimTestWorld sim;
    bool started = false;
    u32 registration = 0;
    std::mutex mutex;
    std::map<u16, u32> arrived;
};
