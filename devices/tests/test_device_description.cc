// A device description's counted service acquisition over a test control:
// answers without a control, for numbers the control does not serve, and
// for more releases than acquisitions or stray ones; a control that leaves while its
// services are in use lives until the last is released; and an unplug while
// two threads acquire and release a service in a loop.
#include "QvDeviceDescription.h"

#include "QvDeviceCodes.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvWaitUntil.h"
#include "support/QvTestDeviceControl.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

namespace {

// Fills in the identity the fixture's description is built with. No test below reads these values
// back, so no expectation depends on them.
QvDeviceDescription::Identity TestIdentity()
{
    QvDeviceDescription::Identity identity;
    identity.name = "Quorvel Studio";
    identity.vendorId = 0x3F2A;
    identity.productId = 0x414B;
    identity.uniqueId = "QV-STUDIO-0417";
    identity.deviceId = 0x000C0001;
    return identity;
}

// Takes the number of live controls before a test and compares it again afterwards. Comparing with
// that start rather than with zero keeps the check valid when controls exist elsewhere in the
// process.
class DeviceDescription : public QvClockScaleTest {
protected:
    // Nothing but the description holds a control once its services are released.
    void TearDown() override
    {
        // The description is still alive while TearDown runs, so its control has to be dropped
        // before the count is taken. The shared pointers local to a test body are already gone by
        // then.
        description.SetDeviceControl(nullptr);
        EXPECT_EQ(QvDeviceControlBase::LiveCount(), liveBefore);
    }

