/*
 * Checks what keeps a MIDI system alive: the unit's users, counted by Init and Terminate, the
 * holders of a system, counted by Acquire and Release, and the ports taken from it. The tests
 * follow a system by its platform client number, read while the system exists and probed later,
 * when the object itself may be gone. A reference that a test doesn't hand back is left to the
 * unit's last Terminate.
 */
#include "PzMIDI.h"
#include "QvMIDISysCoreMIDI.h"

#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvSimTestWorld.h"
#include "QvTrace.h"
#include "support/QvMIDITestWorld.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

// Whether the platform still knows a client: the mark of a system not yet deleted.
bool ClientAlive(QvMidiRef client)
{
    // Creating a port is the probe, as the platform has to refuse it for a client that is gone.
    // The port is disposed of at once, so asking leaves nothing behind on a living client.
    QvMidiPlatform& platform = QvMidiPlatform::Get();
    QvMidiRef probe = 0;
    if (platform.OutputPortCreate(client, "probe", probe) != kQvMidiOK)
        return false;
    EXPECT_EQ(platform.PortDispose(probe), kQvMidiOK);
    return true;
}

// The cast is unchecked, so pass only a system from the platform slot, and only while it exists.
QvMidiRef ClientOf(IQvMIDISys* system)
{
    return static_cast<QvMIDISys_CoreMIDI*>(system)->Client();
}

// The unit over a simulated world (the platform MIDI layer follows it); each
// test leaves the unit without users and systems.
class MIDIUnitTest : public QvClockScaleTest {
protected:
    void SetUp() override { ASSERT_TRUE(sim.Started()) << sim.Error(); }
    void TearDown() override
    {
        // Takes back the Inits a test has left, also when a failed ASSERT ended it early.
        while (PzMIDI::GetUserCount() > 0)
            static_cast<void>(PzMIDI::Terminate());
        // A test may have ended with no users, and then the loop did nothing. This pair takes the
        // unit from one user to none, so a last Terminate has run after everything the test did.
        static_cast<void>(PzMIDI::Init());
        static_cast<void>(PzMIDI::Terminate());
    }

    // Destroyed with the fixture, after TearDown, so the last Terminate still finds the simulated
    // platform in place.
    QvSimTestWorld sim{kMIDITwoCablesScenario};
};

// The third Terminate comes at zero users, returns kQvOK and changes nothing, so the Init after it
// gives 1; a count that had gone to -1 would give 0 there.
TEST_F(MIDIUnitTest, CountsItsUsersAndNeverGoesBelowNone)
{
    enum Step { kInit, kTerminate };
    const struct {
        Step step;
        i32 users;
    } steps[] = {{kInit, 1}, {kInit, 2}, {kTerminate, 1}, {kTerminate, 0}, {kTerminate, 0}, {kInit, 1}};
    for (const auto& s : steps) {
        EXPECT_EQ(s.step == kInit ? PzMIDI::Init() : PzMIDI::Terminate(), kQvOK);
        EXPECT_EQ(PzMIDI::GetUserCount(), s.users);
    }
    char text[QvVersion::kTextSize];
    PzMIDI::GetVersion().GetVersion(text, 0);
    EXPECT_STREQ(text, "3.90");
}

TEST_F(MIDIUnitTest, SharesOneSystemAndDeletesItWithTheLastRelease)
{
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    IQvMIDISys* first = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    IQvMIDISys* second = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    // Read now, because first must not be touched once the second release has deleted the system.
    const QvMidiRef client = ClientOf(first);
    ASSERT_NE(client, 0u);

    PzMIDI::ReleaseMIDISystem(first);
    EXPECT_TRUE(ClientAlive(client)) << "one user left";
    QvArray<QvStringEx> names(4, 4);
    first->GetMIDIOutPortNames(names);
    EXPECT_EQ(names.GetCount(), 2u) << "still usable";
    PzMIDI::ReleaseMIDISystem(second);
    EXPECT_FALSE(ClientAlive(client)) << "deleted by the second release";

    IQvMIDISys* again = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(ClientAlive(ClientOf(again))) << "a new system";
    PzMIDI::ReleaseMIDISystem(again);
    PzMIDI::ReleaseMIDISystem(nullptr);
}

TEST_F(MIDIUnitTest, TheDriverSystemHasASlotOfItsOwn)
{
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    IQvMIDISys* platform = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    IQvMIDISys* driver = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_USBDriver);
    ASSERT_NE(driver, nullptr);
    EXPECT_NE(driver, platform);
    // This Acquire counts as a holder too, which is why driver is released twice below.
    EXPECT_EQ(PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_USBDriver), driver);
    PzMIDI::ReleaseMIDISystem(driver);
    PzMIDI::ReleaseMIDISystem(driver);
    PzMIDI::ReleaseMIDISystem(nullptr);
    EXPECT_TRUE(ClientAlive(ClientOf(platform))) << "the platform slot is left alone";
    PzMIDI::ReleaseMIDISystem(platform);
}

// At namespace scope because the exit function below is a lambda without captures.
std::atomic<int> gFailedAssertions{0};

