// The device manager against the simulated bus, driver and MIDI world: the
// devices present when Init returns, the callbacks and the thread they run
// on, unplug and replug, a second control with a connected unique id,
// service acquisition through descriptions while a device leaves, the
// tagging of the driver's MIDI devices, Destroy while notifications arrive,
// a registry without backend, and the pairing of guitar interfaces with the
// driver of their own unit.
#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "QvDeviceDescription.h"
#include "QvDeviceManagerMac.h"
#include "QvDrvMsgServiceMac.h"
#include "QvLQControlMac.h"
#include "QvZRAudioControlMac.h"
#include "services/QvDirectMidiMac_SPSI.h"

#include "QvBoundedThread.h"
#include "QvClockScale.h"
#include "QvIORegistry.h"
#include "QvMidiPlatform.h"
#include "QvSimTestWorld.h"
#include "QvWaitUntil.h"
#include "SimMidiWorld.h"
#include "support/QvDeviceNoticeLog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// This id is none of the four in SomeProgramsWatchNeitherTheGuitarBoxNorGuitarInterfaces, so a
// manager started with it describes the guitar box and the guitar interfaces too.
constexpr u32 kAppId = 0x7D010006;

// The studio yields two descriptions, one for its driver and one for its guitar interface, and the
// box yields one, so a test that starts with both plugged counts three. The twin begins unplugged
// and carries the studio's driver unique id, which lets a test bring in a second control for an id
// that is already connected.
const char kScenario[] = R"(<quorvel-sim>
<driver-bundle id="com.quorvel.driver.zraudio" version="4.2.1"/>
<device id="studio">
  <usb product="0x414B" location="0x14100000" name="Quorvel Studio" served="driver"/>
  <driver unique-id="QV-STUDIO-0417"/>
  <guitar-interface><midi device-id="0x70001" version="1.02b"/></guitar-interface>
</device>
<device id="box">
  <usb product="0x534D" location="0x14300000" name="Quorvel Guitar Box" serial="GB0001"/>
  <secure-element esn="0x54321" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
<device id="twin" present="false">
  <usb product="0x414B" location="0x14500000" name="Quorvel Studio Twin" served="driver"/>
  <driver unique-id="QV-STUDIO-0417"/>
</device>
</quorvel-sim>
)";