    // Members are initialised in the order they are declared, so the count is read before the
    // description is built.
    const i64 liveBefore = QvDeviceControlBase::LiveCount();
    QvDeviceDescription description{TestIdentity()};
};

// Each row sets the control, asks for one service and gives it back, so every row starts with a
// service count of zero.
TEST_F(DeviceDescription, AcquisitionsAnswerByControlAndServiceNumber)
{
    // The control serves the numbers 0 and 11. The list type is spelled out because make_shared
    // cannot deduce a braced list.
    auto control = std::make_shared<QvTestDeviceControl>(std::initializer_list<u32>{0, 11});
    struct Case {
        const char* what;
        bool connected;
        u32 id;
        bool served;
        QvResult status;
    };
    // A missing control and an unserved number have different answers, kQvDevErrNoDevice and
    // kQvDevErrUnavailable. The rows with 11 and 12 sit on either side of the upper bound, and
    // 0xFFFFFFFF would pass a bounds check made on a signed value, where it reads as -1.
    const Case cases[] = {
        {"no control", false, 0, false, kQvDevErrNoDevice},
        {"a served number", true, 0, true, kQvOK},
        {"the last slot", true, 11, true, kQvOK},
        {"a number the control does not serve", true, 3, false, kQvDevErrUnavailable},
        {"a number past the slots", true, 12, false, kQvDevErrUnavailable},
        {"far past the slots", true, 0xFFFFFFFF, false, kQvDevErrUnavailable},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        description.SetDeviceControl(test.connected ? control : nullptr);
        EXPECT_EQ(description.IsConnected(), test.connected);
        EXPECT_EQ(description.IsServiceSupported(test.id), test.served);
        // Preset so that the acquisition has to write the status itself; a start at kQvOK would
        // hide a success that leaves it untouched.
        QvResult status = 1;
        QvBaseService* service = description.AcquireService(test.id, &status);
        EXPECT_EQ(service != nullptr, test.served);
        EXPECT_EQ(status, test.status);
        EXPECT_EQ(description.ServiceCount(), test.served ? 1u : 0u);
        // Only a served row has something to give back; a release without an acquisition is a
        // failure, as the next test shows.
        if (service != nullptr) {
            EXPECT_EQ(description.ReleaseService(test.id), kQvOK);
        }
        EXPECT_EQ(description.ServiceCount(), 0u);
    }
    description.SetDeviceControl(nullptr);
    EXPECT_EQ(description.AcquireService(0, nullptr), nullptr);  // a null status is allowed
}

TEST_F(DeviceDescription, MoreReleasesThanAcquisitionsLeaveTheCountsAtZero)
{
    auto control = std::make_shared<QvTestDeviceControl>(std::initializer_list<u32>{0, 1});
    description.SetDeviceControl(control);
    EXPECT_EQ(description.ReleaseService(0), kQvDevErrNoDevice);  // nothing acquired yet
    ASSERT_NE(description.AcquireService(0, nullptr), nullptr);
    ASSERT_NE(description.AcquireService(1, nullptr), nullptr);
    EXPECT_EQ(description.ServiceCount(), 2u);
    EXPECT_EQ(description.ReleaseService(0), kQvOK);
    EXPECT_EQ(description.ReleaseService(1), kQvOK);
    // Two acquisitions and two releases have brought the total to 0, so these extra releases get
    // the same answer as the one made before anything was acquired.
    EXPECT_EQ(description.ReleaseService(1), kQvDevErrNoDevice);
    EXPECT_EQ(description.ReleaseService(0), kQvDevErrNoDevice);
    EXPECT_EQ(description.ServiceCount(), 0u);
    // The control's own counts are read too, because the description's total could be 0 while a
    // single service's count had gone to -1.
    EXPECT_EQ(control->UseCount(0), 0);
    EXPECT_EQ(control->UseCount(1), 0);
}

// Service 0 stays acquired while a release arrives for another number. That release must neither
// lower the total nor let go of the control, which is why the device is then unplugged.
TEST_F(DeviceDescription, AStrayReleaseLeavesAServiceInUseToItsHolder)
{
    struct Case {
        const char* what;
        u32 acquired;  // taken and given back before the stray release, or kQvServiceSlots
        u32 stray;
    };
    // The control serves 0, 1 and 5. So 5 could have been acquired but was not, 7 cannot be
    // acquired, and 1 has been acquired and released once already.
    const Case cases[] = {
        {"a number never acquired", kQvServiceSlots, 5},
        {"a number the control does not serve", kQvServiceSlots, 7},
        {"a service released twice", 1, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        auto control = std::make_shared<QvTestDeviceControl>(std::initializer_list<u32>{0, 1, 5});
        std::weak_ptr<QvTestDeviceControl> watched = control;
        // Moved in so that the test keeps no strong reference of its own; otherwise the lock()
        // below would succeed whatever the description did.
        description.SetDeviceControl(std::move(control));
        QvBaseService* held = description.AcquireService(0, nullptr);
        ASSERT_NE(held, nullptr);
        // kQvServiceSlots stands for no acquisition, so the first two rows skip this step.
        if (test.acquired < kQvServiceSlots) {
            ASSERT_NE(description.AcquireService(test.acquired, nullptr), nullptr);
            EXPECT_EQ(description.ReleaseService(test.acquired), kQvOK);
        }
        // With service 0 still held the answer is kQvDevErrUnavailable; kQvDevErrNoDevice, as in
        // the test above, comes when nothing is held at all.
        EXPECT_EQ(description.ReleaseService(test.stray), kQvDevErrUnavailable);
        EXPECT_EQ(description.ServiceCount(), 1u);

        // The device leaves; the holder's control and service stay until its own release.
        description.SetDeviceControl(nullptr);
        // The lock succeeds only if the acquisition of service 0 still holds the control after the
        // unplug.
        const std::shared_ptr<QvTestDeviceControl> kept = watched.lock();
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->UseCount(0), 1);
        // Asked of the control directly, so the description's total stays at 1. The control's
        // count goes from 1 to 2 and back, and the same pointer shows that the service was not
        // made anew.
        EXPECT_EQ(kept->AcquireService(0, nullptr), held);
        EXPECT_EQ(kept->ReleaseService(0), kQvOK);
        EXPECT_EQ(description.ReleaseService(0), kQvOK);
        EXPECT_EQ(description.ServiceCount(), 0u);
    }
}

TEST_F(DeviceDescription, AFailedAcquisitionCountsNothing)
{
    auto control = std::make_shared<QvTestDeviceControl>(std::initializer_list<u32>{0});
    // Number 0 is on the control's list, so the failure comes from making the service and not from
    // looking up the number.
    control->RefuseNewServices(true);
    description.SetDeviceControl(control);
    QvResult status = kQvOK;
    EXPECT_EQ(description.AcquireService(0, &status), nullptr);
    EXPECT_EQ(status, kQvDevErrUnavailable);
    EXPECT_EQ(description.ServiceCount(), 0u);
    // Had the refused acquisition been counted, this release would find something to give back.
    EXPECT_EQ(description.ReleaseService(0), kQvDevErrNoDevice);
}

TEST_F(DeviceDescription, AControlThatLeftLivesUntilItsServicesAreReleased)
{
    auto first = std::make_shared<QvTestDeviceControl>(std::initializer_list<u32>{0});
    std::weak_ptr<QvTestDeviceControl> watched = first;
    description.SetDeviceControl(std::move(first));
    QvBaseService* held = description.AcquireService(0, nullptr);
    ASSERT_NE(held, nullptr);

    // The device leaves and comes back with a new control.
    description.SetDeviceControl(nullptr);
    EXPECT_FALSE(description.IsConnected());
    EXPECT_FALSE(watched.expired());
    // The old control still exists, but with the device gone it takes no new acquisitions.
    QvResult status = kQvOK;
    EXPECT_EQ(description.AcquireService(0, &status), nullptr);
    EXPECT_EQ(status, kQvDevErrNoDevice);
    auto second = std::make_shared<QvTestDeviceControl>(std::initializer_list<u32>{0});
    description.SetDeviceControl(second);

    // Until the last release, the first control serves every acquisition.
    EXPECT_EQ(description.AcquireService(0, nullptr), held);
    // One acquisition dates from before the unplug and one from after the replug, so it takes two
    // releases to let the first control go.
    EXPECT_EQ(description.ServiceCount(), 2u);
    EXPECT_EQ(description.ReleaseService(0), kQvOK);
    EXPECT_EQ(description.ReleaseService(0), kQvOK);
    EXPECT_TRUE(watched.expired());

    QvBaseService* fresh = description.AcquireService(0, nullptr);
    ASSERT_NE(fresh, nullptr);
    // The use count tells which control answered. Comparing pointers would not, since a new
    // service may be placed at the address of the freed one.
    EXPECT_EQ(second->UseCount(0), 1);
    EXPECT_EQ(description.ReleaseService(0), kQvOK);
}

TEST_F(DeviceDescription, UnplugsWhileTwoThreadsAcquireAndReleaseAService)
{
    constexpr int kRounds = 3000;
    // An upper limit, so that the loop below ends even if the threads never do.
    constexpr int kMostPlugs = 1'000'000;
    description.SetDeviceControl(std::make_shared<QvTestDeviceControl>(std::initializer_list<u32>{0}));
    std::atomic<int> wrongAnswers{0};
    std::atomic<int> served{0};
    // One thread's work. Being refused with kQvDevErrNoDevice is a correct answer between two
    // controls; any other refusal counts as wrong.
    const auto user = [&] {
        for (int round = 0; round < kRounds; ++round) {
            QvResult status = kQvOK;
            if (description.AcquireService(0, &status) == nullptr) {
                if (status != kQvDevErrNoDevice)
                    ++wrongAnswers;
                // A refused round still counts towards kRounds, so the thread ends however often
                // the device is away.
                continue;
            }
            // Counted before the release, so the unplugging thread can take the control away while
            // this service is still in use.
            ++served;
            if (status != kQvOK || description.ReleaseService(0) != kQvOK)
                ++wrongAnswers;
        }
    };
    {
        // Both thread objects are destroyed at the end of this block, before the counters they
        // write are checked.
        QvBoundedThread first(user);
        QvBoundedThread second(user);
        const auto usersEnded = [&] { return first.HasEnded() && second.HasEnded(); };
        for (int plug = 0; plug < kMostPlugs && !usersEnded(); ++plug) {
            // Each control serves at least once before the device leaves again.
            const int servedBefore = served.load();
            // Once both threads have ended, served no longer grows, so the wait has to accept that
            // as well or it would fail on the last pass.
            ASSERT_TRUE(QvWaitUntil([&] { return served.load() > servedBefore || usersEnded(); }));
            description.SetDeviceControl(nullptr);
            description.SetDeviceControl(std::make_shared<QvTestDeviceControl>(std::initializer_list<u32>{0}));
        }
    }
    EXPECT_EQ(wrongAnswers.load(), 0);
    // Without this the test would also pass if every round had been refused.
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(description.ServiceCount(), 0u);
    description.SetDeviceControl(nullptr);
    EXPECT_EQ(QvDeviceControlBase::LiveCount(), liveBefore);
}

}  // namespace
