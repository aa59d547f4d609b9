// The MIDI port scan dialog over a simulated world of amplifiers, each behind
// a platform port pair of its own: the pairs found, Cancel stopping the scan
// at its next port while the dialog still ends as done, no MIDI system, and
// the dialog destroyed while its scan runs.
#include "QvDialog_MIDIScan.h"

#include "QvClockScale.h"
#include "QvPostDialogEvent.h"
#include "QvSimTestWorld.h"
#include "support/QvStandardDialogTest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// An amplifier of that device id behind the platform port pair of device name.
std::string Amplifier(const std::string& name, const char* deviceId)
{
    return "<device id=\"" + name + "\"><midi device-id=\"" + deviceId +
           "\" version=\"1.00\"><platform-port device=\"" + name + "\" source=\"" + name + " Out\" destination=\"" +
           name + " In\"/></midi></device>\n";
}

std::string World(const std::vector<std::string>& devices)
{
    std::string text = "<quorvel-sim>\n";
    for (const std::string& device : devices)
        text += device;
    return text + "</quorvel-sim>\n";
}

// One found pair as "<in port> > <out port>: <ids>".
std::string Describe(const PzMIDI::PortPair& pair)
{
    std::string text = std::string(pair.inPortName) + " > " + std::string(pair.outPortName) + ":";
    for (u32 i = 0; i < pair.deviceIds.GetCount(); ++i) {
        char id[16];
        std::snprintf(id, sizeof id, " %X", *pair.deviceIds.Get(i));
        text += id;
    }
    return text;
}

std::vector<std::string> Found(const QvDialog_MIDIScan& dialog)
{
    std::vector<std::string> found;
    for (u32 i = 0; i < dialog.GetResults().GetCount(); ++i)
        found.push_back(Describe(**dialog.GetResults().Get(i)));
    return found;
}

const std::vector<std::string> kThreeAmplifiers = {Amplifier("AmpA", "0x30005"), Amplifier("AmpB", "0x30006"),
                                                   Amplifier("AmpC", "0x30007")};
const char kPairA[] = "AmpA:AmpA Out > AmpA:AmpA In: 30005";
const char kPairB[] = "AmpB:AmpB Out > AmpB:AmpB In: 30006";

// The scan dialog with the reports its window received, in order.
class RecordingScan : public QvDialog_MIDIScan {
public:
    using QvDialog_MIDIScan::QvDialog_MIDIScan;
    QvResult OnDlgEvent(const QvEVENT& event) override
    {
        if (event.id == kEventScanReport)
            reports.push_back({event.a1, event.a2});
        return QvDialog_MIDIScan::OnDlgEvent(event);
    }
    struct Report {
        i32 status;
        i32 current;
        bool operator==(const Report&) const = default;
    };
    std::vector<Report> reports;
};

class MIDIScanDialogTest : public QvStandardDialogTest {
protected:
    void SetUp() override
    {
        QvStandardDialogTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(PzMIDI::Init(), kQvOK);
        midiStarted = true;
    }
    void TearDown() override
    {
        if (midiStarted) {
            EXPECT_EQ(PzMIDI::Terminate(), kQvOK);
        }
        QvStandardDialogTest::TearDown();
    }

    i32 Scan(
        QvDialog_MIDIScan& dialog, std::function<void(GtkWindow*)> answer = [](GtkWindow*) {})
    {
        return RunModal(dialog, "MIDIScanBoxAll", std::move(answer));
    }

    double ProgressShown(QvDialog_MIDIScan& dialog)
    {
        return gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(dialog.GetControl(1)));
    }

    bool midiStarted = false;
};

TEST_F(MIDIScanDialogTest, FindsEveryPairAndShowsTheWholeScan)
{
    // The devices answer within the scan's reply time at this scale.
    const QvScopedTimeScale scale(0.1);
    QvSimTestWorld world(World({Amplifier("AmpA", "0x30005"), Amplifier("AmpB", "0x30006")}));
    ASSERT_TRUE(world.Started()) << world.Error();
    RecordingScan dialog(PzMIDI::eMIDISys_CoreMIDI, nullptr);
    EXPECT_EQ(Scan(dialog), kQvDlgResultOK);
    EXPECT_EQ(Found(dialog), (std::vector<std::string>{kPairA, kPairB}));
    const std::vector<RecordingScan::Report> reports = {{PzMIDI::kScanProgress, 0},
                                                        {PzMIDI::kScanPairFound, 0},
                                                        {PzMIDI::kScanProgress, 1},
                                                        {PzMIDI::kScanPairFound, 1},
                                                        {PzMIDI::kScanFinished, 0}};
    EXPECT_EQ(dialog.reports, reports);
    EXPECT_DOUBLE_EQ(ProgressShown(dialog), 0.5);
    EXPECT_EQ(std::string(gtk_window_get_title(dialog.GetWndRef())), "Scanning MIDI Ports");
}

