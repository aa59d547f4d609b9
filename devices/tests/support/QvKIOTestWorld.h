// The world of the user-client suites: one device, "unit", served by the
// simulated kernel driver with every sub-service, a secure element and a
// loopback MIDI unit (what the host sends the device comes back as device
// MIDI). Tests add driver attributes and faults, reach the sub-service
// entries and read the driver's call log. QvKIOTest is the suites' fixture:
// the world at the test time scale, with helpers to open and register
// clients. On the test's main thread.
#pragma once

#include "kio/QvKIORunLoopAsync.h"

#include "QvClockScale.h"
#include "QvDMRunLoopThread.h"
#include "QvSimTestWorld.h"
#include "SimKernelDriver.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

class QvKIOTestWorld {
public:
    static constexpr char kDevice[] = "unit";
    static constexpr char kUniqueId[] = "QV-KIO-0001";
    static constexpr u32 kDspVersion = 0x01020304;

    // driverAttributes go into <driver>, elements into the device.
    explicit QvKIOTestWorld(const std::string& driverAttributes = "", const std::string& elements = "")
        : world(Scenario(driverAttributes, elements))
    {
    }

    // Asserts (in the caller) that the world and the device's driver run.
    ::testing::AssertionResult Running()
    {
        if (!world.Started())
            return ::testing::AssertionFailure() << "world did not start: " << world.Error();
        if (SimKernelDriver::Of(kDevice) == nullptr)
            return ::testing::AssertionFailure() << "no kernel driver for the device";
        return ::testing::AssertionSuccess();
    }

    SimWorld& World() { return world.World(); }
    std::shared_ptr<SimKernelDriver> Driver() const { return SimKernelDriver::Of(kDevice); }
    std::shared_ptr<QvIORegistryEntry> Entry(u32 service) const { return Driver()->SubServiceEntry(service); }

    std::vector<SimDriverCall> Calls(u32 service) const { return Driver()->Log().Calls(service); }
    void ClearCalls() const { Driver()->Log().Clear(); }
    // The method and asynchronous calls of one selector of a sub-service.
    std::vector<SimDriverCall> CallsOf(u32 service, u32 selector) const
    {
        std::vector<SimDriverCall> found;
        for (const SimDriverCall& call : Calls(service))
            if ((call.kind == SimDriverCallKind::kMethod || call.kind == SimDriverCallKind::kAsync) &&
                call.selector == selector)
                found.push_back(call);
        return found;
    }

    bool SetFault(const std::string& kind, u32 value) { return World().SetFault(kDevice, kind, value); }
    bool ClearFault(const std::string& kind) { return World().ClearFault(kDevice, kind); }

private:
    static std::string Scenario(const std::string& driverAttributes, const std::string& elements)
    {
        return std::string("<quorvel-sim><device id=\"") + kDevice +
               "\"><usb product=\"0x414B\" location=\"0x14100000\" name=\"Quorvel Studio\" served=\"driver\"/>"
               "<driver unique-id=\"" +
               kUniqueId + "\" dsp-version=\"" + std::to_string(kDspVersion) + "\" " + driverAttributes +
               "/>"
               "<secure-element esn=\"0x00012345\" version=\"1.10\" iop-version=\"0.20\" iop-checksum=\"0x4C2A\"/>"
               "<midi model=\"loopback\"/>" +
               elements + "</device></quorvel-sim>";
    }

    QvSimTestWorld world;
};

class QvKIOTest : public QvClockScaleTest {
protected:
    explicit QvKIOTest(const std::string& driverAttributes = "") : world(driverAttributes) {}

    void SetUp() override { ASSERT_TRUE(world.Running()); }

    // Connects and opens the client on the sub-service.
    template <class Client>
    void Open(Client& client, u32 service)
    {
        ASSERT_TRUE(client.connect(world.Entry(service)));
        ASSERT_TRUE(client.open());
    }

    // Starts the thread with the client registered on its loop, from that
    // thread as the services do; answers the thread's id.
    static std::thread::id Register(QvKIORunLoopAsync& client, QvDMRunLoopThread& thread)
    {
        std::thread::id id;
        EXPECT_EQ(thread.Open([&client, &id](QvRunLoop& loop) {
            id = std::this_thread::get_id();
            return client.RegisterOnRunLoop(loop.shared_from_this()) ? kQvOK : kQvErrFailure;
        }),
                  kQvOK);
        return id;
    }

    QvKIOTestWorld world;
};
