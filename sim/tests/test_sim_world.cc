#include "SimWorld.h"

#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvScopedVariables.h"
#include "QvSimTestWorld.h"
#include "QvTempFolder.h"
#include "QvWaitUntil.h"
#include "support/SimServerPassed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using Bytes = std::vector<u8>;

const Bytes kInquiry = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

const char kScenario[] = R"(<quorvel-sim>
<device id="box">
  <usb product="0x534D" location="0x14100000" name="Guitar Box"/>
  <secure-element esn="0x01020304" version="1.23" status="5" iop-version="0.10" iop-checksum="1" image="box.img">
    <bytes at="0x100">AA BB</bytes>
  </secure-element>
</device>
<device id="guitar" present="false">
  <midi device-id="0x70001" version="1.02b" reply-delay-ms="200">
    <platform-port device="Cable" source="Cable In" destination="Cable Out"/>
  </midi>
</device>
<device id="cable">
  <midi model="loopback"><platform-port device="Loop" source="Loop In" destination="Loop Out"/></midi>
</device>
</quorvel-sim>
)";

// Records the world's notices as text lines, in order.
class Recorder : public SimWorldObserver {
public:
    void DevicePlugged(const SimDeviceEntry& device, bool plugged) override
    {
        Add((plugged ? "plugged " : "unplugged ") + device.id);
    }
    void MidiOutput(const SimDeviceEntry& device, const SimMidiEntry&, const Bytes& bytes) override
    {
        Add(device.id + " sent " + std::to_string(bytes.size()));
    }
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
    bool WaitFor(size_t count) const
    {
        return QvWaitUntil([&] { return Lines().size() >= count; });
    }

private:
    void Add(const std::string& line)
    {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    mutable std::mutex mutex;
    std::vector<std::string> lines;
};

class SimWorldTest : public QvClockScaleTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Started()) << sim.Error();
        world = &sim.World();
        world->AddObserver(&recorder);
    }
    void TearDown() override
    {
        if (world != nullptr)
            world->RemoveObserver(&recorder);
    }
    const SimMidiEntry& Midi(const char* id) { return *world->Scenario().FindDevice(id)->midi; }

    QvSimTestWorld sim{kScenario};
    SimWorld* world = nullptr;
    Recorder recorder;
};

TEST_F(SimWorldTest, StartsFromTheScenarioWithEachDevicePresentOrNot)
{
    EXPECT_EQ(SimWorld::Current().get(), world);
    EXPECT_EQ(world->Scenario().path, sim.ScenarioPath());
    EXPECT_TRUE(world->IsPlugged("box"));
    EXPECT_FALSE(world->IsPlugged("guitar"));
    EXPECT_EQ(world->Location("box"), 0x14100000u);
    EXPECT_FALSE(world->IsPlugged("nobody"));
    EXPECT_FALSE(world->Plug("nobody"));
    EXPECT_FALSE(world->SetFault("nobody", kSimFaultSilent, 0));
}

TEST_F(SimWorldTest, PlugUnplugReplugAndRebootAreNoticedInOrder)
{
    ASSERT_TRUE(world->Plug("guitar"));
    ASSERT_TRUE(world->Plug("guitar"));  // already plugged: no notice
    ASSERT_TRUE(world->Replug("box", 0x14200000));
    EXPECT_EQ(world->Location("box"), 0x14200000u);
    const QvStopwatch watch;
    ASSERT_TRUE(world->Reboot("guitar", 300));
    EXPECT_FALSE(world->IsPlugged("guitar"));
    ASSERT_TRUE(recorder.WaitFor(5));
    EXPECT_GE(watch.ClockMs(), 300u);
    EXPECT_TRUE(world->IsPlugged("guitar"));
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"plugged guitar", "unplugged box", "plugged box",
                                                          "unplugged guitar", "plugged guitar"}));
    EXPECT_EQ(world->HostLog(), (std::vector<std::string>{"plug guitar", "unplug box", "plug box", "unplug guitar",
                                                          "plug guitar"}));
}

TEST_F(SimWorldTest, AModelAnswersAfterItsDelayOnlyWhilePlugged)
{
    world->SendToUnit(Midi("guitar"), kInquiry);  // unplugged: unheard
    ASSERT_TRUE(world->Plug("guitar"));
    const QvStopwatch watch;
    world->SendToUnit(Midi("guitar"), kInquiry);
    ASSERT_TRUE(recorder.WaitFor(2));
    EXPECT_GE(watch.ClockMs(), 200u);
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"plugged guitar", "guitar sent 17"}));
    EXPECT_EQ(world->HostLog().front(), "to guitar: F0 7E 7F 06 01 F7");

    // An answer still on its way when the device goes is dropped.
    world->SendToUnit(Midi("guitar"), kInquiry);
    ASSERT_TRUE(world->Unplug("guitar"));
    world->SendToUnit(Midi("cable"), {0x90, 0x40, 0x7F});
    ASSERT_TRUE(recorder.WaitFor(4));
    ASSERT_TRUE(SimServerPassed(*world, 300));
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"plugged guitar", "guitar sent 17", "unplugged guitar",
                                                          "cable sent 3"}));
}