// A file that can't be opened yields an empty string here, with no error of its own.
std::string ReadScenarioFile(const char* name)
{
    std::ifstream file(std::string(QV_SIM_SCENARIOS) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Goes through QvVersion so that the expectations hold the same packed number as the manager's
// versions, without spelling out the encoding.
u32 Parsed(const char* text)
{
    QvVersion version;
    version.SetVersionNum(text);
    return version.GetVersion();
}

// The fixture leaves the manager unstarted, so a test can first unplug devices, register callbacks
// of its own or use another manager on the same world.
class DeviceManager : public QvClockScaleTest {
protected:
    // Google Test creates fixtures without arguments. The default argument serves the tests on
    // this class, and derived fixtures pass their own scenario.
    explicit DeviceManager(const std::string& scenario = kScenario) : world(scenario) {}

    // The world is built in the constructor, where a fatal assertion can't be used. Checked here,
    // a scenario that did not start fails with its error before the test body runs.
    void SetUp() override { ASSERT_TRUE(world.Started()) << world.Error(); }

    // The callback goes in before Init because Init reports the devices already present, and tests
    // expect those notices in the log when Start returns.
    void Start(u32 appId = kAppId)
    {
        ASSERT_EQ(manager.RegisterDevChangeNotification(&QvDeviceNoticeLog::Callback, log.Context()), kQvOK);
        ASSERT_EQ(manager.Init(appId), kQvOK);
    }

    std::vector<QvDeviceDescription*> Descriptions() const
    {
        std::vector<QvDeviceDescription*> all;
        // The list has no gaps, so the first null marks its end and no separate count is needed.
        for (u32 i = 0; QvDeviceDescription* description = manager.GetDeviceDesc(i); ++i)
            all.push_back(description);
        return all;
    }

    // Compares whole names, so "Quorvel Studio" does not match "Quorvel Studio Lyrant Interface".
    // Null when no description has the name, which callers check before use.
    QvDeviceDescription* Named(const std::string& name) const
    {
        for (QvDeviceDescription* description : Descriptions()) {
            if (name == static_cast<const char*>(description->GetName()))
                return description;
        }
        return nullptr;
    }

    // The order of these members matters: they are destroyed in reverse, so the manager goes
    // first, while the log its callbacks write to and the simulated world still exist.
    QvSimTestWorld world;
    QvDeviceNoticeLog log;
    QvDeviceManagerMac manager;
};

TEST_F(DeviceManager, WhenInitReturnsThePluggedDevicesAreDescribedOnTheManagersThread)
{
    Start();
    // The studio's guitar interface takes the driver's name and unique id with " Lyrant Interface"
    // and " LQ" added. The box has no driver, so its unique id is made of its name, a colon and
    // its serial, and its driver version is 0xFFFFFFFF.
    struct Expected {
        const char* name;
        const char* uniqueId;
        u16 productId;
        u32 deviceId;
        u32 driverVersion;
    };
    // Drivers first, then guitar interfaces, then plain USB devices.
    const Expected expected[] = {
        {"Quorvel Studio", "QV-STUDIO-0417", 0x414B, 0x000C0001, Parsed("4.2.1")},
        {"Quorvel Studio Lyrant Interface", "QV-STUDIO-0417 LQ", 0x414B, 0x00070000, Parsed("4.2.1")},
        {"Quorvel Guitar Box", "Quorvel Guitar Box:GB0001", 0x534D, 0x00070000, 0xFFFFFFFF},
    };
    const std::vector<QvDeviceDescription*> descriptions = Descriptions();
    // A fatal check, since the loop below indexes expected by the number of descriptions found.
    ASSERT_EQ(descriptions.size(), std::size(expected));
    for (size_t i = 0; i < descriptions.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const QvDeviceDescription& description = *descriptions[i];
        EXPECT_STREQ(description.GetName(), expected[i].name);
        EXPECT_STREQ(description.GetUniqueID(), expected[i].uniqueId);
        EXPECT_EQ(description.GetVendorID(), 0x3F2A);
        EXPECT_EQ(description.GetProductID(), expected[i].productId);
        EXPECT_EQ(description.GetDeviceID(), expected[i].deviceId);
        EXPECT_EQ(description.GetDriverVersion().GetVersion(), expected[i].driverVersion);
        EXPECT_TRUE(description.IsConnected());
    }
    // Read without waiting: the three notices must already be there when Init returns, although
    // they were delivered on another thread.
    const std::vector<QvDeviceNotice> notices = log.Notices();
    ASSERT_EQ(notices.size(), 3u);
    for (const QvDeviceNotice& notice : notices) {
        EXPECT_TRUE(notice.connected);
        EXPECT_NE(notice.thread, std::this_thread::get_id());
        // One thread delivers all the notices, so a callback registered once is not run by two
        // threads at a time here.
        EXPECT_EQ(notice.thread, notices[0].thread);
    }
    EXPECT_EQ(manager.GetAppID(), kAppId);
    EXPECT_EQ(manager.GetDeviceDesc(3), nullptr);
    // The box is plugged in but has no driver, and the answer is the same 0xFFFFFFFF as in its
    // description.
    EXPECT_EQ(manager.GetUSBDriverVersion(0x3F2A, 0x534D).GetVersion(), 0xFFFFFFFFu);
}

TEST_F(DeviceManager, SomeProgramsWatchNeitherTheGuitarBoxNorGuitarInterfaces)
{
    for (const u32 appId : {0x7D010001u, 0x7D010004u, 0x7D010009u, 0x7D01000Au}) {
        SCOPED_TRACE(appId);
        // A new manager for each id, on the fixture's world. The fixture's own manager is never
        // started in this test.
        QvDeviceManagerMac other;
        ASSERT_EQ(other.Init(appId), kQvOK);
        ASSERT_NE(other.GetDeviceDesc(0), nullptr);
        EXPECT_STREQ(other.GetDeviceDesc(0)->GetName(), "Quorvel Studio");
        // With kAppId the list has three entries. For these ids the studio's driver is the only
        // one left, so index 1 is already past the end.
        EXPECT_EQ(other.GetDeviceDesc(1), nullptr);
    }
}

TEST_F(DeviceManager, ACallbackIsKeptOncePerContextAndCalledInRegistrationOrder)
{
    struct Registration {
        const char* tag;
        bool withCallback;
    };
    // Five registrations leave three callbacks. The second "a" repeats a callback and context
    // already held, and the null callback is answered with kQvOK but never called. The tag starts
    // each logged text, which makes the order visible.
    const Registration registrations[] = {{"a", true}, {"a", true}, {"b", true}, {"null", false}, {"c", true}};
    for (const Registration& registration : registrations) {
        EXPECT_EQ(manager.RegisterDevChangeNotification(registration.withCallback ? &QvDeviceNoticeLog::Callback
                                                                                  : nullptr,
                                                        log.Context(registration.tag)),
                  kQvOK);
    }
    ASSERT_EQ(manager.Init(kAppId), kQvOK);
    // Init has already reported the devices present, so those notices are dropped before the one
    // change under test.
    log.Clear();
    ASSERT_TRUE(world.World().Unplug("box"));
    // The box has a single description, so one unplug gives one notice for each of the three
    // callbacks kept.
    ASSERT_TRUE(log.WaitForCount(3));
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"a-Quorvel Guitar Box", "b-Quorvel Guitar Box", "c-Quorvel Guitar Box"}));

    // The callback function is the same for all the registrations, so it is the context that picks
    // out "b". The others stay, in their old order.
    EXPECT_EQ(manager.UnregisterDevChangeNotification(&QvDeviceNoticeLog::Callback, log.Context("b")), kQvOK);
    log.Clear();
    ASSERT_TRUE(world.World().Plug("box"));
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"a+Quorvel Guitar Box", "c+Quorvel Guitar Box"}));
}