TEST_F(MIDIScanDialogTest, CancelStopsAtTheNextPortAndKeepsWhatWasFound)
{
    // Each port waits half a second of real time, room for the click to land
    // while the second port is probed.
    const QvScopedTimeScale scale(1.0);
    QvSimTestWorld world(World(kThreeAmplifiers));
    ASSERT_TRUE(world.Started()) << world.Error();
    RecordingScan dialog(PzMIDI::eMIDISys_CoreMIDI, nullptr);
    const i32 result = Scan(dialog, [&](GtkWindow* window) {
        ASSERT_TRUE(driver->WaitUntil([&] { return dialog.reports.size() >= 3; }));
        ASSERT_EQ(dialog.reports.back(), (RecordingScan::Report{PzMIDI::kScanProgress, 1}));
        EXPECT_NEAR(ProgressShown(dialog), 1.0 / 3, 1e-9);
        EXPECT_FALSE(driver->SaveScreenshot(window, "MIDIScanBoxAll-progress").empty());
        // The close box asks to cancel too, and leaves the window until the scan ends.
        EXPECT_TRUE(driver->CloseWindow(window));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
        EXPECT_TRUE(driver->Click(dialog.GetControl(2)));
    });
    EXPECT_EQ(result, kQvDlgResultOK);
    EXPECT_EQ(Found(dialog), (std::vector<std::string>{kPairA, kPairB}));
    // The scan stopped at the report of the third port.
    ASSERT_GE(dialog.reports.size(), 2u);
    const std::vector<RecordingScan::Report> last(dialog.reports.end() - 2, dialog.reports.end());
    EXPECT_EQ(last, (std::vector<RecordingScan::Report>{{PzMIDI::kScanProgress, 2}, {kQvErrCancelled, 0}}));
}

TEST_F(MIDIScanDialogTest, WithoutAMIDISystemTheRunEndsAtOnceWithNothing)
{
    RecordingScan dialog(static_cast<IQvMIDISys*>(nullptr), nullptr);
    // Nothing to wait for: the run ends without the user.
    EXPECT_EQ(Scan(dialog), kQvDlgResultOK);
    EXPECT_TRUE(Found(dialog).empty());
    EXPECT_TRUE(dialog.reports.empty());
}

TEST_F(MIDIScanDialogTest, ASecondRunScansAfreshAndForgetsTheFirstRunsPairs)
{
    const QvScopedTimeScale scale(0.1);
    QvSimTestWorld world(World({Amplifier("AmpA", "0x30005"), Amplifier("AmpB", "0x30006")}));
    ASSERT_TRUE(world.Started()) << world.Error();
    QvDialog_MIDIScan dialog(PzMIDI::eMIDISys_CoreMIDI, nullptr);
    ASSERT_EQ(Scan(dialog), kQvDlgResultOK);
    ASSERT_EQ(Found(dialog).size(), 2u);
    ASSERT_TRUE(world.World().Unplug("AmpA"));
    EXPECT_EQ(Scan(dialog), kQvDlgResultOK);
    EXPECT_EQ(Found(dialog), (std::vector<std::string>{kPairB}));
}

// A thread an earlier run left behind still posts; its end must not end this run.
TEST_F(MIDIScanDialogTest, AnotherScansEndLeavesTheRunGoing)
{
    const QvScopedTimeScale scale(1.0);
    QvSimTestWorld world(World(kThreeAmplifiers));
    ASSERT_TRUE(world.Started()) << world.Error();
    RecordingScan dialog(PzMIDI::eMIDISys_CoreMIDI, nullptr);
    const i32 result = Scan(dialog, [&](GtkWindow* window) {
        ASSERT_TRUE(driver->WaitUntil([&] { return !dialog.reports.empty(); }));
        static int earlierScan = 0;
        ASSERT_EQ(PostDialogEvent(&dialog, QvDialog_MIDIScan::kEventScanEnded, 0, 0, 0, 0, 0, 0, &earlierScan), kQvOK);
        EXPECT_TRUE(driver->WaitUntil([] { return !g_main_context_pending(nullptr); }));
        EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
    });
    EXPECT_EQ(result, kQvDlgResultOK);
    EXPECT_EQ(dialog.reports.back(), (RecordingScan::Report{PzMIDI::kScanFinished, 0}));
}

TEST_F(MIDIScanDialogTest, DestroyedWhileScanningLeavesTheScanNothingThatHasGone)
{
    const QvScopedTimeScale scale(1.0);
    QvSimTestWorld world(World(kThreeAmplifiers));
    ASSERT_TRUE(world.Started()) << world.Error();
    auto dialog = std::make_unique<RecordingScan>(PzMIDI::eMIDISys_CoreMIDI, nullptr);
    ASSERT_EQ(dialog->DoModeless(true), kQvOK);
    ASSERT_TRUE(driver->WaitUntil([&] { return !dialog->reports.empty(); }));
    const QvStopwatch stopwatch;
    dialog.reset();
    // Stopped at its next port, within the wait the destructor allows.
    EXPECT_LT(stopwatch.ClockMs(), QvDialog_MIDIScan::kStopWaitMs);
    // Whatever the scan still posted finds no dialog.
    EXPECT_TRUE(driver->WaitUntil([] { return !g_main_context_pending(nullptr); }));
}

}  // namespace