TEST_F(SimWorldTest, FaultsSetByATestReachTheModel)
{
    ASSERT_TRUE(world->Plug("guitar"));
    ASSERT_TRUE(world->SetFault("guitar", kSimFaultSilent, 1));
    world->SendToUnit(Midi("guitar"), kInquiry);
    world->SendToUnit(Midi("guitar"), kInquiry);
    ASSERT_TRUE(recorder.WaitFor(2));
    ASSERT_TRUE(SimServerPassed(*world, 300));
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"plugged guitar", "guitar sent 17"}));
    EXPECT_FALSE(world->Faults("guitar")->Value(kSimFaultSilent));
}

TEST_F(SimWorldTest, TheHostLogKeepsTheFirstBytesOfEachSendAndTheLatestLines)
{
    Bytes long_(40, 0x11);
    world->SendToUnit(Midi("cable"), long_);
    EXPECT_EQ(world->HostLog().back(),
              "to cable: 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 11 "
              "11 11 ... (40 bytes)");
    for (int i = 0; i < 5000; ++i)
        world->LogHost(std::to_string(i));
    const std::vector<std::string> log = world->HostLog();
    ASSERT_EQ(log.size(), 4096u);
    EXPECT_EQ(log.front(), "904");
    EXPECT_EQ(log.back(), "4999");
}

TEST_F(SimWorldTest, InjectedOutputComesFromTheDevice)
{
    ASSERT_TRUE(world->InjectOutput("cable", {0xF8}));
    EXPECT_FALSE(world->InjectOutput("box", {0xF8}));  // no MIDI
    ASSERT_TRUE(recorder.WaitFor(1));
    EXPECT_EQ(recorder.Lines(), (std::vector<std::string>{"cable sent 1"}));
}

TEST_F(SimWorldTest, TheSecureElementImageIsMadeWholeAndSharedThroughItsFile)
{
    const std::string image = sim.Folder() / "box.img";
    struct stat status {};
    ASSERT_EQ(::stat(image.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(status.st_size, 65536);
    SimSecureElementMemory* memory = world->Memory("box");
    ASSERT_NE(memory, nullptr);
    u8 bytes[4] = {};
    ASSERT_TRUE(memory->Read(0x80D0, bytes, 4));
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x04, 0x03, 0x02, 0x01}));
    ASSERT_TRUE(memory->Read(0xFF00, bytes, 4));
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{0x01, 0x23, 0x05, 0xFF}));
    ASSERT_TRUE(memory->Read(0x100, bytes, 3));
    EXPECT_EQ(Bytes(bytes, bytes + 3), (Bytes{0xAA, 0xBB, 0xFF}));
    EXPECT_FALSE(memory->Read(0xFFFE, bytes, 3));

    // A second user of the same scenario sees the first one's writes at once.
    std::string error;
    auto other = SimSecureElementMemory::Open(world->Scenario().FindDevice("box")->secureElement.value(), 0x534D, error);
    ASSERT_NE(other, nullptr) << error;
    const u8 written[2] = {0x12, 0x34};
    ASSERT_TRUE(memory->Write(0x200, written, 2));
    ASSERT_TRUE(other->Read(0x200, bytes, 2));
    EXPECT_EQ(Bytes(bytes, bytes + 2), (Bytes{0x12, 0x34}));
}

TEST(SimWorldStart, AnUnusableScenarioStartsNothingAndSaysWhyOnce)
{
    QvTempFolder folder;
    ASSERT_TRUE(QvWriteTestFile(folder / "bad.xml", "<quorvel-sim>\n<device/>\n</quorvel-sim>"));
    ASSERT_TRUE(QvWriteTestFile(folder / "short.img", "x"));
    ASSERT_TRUE(QvWriteTestFile(folder / "image.xml", R"(<quorvel-sim><device id="a">
<secure-element esn="1" version="1.00" iop-version="1.00" iop-checksum="0" image="short.img"/>
</device></quorvel-sim>)"));
    struct Case {
        std::optional<std::string> variable;
        std::string error;
    };
    for (const Case& c : {Case{std::nullopt, "QUORVEL_SIM names no scenario file"},
                          Case{folder / "missing.xml",
                               folder / "missing.xml" + ": cannot be read: No such file or directory"},
                          Case{folder / "bad.xml", folder / "bad.xml" + ":2: <device> needs the attribute \"id\""},
                          Case{folder / "image.xml", folder / "image.xml" + ": device \"a\": " + folder / "short.img" +
                                                         ": a secure-element image holds 65536 bytes"}}) {
        QvScopedVariables variables(kSimScenarioVariable, c.variable);
        QvCaptureSink sink;
        std::string error;
        EXPECT_FALSE(SimWorld::Start(error));
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(SimWorld::Current(), nullptr);
        EXPECT_EQ(sink.LinesAtLevel(2), std::vector<std::string>{"Simulated world not started: " + c.error + "\n"});
    }
}

}  // namespace