TEST_F(DeviceManager, UnplugAndReplugGiveTheSameDescriptionDisconnectedThenConnected)
{
    Start();
    // Both pointers are taken before the unplug and used until the end of the test: a description
    // outlives its device's connection.
    QvDeviceDescription* studio = Named("Quorvel Studio");
    QvDeviceDescription* guitar = Named("Quorvel Studio Lyrant Interface");
    ASSERT_NE(studio, nullptr);
    ASSERT_NE(guitar, nullptr);
    log.Clear();

    ASSERT_TRUE(world.World().Unplug("studio"));
    // One unplug, two notices: the driver's description and the guitar interface's are reported
    // separately.
    ASSERT_TRUE(log.WaitForCount(2));
    EXPECT_FALSE(studio->IsConnected());
    EXPECT_FALSE(guitar->IsConnected());
    // Starts as kQvOK, so the check below also proves that AcquireService writes the status when
    // it returns null.
    QvResult status = kQvOK;
    EXPECT_EQ(studio->AcquireService(kQvServiceSecureElement, &status), nullptr);
    EXPECT_EQ(status, kQvDevErrNoDevice);

    // The unit comes back at another USB location than its first, 0x14100000, and must still be
    // matched to its old descriptions.
    ASSERT_TRUE(world.World().Replug("studio", 0x14700000));
    // The log was not cleared after the unplug, so the count goes on from two: entries 0 and 1 are
    // disconnects, 2 and 3 are connects. The order of the two descriptions within each pair is
    // left open.
    ASSERT_TRUE(log.WaitForCount(4));
    const std::vector<QvDeviceNotice> notices = log.Notices();
    for (size_t i = 0; i < notices.size(); ++i) {
        EXPECT_TRUE(notices[i].description == studio || notices[i].description == guitar);
        EXPECT_EQ(notices[i].connected, i >= 2);
    }
    EXPECT_TRUE(studio->IsConnected());
    EXPECT_TRUE(guitar->IsConnected());
    // Still three, so the replug reused entries instead of adding any.
    EXPECT_EQ(Descriptions().size(), 3u);
}

TEST_F(DeviceManager, ASecondControlWithAConnectedUniqueIdReplacesTheFirst)
{
    Start();
    QvDeviceDescription* studio = Named("Quorvel Studio");
    ASSERT_NE(studio, nullptr);
    // Holding the first control keeps its address in use, so the later comparison can't be fooled
    // by a new control allocated in the same place.
    const std::shared_ptr<QvDeviceControlBase> first = studio->GetDeviceControl();
    log.Clear();

    ASSERT_TRUE(world.World().Plug("twin"));
    ASSERT_TRUE(log.WaitForCount(2));
    // The twin's USB name is "Quorvel Studio Twin", yet both notices read "Quorvel Studio": the
    // existing description is disconnected from its old control and connected to the new one,
    // under its first name.
    EXPECT_EQ(log.Texts(), (std::vector<std::string>{"-Quorvel Studio", "+Quorvel Studio"}));
    EXPECT_EQ(log.Notices()[0].description, studio);
    EXPECT_EQ(log.Notices()[1].description, studio);
    EXPECT_TRUE(studio->IsConnected());
    EXPECT_NE(studio->GetDeviceControl(), first);
    EXPECT_EQ(Descriptions().size(), 3u);

    // The first unit's removal is no longer watched: only the twin's counts.
    // The guitar interface's own notice may come before or after the studio's.
    log.Clear();
    // Counts exact texts, so the guitar interface's own removal, whose name is longer, is left
    // out.
    const auto studioRemovals = [&] {
        const std::vector<std::string> texts = log.Texts();
        return std::count(texts.begin(), texts.end(), "-Quorvel Studio");
    };
    // The studio goes first, so a removal notice for it would add to the twin's and make the count
    // two.
    ASSERT_TRUE(world.World().Unplug("studio"));
    ASSERT_TRUE(world.World().Unplug("twin"));
    // Waits for both signs, because the description's state and the logged notice need not become
    // visible at the same moment.
    ASSERT_TRUE(QvWaitUntil([&] { return !studio->IsConnected() && studioRemovals() > 0; }));
    EXPECT_EQ(studioRemovals(), 1);
}