TEST_F(MIDIUnitTest, AnUnknownTypeFailsAnAssertionAndGivesThePlatformSystem)
{
    _QvSetExitFunc([] { ++gFailedAssertions; });
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    IQvMIDISys* platform = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(gFailedAssertions.load(), 0);
    // 5 is neither of the types used in these tests. The call still takes a reference on the
    // platform system, so it needs a release of its own.
    IQvMIDISys* unknown = PzMIDI::AcquireMIDISystem(static_cast<PzMIDI::eMIDISysType>(5));
    EXPECT_EQ(gFailedAssertions.load(), 1);
    EXPECT_EQ(unknown, platform);
    PzMIDI::ReleaseMIDISystem(unknown);
    PzMIDI::ReleaseMIDISystem(platform);
    // Taken out before the test ends, so that an assertion failing in a later test isn't merely
    // counted here.
    _QvSetExitFunc(nullptr);
}

TEST_F(MIDIUnitTest, TheLastTerminateDeletesTheSystemsNoPortHolds)
{
    QvCaptureSink traces;
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    // Never released, so the last Terminate has to delete a system that still has a holder. It
    // does so without a trace at level 2, unlike the next test, where ports are left.
    const QvMidiRef client = ClientOf(PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI));
    ASSERT_EQ(PzMIDI::Terminate(), kQvOK);
    EXPECT_TRUE(ClientAlive(client)) << "a user is left";
    ASSERT_EQ(PzMIDI::Terminate(), kQvOK);
    EXPECT_FALSE(ClientAlive(client));
    EXPECT_EQ(traces.LinesAtLevel(2), std::vector<std::string>{});
}

// A port keeps its system: given back by its user, even at the unit's last
// Terminate, the system lives until its last port is released.
TEST_F(MIDIUnitTest, APortKeepsItsSystemUntilItIsReleased)
{
    QvCaptureSink traces;
    ASSERT_EQ(PzMIDI::Init(), kQvOK);
    IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    ASSERT_NE(system, nullptr);
    const QvMidiRef client = ClientOf(system);
    IQvMIDIOutPort* out = system->AcquireMIDIOutPort("Test Amp");
    IQvMIDIInPort* in = system->AcquireMIDIInPort("Test Amp");
    ASSERT_NE(out, nullptr);
    ASSERT_NE(in, nullptr);
    PzMIDI::ReleaseMIDISystem(system);
    EXPECT_TRUE(ClientAlive(client)) << "the ports hold it";
    ASSERT_EQ(out->Open(), kQvOK);
    // Counted after Open, so that the difference is only what SendEvent adds: one line for one
    // note-on.
    const size_t logged = sim.World().HostLog().size();
    EXPECT_EQ(out->SendEvent({0x90, 0x3C, 0x40, 0}), kQvOK);
    EXPECT_EQ(sim.World().HostLog().size(), logged + 1);

    IQvMIDISys* again = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    EXPECT_EQ(again, system) << "the living system is shared, not made twice";
    PzMIDI::ReleaseMIDISystem(again);
    EXPECT_TRUE(ClientAlive(client));

    ASSERT_EQ(PzMIDI::Terminate(), kQvOK);
    EXPECT_TRUE(ClientAlive(client)) << "the unit has gone, the ports have not";
    EXPECT_EQ(traces.LinesAtLevel(2).size(), 1u);
    // The calls through system are still valid after its release and after Terminate, because the
    // ports keep the object alive up to the second of these releases.
    system->ReleaseMIDIOutPort(out);
    EXPECT_TRUE(ClientAlive(client)) << "the in port still holds it";
    system->ReleaseMIDIInPort(in);
    EXPECT_FALSE(ClientAlive(client)) << "deleted with its last port";
    // The release takes the caller's pointer by reference and clears it.
    EXPECT_EQ(in, nullptr);
}

// Users on several threads acquire, give back and terminate while their
// ports still hold the system.
TEST_F(MIDIUnitTest, SlotsAndCountsHoldUpUnderThreads)
{
    QvSetConsoleTrace(false);  // each last Terminate with a port left says so
    std::vector<std::unique_ptr<QvBoundedThread>> users;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        // With four threads of 100 rounds each, one thread's last Terminate can fall between
        // another's Init and its Acquire or port release.
        users.push_back(std::make_unique<QvBoundedThread>([&failures] {
            for (int i = 0; i < 100; ++i) {
                static_cast<void>(PzMIDI::Init());
                IQvMIDISys* system = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
                IQvMIDIOutPort* port = system != nullptr ? system->AcquireMIDIOutPort("Test Amp") : nullptr;
                // Both references are given back here as well; a skipped Terminate would leave the
                // final user count above zero.
                if (port == nullptr) {
                    ++failures;
                    PzMIDI::ReleaseMIDISystem(system);
                    static_cast<void>(PzMIDI::Terminate());
                    continue;
                }
                // From here on only the port is sure to hold the system, since other threads may
                // drop theirs at any moment. The system pointer stays usable until the port is
                // released below.
                PzMIDI::ReleaseMIDISystem(system);
                static_cast<void>(PzMIDI::Terminate());
                if (port->Open() != kQvOK)
                    ++failures;
                system->ReleaseMIDIOutPort(port);
            }
        }));
    }
    // The threads hold failures by reference and change the user count, so they have to go before
    // either is read.
    users.clear();
    QvSetConsoleTrace(true);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(PzMIDI::GetUserCount(), 0);
}

}  // namespace
