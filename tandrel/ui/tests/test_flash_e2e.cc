// A flash firmware job from its dispatch to the engine's end on the
// simulated world: a device of each MIDI flash family (GS70, TesselValve,
// Tessel4, N7) on a platform port pair, its firmware from the
// fixture generator as the job's local file, every question answered as the
// user would, the engine's progress on the updates page, and the device's
// memory afterwards checked by the independent checker. Screenshots at each
// question, during the progress and at the end.
#include "QvErrorText.h"

#include "support/QvFlashE2ETest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

// A device of a MIDI flash family: its fixture folder and its id.
struct FlashDevice {
    const char* fixture;
    u32 deviceId;
};

class FlashUpdateTest : public FlashEndToEndTest, public testing::WithParamInterface<FlashDevice> {
protected:
    std::string Fixture() const override { return kFixtures + "/" + GetParam().fixture; }
    u32 DeviceId() const override { return GetParam().deviceId; }
};

// The preset warning, the agreement and the start alert answered, the bar
// rising under "Updating Flash Memory: Writing...", the job ended, and the
// device holding the fixture's content.
TEST_P(FlashUpdateTest, TheDeviceGetsTheFixtureContent)
{
    std::vector<std::string> windows;
    driver->ExpectModal("EULABox", [&](GtkWindow* agreement) {
        windows.push_back("EULABox");
        driver->SaveScreenshot(agreement, std::string("FlashFlow-agreement-") + GetParam().fixture);
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
    });
    driver->ExpectModal("AlertHWUpdate", [&](GtkWindow* alert) {
        windows.push_back("AlertHWUpdate");
        driver->SaveScreenshot(alert, std::string("FlashFlow-AlertHWUpdate-") + GetParam().fixture);
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWU.2")));
    });
    // Every value the bar is given, as it is given: polling could miss a
    // whole block's rise on a busy machine.
    std::vector<i32> writing;
    const gulong watch = g_signal_connect(Control("7PN1.6"), "notify::fraction",
                                          G_CALLBACK(+[](GObject* bar, GParamSpec*, gpointer values) {
                                              const double fraction =
                                                  gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar));
                                              static_cast<std::vector<i32>*>(values)->push_back(
                                                  static_cast<i32>(fraction * 100 + 0.5));
                                          }),
                                          &writing);
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    bool writingShown = false;
    bool shot = false;
    ASSERT_TRUE(driver->WaitUntil(
        [&] {
            if (StatusText() == "Updating Flash Memory: Writing...") {
                writingShown = true;
                if (!shot && Progress() > 0) {
                    shot = true;
                    driver->SaveScreenshot(Window(), std::string("FlashFlow-writing-") + GetParam().fixture);
                }
            }
            return Idle();
        },
        60000));
    g_signal_handler_disconnect(Control("7PN1.6"), watch);
    EXPECT_TRUE(writingShown);
    driver->SaveScreenshot(Window(), std::string("FlashFlow-ended-") + GetParam().fixture);
    // The preset warning, then the completion's success.
    EXPECT_EQ(Alerts::shown,
              (std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText(kPresetWarning)),
                                        static_cast<const char*>(window->FormatDeviceText("%s update successful."))}));
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate"}));
    // Each block's bar rises to 100.
    EXPECT_TRUE(std::any_of(writing.begin(), writing.end(), [](i32 value) { return value > 0 && value < 100; }))
        << testing::PrintToString(writing);
    EXPECT_NE(std::find(writing.begin(), writing.end(), 100), writing.end()) << testing::PrintToString(writing);
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ASSERT_EQ(maker.made.size(), 1u);

    // The device writes its dump when the world ends.
    window.reset();
    app.GetHWMgr().ConnectDevice(nullptr);
    world.reset();
    EXPECT_EQ(CheckDump(Fixture(), "intact"), 0);
}

// Each family's device, and a GS70 that sends real-time bytes amid its replies.
INSTANTIATE_TEST_SUITE_P(Devices, FlashUpdateTest,
                         testing::Values(FlashDevice{"gs70_intact", kGS70Id}, FlashDevice{"gs70_realtime", kGS70Id},
                                         FlashDevice{"tesselvalve_intact", 0x120007},
                                         FlashDevice{"tessel4_intact", 0x120000}, FlashDevice{"n7_intact", 0xE0001}),
                         [](const testing::TestParamInfo<FlashDevice>& info) {
                             return std::string(info.param.fixture);
                         });