TEST_F(DeviceManager, AnUnplugWhileTwoThreadsAcquireAndReleaseTheSecureElement)
{
    Start();
    QvDeviceDescription* box = Named("Quorvel Guitar Box");
    ASSERT_NE(box, nullptr);
    // Taken with the box plugged in, as the base for checking that its control is really destroyed
    // after the unplug.
    const i64 liveWithBox = QvDeviceControlBase::LiveCount();
    std::atomic<int> served{0};
    std::atomic<int> wrongAnswers{0};
    std::atomic<bool> unplugged{false};
    // A round has two right outcomes: a service with kQvOK that can then be released, or null with
    // kQvDevErrNoDevice. Anything else counts as wrong, including a release that fails because the
    // device left between the two calls.
    const auto user = [&] {
        // Until the unplug has been reported, and some rounds after it.
        for (int after = 0; after < 50;) {
            QvResult status = kQvOK;
            if (box->AcquireService(kQvServiceSecureElement, &status) != nullptr) {
                ++served;
                if (status != kQvOK || QvFailed(box->ReleaseService(kQvServiceSecureElement)))
                    ++wrongAnswers;
            } else if (status != kQvDevErrNoDevice) {
                ++wrongAnswers;
            }
            // Rounds before the flag don't count, so each thread makes its fifty rounds against a
            // device already reported gone.
            if (unplugged.load())
                ++after;
        }
    };
    {
        QvBoundedThread first(user);
        QvBoundedThread second(user);
        // Twenty services handed out show that the threads are at work before the box is pulled,
        // so the unplug falls among their acquires and releases.
        ASSERT_TRUE(QvWaitUntil([&] { return served.load() >= 20; }));
        ASSERT_TRUE(world.World().Unplug("box"));
        ASSERT_TRUE(QvWaitUntil([&] { return !box->IsConnected(); }));
        // Set after the description reads as disconnected, not just after Unplug returns, because
        // the manager learns of the removal on its own thread.
        unplugged.store(true);
    }
    EXPECT_EQ(wrongAnswers.load(), 0);
    // No service may be left behind by an acquire that raced the unplug, and no reference may keep
    // the box's control alive, hence one live control fewer.
    EXPECT_EQ(box->ServiceCount(), 0u);
    EXPECT_EQ(QvDeviceControlBase::LiveCount(), liveWithBox - 1);
}

TEST_F(DeviceManager, DestroyWhileNotificationsArriveReportsNothingAfterwards)
{
    constexpr int kRoundsAfterDestroy = 20;
    constexpr u32 kNoticeBoundMs = 2000;
    Start();
    std::atomic<bool> destroyed{false};
    std::atomic<int> late{0};
    // A plain function pointer can't capture locals, so the two atomics travel through the context
    // pointer. The struct must outlive the registration and the plugging thread.
    struct Watch {
        std::atomic<bool>* destroyed;
        std::atomic<int>* late;
        static void Callback(QvDeviceDescription*, bool, void* context)
        {
            auto* watch = static_cast<Watch*>(context);
            if (watch->destroyed->load())
                ++*watch->late;
        }
    } watch{&destroyed, &late};
    ASSERT_EQ(manager.RegisterDevChangeNotification(&Watch::Callback, &watch), kQvOK);
    // Unplugs and plugs the two units in turn, each time until the manager
    // has told of it, or for a while once it can no longer.
    QvBoundedThread plugging([&] {
        // Even rounds take the box and odd ones the studio, each unplugged and then plugged again.
        // Once Destroy has returned, twenty more rounds follow, so that changes keep arriving when
        // nobody should hear of them.
        for (int round = 0, after = 0; after < kRoundsAfterDestroy; ++round) {
            const char* device = round % 2 == 0 ? "box" : "studio";
            for (const bool plug : {false, true}) {
                // Read before the change, so a notice that arrives before the wait begins still
                // counts.
                const size_t before = log.Count();
                static_cast<void>(plug ? world.World().Plug(device) : world.World().Unplug(device));
                // Ends on the first new notice, on the flag, or after the bound. Without the flag,
                // each change after Destroy would wait out the full bound, since the log no longer
                // grows.
                static_cast<void>(QvWaitUntil([&] { return log.Count() > before || destroyed.load(); },
                                              kNoticeBoundMs));
            }
            if (destroyed.load())
                ++after;
        }
    });
    // Init gives three notices, a box round two and a studio round four. Twelve is therefore
    // reached in the fourth round (3 + 2 + 4 + 2 = 11 before it), with the plugging thread still
    // running.
    ASSERT_TRUE(log.WaitForCount(12));
    static_cast<void>(manager.Destroy());
    // Raised after Destroy has returned, so a callback that runs during Destroy is not counted as
    // late.
    destroyed.store(true);
    EXPECT_EQ(manager.GetDeviceDesc(0), nullptr);
    // Destroy forgets the callbacks; one registered again hears of nothing either.
    EXPECT_EQ(manager.RegisterDevChangeNotification(&Watch::Callback, &watch), kQvOK);
    // The thread uses the world, the log and the flag, and its changes are what could cause a late
    // call, so the count is read after it has ended.
    plugging.Join();
    EXPECT_EQ(late.load(), 0);
}

