// Interface objects of driver-served devices made straight over the
// descriptions of a device manager that watches a simulated world, as the
// device object's query makes them: one per interface record, with one
// reference for the test. Used on the test's main thread.
#pragma once

#include "QvClockScale.h"
#include "QvDeviceDescription.h"
#include "QvDeviceManagerMac.h"
#include "QvSimTestWorld.h"
#include "usb/QvInterfaceInstance.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// Releases the test's reference.
struct QvItfRelease {
    void operator()(QvDeviceItf* itf) const { itf->Release(); }
};
template <class Itf>
using QvItfRef = std::unique_ptr<Itf, QvItfRelease>;

// A new object over the description on the record, with its first reference.
template <class Impl>
QvItfRef<Impl> QvMakeItf(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record = nullptr)
{
    if (!record)
        record = std::make_shared<QvInterfaceInstance>();
    auto* itf = new Impl(description, record);
    std::lock_guard hold(record->lock);
    record->itf = itf;
    itf->AddRef();
    return QvItfRef<Impl>(itf);
}

template <class Impl>
QvItfRef<QvDeviceItf> QvMakeAnyItf(QvDeviceDescription* description)
{
    return QvMakeItf<Impl>(description);
}

class QvItfWorldTest : public QvClockScaleTest {
protected:
    static constexpr u32 kAppId = 0x7D010006;

    explicit QvItfWorldTest(const std::string& scenario) : world(scenario) {}

    void SetUp() override
    {
        ASSERT_TRUE(world.Started()) << world.Error();
        ASSERT_EQ(manager.Init(kAppId), kQvOK);
    }
    void TearDown() override { manager.Destroy(); }

    // The description of that unique id.
    QvDeviceDescription* Description(const char* uniqueId)
    {
        for (u32 i = 0; QvDeviceDescription* description = manager.GetDeviceDesc(i); ++i) {
            if (description->GetUniqueID() == QvStringEx(uniqueId))
                return description;
        }
        ADD_FAILURE() << "no description " << uniqueId;
        return nullptr;
    }

    QvSimTestWorld world;
    QvDeviceManagerMac manager;
};