// A device unplugged during the transfer: the engine's code in
// "AlertHWFail", the job ended with its ports released and the plug callback
// registered, and the queue moving on to the next job, which finds no ports.
// Plugged in again, the device takes a second run to the fixture's content.
class FlashUnplugTest : public FlashEndToEndTest {
protected:
    std::string Fixture() const override { return kFixtures + "/gs70_unplug"; }
};

TEST_F(FlashUnplugTest, EndsWithTheEnginesCodeAndASecondRunCompletesTheDevice)
{
    std::string failText;
    std::string statusAtFailure;
    AnswerAgreement();
    AnswerStart();
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        statusAtFailure = StatusText();
        driver->SaveScreenshot(alert, "FlashFlow-unplugged");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    AnswerAgreement();
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Alerts::shown.size() == 3; }, 60000));
    EXPECT_FALSE(world->World().IsPlugged("flash"));
    const QvResult result = window->GetEngineResult();
    EXPECT_TRUE(QvFailed(result));
    EXPECT_NE(result, kQvErrCancelled);
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(result)));
    EXPECT_EQ(statusAtFailure, "Updating Flash Memory: Error.");
    // The next job ran its questions, then found the ports gone.
    const std::string warning = static_cast<const char*>(window->FormatDeviceText(kPresetWarning));
    EXPECT_EQ(Alerts::shown[0], warning);
    EXPECT_EQ(Alerts::shown[1], warning);
    EXPECT_EQ(Alerts::shown[2].rfind("Error opening MIDI ports.", 0), 0u) << Alerts::shown[2];
    ExpectJobEnded();

    // The device comes back in a later world as it was left, and a second
    // run completes it.
    app.GetHWMgr().ConnectDevice(nullptr);
    world.reset();
    const std::optional<std::string> replugged = QvReadTestFile(Fixture() + "/scenario-replug.xml");
    ASSERT_TRUE(replugged.has_value());
    world.emplace(*replugged);
    ASSERT_TRUE(world->Started()) << world->Error();
    ConnectFlashDevice();
    Alerts::shown.clear();
    AnswerAgreement();
    AnswerStart();
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Alerts::shown.size() == 2; }, 60000));
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(Alerts::shown.back(), static_cast<const char*>(window->FormatDeviceText("%s update successful.")));
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact", "/dump-replug"), 0);
}

// A device whose replies fail the transfer: silent to every data message,
// or answering one with a status that stops it. "AlertHWFail" with the
// engine's code, the job ended and the plug callback registered.
class FlashReplyFaultTest : public FlashEndToEndTest, public testing::WithParamInterface<const char*> {
protected:
    std::string Fixture() const override { return kFixtures + "/" + GetParam(); }
};

TEST_P(FlashReplyFaultTest, EndsWithTheEnginesCode)
{
    std::string failText;
    AnswerAgreement();
    AnswerStart();
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        driver->SaveScreenshot(alert, std::string("FlashFlow-failed-") + GetParam());
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && !failText.empty(); }, 60000));
    const QvResult result = window->GetEngineResult();
    EXPECT_TRUE(QvFailed(result));
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(result)));
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("incomplete"), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, FlashReplyFaultTest, testing::Values("gs70_silent", "gs70_status"));

// A file the device cannot take: its box, the job ended, nothing written.
struct FileFault {
    const char* name;
    const char* file;  // in the fixtures folder; "": a damaged file
    const char* text;
    bool withReason;
};

TEST_F(FlashEndToEndTest, AFileTheDeviceCannotTakeWritesNothing)
{
    const std::string damaged = home / "damaged.flash";
    ASSERT_TRUE(QvWriteTestFile(damaged, "FORM, but no flash image follows"));
    const FileFault faults[] = {
        {"made for another product", "other-product.flash", "The file is not compatible with your %s.", false},
        {"damaged", "", "Failed to open downloaded file.", true},
    };
    for (const FileFault& fault : faults) {
        SCOPED_TRACE(fault.name);
        Alerts::shown.clear();
        AnswerAgreement();
        const std::string file = *fault.file != 0 ? kFixtures + "/" + fault.file : damaged;
        window->QueueJob(FlashJob(file));
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Alerts::shown.size() == 2; }));
        EXPECT_EQ(Alerts::shown[0], static_cast<const char*>(window->FormatDeviceText(kPresetWarning)));
        EXPECT_EQ(Alerts::shown[1], static_cast<const char*>(window->FormatDeviceText(fault.text)));
        if (fault.withReason) {
            EXPECT_FALSE(Alerts::explanations.back().empty());
        }
        ExpectJobEnded();
    }
    ExpectMemoryUnchanged();
}

}  // namespace