TEST_F(DeviceManager, TheListIsReadWhileDevicesArrive)
{
    // With both units unplugged and the twin absent from the start, the list begins empty and the
    // reader sees it grow from nothing.
    ASSERT_TRUE(world.World().Unplug("box"));
    ASSERT_TRUE(world.World().Unplug("studio"));
    Start();
    EXPECT_EQ(manager.GetDeviceDesc(0), nullptr);
    std::atomic<bool> done{false};
    QvBoundedThread reader([&] {
        while (!done.load()) {
            // Each pointer is used after GetDeviceDesc has returned, so a description must stay
            // valid while others are being added.
            for (u32 i = 0; QvDeviceDescription* description = manager.GetDeviceDesc(i); ++i)
                static_cast<void>(description->GetName().LengthBytes());
            static_cast<void>(manager.GetUSBDriverVersion(0x3F2A, 0x414B));
        }
    });
    ASSERT_TRUE(world.World().Plug("studio"));
    ASSERT_TRUE(world.World().Plug("box"));
    // Two notices from the studio and one from the box.
    ASSERT_TRUE(log.WaitForCount(3));
    done.store(true);
    reader.Join();
    EXPECT_EQ(Descriptions().size(), 3u);
    EXPECT_EQ(manager.GetUSBDriverVersion(0x3F2A, 0x414B).GetVersion(), Parsed("4.2.1"));
}

TEST(DeviceManagerAlone, WithoutABackendInitFails)
{
    // A plain TEST has no fixture to set the clock scale, so it is set here for the length of the
    // test.
    QvScopedTimeScale timeScale;
    QvIORegistry alone;
    QvDeviceManagerMac manager(alone, QvMidiPlatform::Get());
    EXPECT_EQ(manager.Init(QvDeviceMgrBase::kUntaggedAppId), kQvDevErrIOFailed);
    EXPECT_EQ(manager.GetDeviceDesc(0), nullptr);
}

TEST(DeviceManagerInstance, OneManagerUntilFullExitDestroy)
{
    QvScopedTimeScale timeScale;
    QvDeviceMgrBase* manager = QvDeviceMgrBase::GetInstance();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(QvDeviceMgrBase::GetInstance(), manager);
    QvDeviceMgrBase::FullExitDestroy();
    // The new pointer is not compared with the old one: the allocator may hand out the same
    // address again.
    QvDeviceMgrBase* again = QvDeviceMgrBase::GetInstance();
    ASSERT_NE(again, nullptr);
    QvDeviceMgrBase::FullExitDestroy();
    // Asked for after the last FullExitDestroy, so the version needs no live instance.
    EXPECT_EQ(QvDeviceMgrBase::GetDeviceMgrVersion().GetVersion(), 0x04270000u);
}

// ---- traces

struct TraceLog {
    // Guards lines, because traces may come from the manager's thread as well as the test's.
    std::mutex mutex;
    std::vector<std::string> lines;
    static void Callback(const char* text, u32 level, void* userParam)
    {
        auto* log = static_cast<TraceLog*>(userParam);
        std::lock_guard guard(log->mutex);
        // The level goes in front of the text, so one string search checks both: "2 " starts a
        // level 2 line. The text's own newline is kept.
        log->lines.push_back(std::to_string(level) + " " + text);
    }
};

TEST_F(DeviceManager, TracesGoOnlyToACallback)
{
    TraceLog traces;
    // No callback is set yet, so this line is dropped, not stored for later; the last check looks
    // for it.
    QvDeviceMgrBase::DbgTrace(1, "dropped %d\n", 1);
    QvDeviceMgrBase::SetDbgTraceCallback(&TraceLog::Callback, &traces);
    Start();
    // The 2000 characters are cut to 1023, and the caller still gets the shortened line.
    QvDeviceMgrBase::DbgTrace(2, "%s", std::string(2000, 'x').c_str());
    // The manager belongs to the fixture and outlives traces, so the callback is taken away before
    // its context goes out of scope.
    QvDeviceMgrBase::SetDbgTraceCallback(nullptr, nullptr);
    std::lock_guard guard(traces.mutex);
    const auto has = [&](const std::string& line) {
        return std::find(traces.lines.begin(), traces.lines.end(), line) != traces.lines.end();
    };
    EXPECT_TRUE(has("0 Getting driver versions...\n"));
    EXPECT_TRUE(has("1 Fired CONNECTED dev change notification for: Quorvel Guitar Box\n"));
    EXPECT_TRUE(has("2 " + std::string(1023, 'x')));
    EXPECT_FALSE(has("1 dropped 1\n"));
}

TEST(DeviceManagerAlone, WithoutABackendInitTracesItsCauseOnce)
{
    QvScopedTimeScale timeScale;
    QvIORegistry alone;
    QvDeviceManagerMac manager(alone, QvMidiPlatform::Get());
    TraceLog traces;
    QvDeviceMgrBase::SetDbgTraceCallback(&TraceLog::Callback, &traces);
    EXPECT_EQ(manager.Init(QvDeviceMgrBase::kUntaggedAppId), kQvDevErrIOFailed);
    QvDeviceMgrBase::SetDbgTraceCallback(nullptr, nullptr);
    std::lock_guard guard(traces.mutex);
    std::vector<std::string> warnings;
    for (const std::string& line : traces.lines) {
        // Keeps the level 2 lines. The failing Init must give exactly one, holding both the
        // registry's own explanation and the words "no device backend".
        if (line.starts_with("2 "))
            warnings.push_back(line);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(alone.BackendProblem()), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find("no device backend"), std::string::npos) << warnings[0];
}

// ---- tagging of the driver's platform MIDI devices

const char kTaggingScenario[] = R"(<quorvel-sim>
<device id="online">
  <midi device-id="0x70001" version="1.00"><platform-port device="Quorvel Studio MIDI" source="Studio Out"
    destination="Studio In" driver="com.quorvel.midi.driver.KELzr" stays="false"/></midi>
</device>
<device id="offline">
  <midi device-id="0x70002" version="1.00"><platform-port device="Quorvel Studio Offline" source="Offline Out"
    destination="Offline In" driver="com.quorvel.midi.driver.KELzr" offline="true"/></midi>
</device>
<device id="own-id">
  <midi device-id="0x70003" version="1.00"><platform-port device="Quorvel Own" source="Own Out"
    destination="Own In" driver="com.quorvel.midi.driver.KELzr" unique-id="QV-OWN"/></midi>
</device>
<device id="other">
  <midi device-id="0x30005" version="1.00"><platform-port device="Other MIDI" source="Other Out"
    destination="Other In" driver="com.example.midi"/></midi>
</device>
<device id="late" present="false">
  <midi device-id="0x70004" version="1.00"><platform-port device="Quorvel Late" source="Late Out"
    destination="Late In" driver="com.quorvel.midi.driver.KELzr" stays="false"/></midi>
</device>
<device id="box" present="false">
  <usb product="0x534D" location="0x14300000" name="Quorvel Guitar Box" serial="GB0001"/>
  <secure-element esn="1" version="2.05" iop-version="0.31" iop-checksum="0x1234"/>
</device>
</quorvel-sim>
)";

// The in-use value of the platform MIDI device of that name, when it has one.
std::optional<i32> InUse(const std::string& name)
{
    // No value means either that there is no such device or that the property was never set. That
    // differs from 0, which marks a tag that was set and then taken back, and the tests below rely
    // on the difference.
    QvMidiPlatform& midi = QvMidiPlatform::Get();
    for (std::uint32_t i = 0; i < midi.GetNumberOfDevices(); ++i) {
        const QvMidiRef device = midi.GetDevice(i);
        std::string held;
        if (midi.GetStringProperty(device, kQvMidiPropertyName, held) != kQvMidiOK || held != name)
            continue;
        std::int32_t value = 0;
        if (midi.GetIntegerProperty(device, kQvMidiPropertyInUse, value) != kQvMidiOK)
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

// Tells a device that is absent from one that is present but untagged, which InUse reports alike.
// Tests wait on it after a MIDI device comes or goes.
bool Listed(const std::string& name)
{
    QvMidiPlatform& midi = QvMidiPlatform::Get();
    for (std::uint32_t i = 0; i < midi.GetNumberOfDevices(); ++i) {
        std::string held;
        if (midi.GetStringProperty(midi.GetDevice(i), kQvMidiPropertyName, held) == kQvMidiOK && held == name)
            return true;
    }
    return false;
}

u32 Restarts()
{
    // A cast to a reference throws std::bad_cast if the platform is not the simulated one, so a
    // wrong setup can't pass as a count.
    return dynamic_cast<SimMidiWorld&>(QvMidiPlatform::Get()).RestartCount();
}

class DeviceManagerTagging : public DeviceManager {
protected:
    DeviceManagerTagging() : DeviceManager(kTaggingScenario) {}
};

TEST_F(DeviceManagerTagging, TheDriversMidiDevicesAreTaggedAtStartOnArrivalAndUntaggedAtDestroy)
{
    // Restarts are checked as differences from this value, so the expectations don't depend on how
    // many came before.
    const u32 restartsBefore = Restarts();
    Start();
    struct Expected {
        const char* name;
        std::optional<i32> inUse;
    };
    const Expected atStart[] = {
        {"Quorvel Studio MIDI", 1},
        {"Quorvel Studio Offline", 1},
        {"Quorvel Own", std::nullopt},  // has its own unique id
        {"Other MIDI", std::nullopt},   // another driver's
    };
    for (const Expected& expected : atStart) {
        SCOPED_TRACE(expected.name);
        // The offline device is tagged as well, although it is not what calls for the restart.
        EXPECT_EQ(InUse(expected.name), expected.inUse);
    }
    EXPECT_EQ(Restarts(), restartsBefore + 1);  // an online device was tagged

    // A MIDI device that comes later is tagged when a watched USB device arrives.
    ASSERT_TRUE(world.World().Plug("late"));
    // The wait comes first so that the missing value on the next line means untagged and not yet
    // absent. A MIDI arrival alone does not tag.
    ASSERT_TRUE(QvWaitUntil([] { return Listed("Quorvel Late"); }));
    EXPECT_EQ(InUse("Quorvel Late"), std::nullopt);
    ASSERT_TRUE(world.World().Plug("box"));
    // No USB device is present at the start of this scenario, so the box's arrival is the first
    // notice. The late device's tag must be in place by the time it is logged.
    ASSERT_TRUE(log.WaitForCount(1));
    EXPECT_EQ(InUse("Quorvel Late"), 1);
    EXPECT_EQ(Restarts(), restartsBefore + 2);

    static_cast<void>(manager.Destroy());
    for (const char* name : {"Quorvel Studio MIDI", "Quorvel Studio Offline", "Quorvel Late"}) {
        SCOPED_TRACE(name);
        // Destroy writes 0 and leaves the property in place, for the device tagged on arrival as
        // well as those tagged at the start.
        EXPECT_EQ(InUse(name), 0);
    }
    EXPECT_EQ(InUse("Quorvel Own"), std::nullopt);
    EXPECT_EQ(Restarts(), restartsBefore + 3);  // taken back after a restart
}

TEST_F(DeviceManagerTagging, AManagerThatDoesNotStartLeavesNothingTagged)
{
    QvIORegistry alone;
    QvDeviceManagerMac failing(alone, QvMidiPlatform::Get());
    EXPECT_EQ(failing.Init(kAppId), kQvDevErrIOFailed);
    for (const char* name : {"Quorvel Studio MIDI", "Quorvel Studio Offline"}) {
        SCOPED_TRACE(name);
        // The value is 0 and not missing: the failing Init had tagged these devices and took the
        // tags back before it returned.
        EXPECT_EQ(InUse(name), 0);
    }
}

TEST_F(DeviceManagerTagging, OnlyOfflineDevicesNeedNoRestart)
{
    ASSERT_TRUE(world.World().Unplug("online"));
    // The simulated port leaves the platform's list with its device, and the start must not find
    // it there, or a restart would follow.
    ASSERT_TRUE(QvWaitUntil([] { return !Listed("Quorvel Studio MIDI"); }));
    const u32 restartsBefore = Restarts();
    Start();
    EXPECT_EQ(InUse("Quorvel Studio Offline"), 1);
    static_cast<void>(manager.Destroy());
    EXPECT_EQ(InUse("Quorvel Studio Offline"), 0);
    // Neither the tagging at the start nor the untagging at Destroy restarted anything.
    EXPECT_EQ(Restarts(), restartsBefore);
}

TEST_F(DeviceManagerTagging, TheUntaggedProgramTagsNothingAndNeverRestarts)
{
    const u32 restartsBefore = Restarts();
    Start(QvDeviceMgrBase::kUntaggedAppId);
    ASSERT_TRUE(world.World().Plug("late"));
    ASSERT_TRUE(QvWaitUntil([] { return Listed("Quorvel Late"); }));
    ASSERT_TRUE(world.World().Plug("box"));
    // The box is still reported to this program; only the tagging is left out.
    ASSERT_TRUE(log.WaitForCount(1));
    static_cast<void>(manager.Destroy());
    for (const char* name : {"Quorvel Studio MIDI", "Quorvel Studio Offline", "Quorvel Late"}) {
        SCOPED_TRACE(name);
        // No value at all, where a tagging manager would have left 0 after Destroy.
        EXPECT_EQ(InUse(name), std::nullopt);
    }
    EXPECT_EQ(Restarts(), restartsBefore);
}

// ---- the guitar interfaces and their drivers

class DeviceManagerTwoUnits : public DeviceManager {
protected:
    DeviceManagerTwoUnits() : DeviceManager(ReadScenarioFile("two-identical.xml")) {}

    // The guitar interface of each unit uses the driver messages of its own unit.
    void ExpectEachGuitarOnItsOwnUnit()
    {
        // Splits the list by device id. A plain guitar box has 0x00070000 too, so this works for
        // scenarios that hold nothing but driver units and their guitar interfaces.
        std::vector<QvDeviceDescription*> drivers;
        std::vector<QvDeviceDescription*> guitars;
        for (QvDeviceDescription* description : Descriptions())
            (description->GetDeviceID() == 0x00070000 ? guitars : drivers).push_back(description);
        ASSERT_EQ(drivers.size(), 2u);
        ASSERT_EQ(guitars.size(), 2u);
        // Pairs by position: the n-th guitar interface must belong to the n-th driver. The unique
        // ids are compared first, so a different order shows up as that and not as a wrong pipe.
        for (size_t unit = 0; unit < 2; ++unit) {
            SCOPED_TRACE(static_cast<const char*>(drivers[unit]->GetUniqueID()));
            EXPECT_EQ(std::string(guitars[unit]->GetUniqueID()), std::string(drivers[unit]->GetUniqueID()) + " LQ");
            auto guitar = std::dynamic_pointer_cast<QvLQControlMac>(guitars[unit]->GetDeviceControl());
            ASSERT_NE(guitar, nullptr);
            QvBaseService* pipe = drivers[unit]->AcquireService(kQvServiceDriverMessages, nullptr);
            ASSERT_NE(pipe, nullptr);
            // The driver's control hands out the same service object to the guitar interface and
            // to this test, so equal addresses prove the pairing. The cast brings both sides to
            // the base type.
            EXPECT_EQ(static_cast<QvBaseService*>(guitar->DrvMsg()), pipe);
            // Gives back the acquire above, so a second call of this helper finds the use counts
            // unchanged.
            EXPECT_EQ(drivers[unit]->ReleaseService(kQvServiceDriverMessages), kQvOK);
        }
    }
};

TEST_F(DeviceManagerTwoUnits, EachGuitarInterfaceUsesTheDriverOfItsOwnUnit)
{
    Start();
    ExpectEachGuitarOnItsOwnUnit();
}

TEST_F(DeviceManagerTwoUnits, AReplugPairsTheGuitarWithItsUnitInEitherOrder)
{
    Start();
    log.Clear();
    ASSERT_TRUE(world.World().Unplug("unit-2"));
    ASSERT_TRUE(world.World().Unplug("unit-1"));
    // Two units with two descriptions each make four removals; the arrivals then bring the total
    // to eight, as the log is not cleared in between.
    ASSERT_TRUE(log.WaitForCount(4));
    ASSERT_TRUE(world.World().Plug("unit-2"));
    ASSERT_TRUE(world.World().Plug("unit-1"));
    ASSERT_TRUE(log.WaitForCount(8));
    ExpectEachGuitarOnItsOwnUnit();
}

// A serial-interface unit that no driver serves: its guitar interface has no
// driver control to take a pipe from.
const char kOrphanScenario[] = R"(<quorvel-sim>
<device id="orphan">
  <usb product="0x414C" location="0x14600000" name="Quorvel Studio 2" served="direct"/>
  <guitar-interface unique-id="QV-ORPHAN"><midi device-id="0x70001" version="1.02b"/></guitar-interface>
</device>
</quorvel-sim>
)";

class DeviceManagerOrphan : public DeviceManager {
protected:
    DeviceManagerOrphan() : DeviceManager(kOrphanScenario) {}
};

TEST_F(DeviceManagerOrphan, AGuitarWithoutItsDriverGetsNoPipeAndItsSendsFail)
{
    Start();
    QvDeviceDescription* guitar = Named("Quorvel Studio 2 Lyrant Interface");
    ASSERT_NE(guitar, nullptr);
    // No driver serves the unit, so it has no driver description and the guitar interface stands
    // alone in the list.
    EXPECT_EQ(manager.GetDeviceDesc(1), nullptr);
    auto control = std::dynamic_pointer_cast<QvLQControlMac>(guitar->GetDeviceControl());
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(control->DrvMsg(), nullptr);
    auto* midi = dynamic_cast<QvDirectMidiMac_SPSI*>(guitar->AcquireService(kQvServiceDirectMidi, nullptr));
    ASSERT_NE(midi, nullptr);
    const u8 inquiry[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    // The MIDI service can be acquired without a pipe; it is the send that reports the failure.
    EXPECT_EQ(midi->SendMIDIBytes(inquiry, sizeof inquiry), kQvErrFailure);
    EXPECT_EQ(guitar->ReleaseService(kQvServiceDirectMidi), kQvOK);
}

class DeviceManagerDriverAndGuitar : public DeviceManager {
protected:
    DeviceManagerDriverAndGuitar() : DeviceManager(ReadScenarioFile("driver-and-guitar.xml")) {}
};

TEST_F(DeviceManagerDriverAndGuitar, AGuitarWithItsOwnPipesTakesNoDriverMessages)
{
    // Taken before Start, so the later difference counts just the controls this manager makes.
    const i64 liveBefore = QvDeviceControlBase::LiveCount();
    Start();
    QvDeviceDescription* floor = Named("Quorvel Floor");
    QvDeviceDescription* floorGuitar = Named("Quorvel Floor Lyrant Interface");
    ASSERT_NE(floor, nullptr);
    ASSERT_NE(floorGuitar, nullptr);
    {
        const std::shared_ptr<QvDeviceControlBase> driver = floor->GetDeviceControl();
        ASSERT_NE(driver, nullptr);
        // A use count of 0 shows that the guitar interface never acquired the driver's message
        // service, beyond its own pointer being null.
        EXPECT_EQ(driver->UseCount(kQvServiceDriverMessages), 0);
        auto guitar = std::dynamic_pointer_cast<QvLQControlMac>(floorGuitar->GetDeviceControl());
        ASSERT_NE(guitar, nullptr);
        EXPECT_EQ(guitar->DrvMsg(), nullptr);
    }
    // Read after the block above has let go of its two shared pointers. Held any longer, they
    // would keep the floor unit's controls alive through the unplug and spoil the last count.
    const i64 liveWithAll = QvDeviceControlBase::LiveCount();
    EXPECT_EQ(liveWithAll, liveBefore + 5);

    // Nothing holds the floor unit's controls once it has gone.
    log.Clear();
    ASSERT_TRUE(world.World().Unplug("floor"));
    ASSERT_TRUE(log.WaitForCount(2));
    // The floor's driver control and its guitar control are both gone, two of the five.
    EXPECT_EQ(QvDeviceControlBase::LiveCount(), liveWithAll - 2);
}

}  // namespace
