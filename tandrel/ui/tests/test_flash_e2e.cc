// A flash firmware job from its dispatch to the engine's end on the
// simulated world: a device of each MIDI flash family (GS70, TesselValve,
// Tessel4, N7, PDX, a Mini KEL and a KEL 2.0 put into their update modes
// while the flow waits, a TesselValve found in its boot code, and an Osmar
// amplifier through its wizard) on a platform port pair,
// its firmware from the fixture generator as the job's local file, every
// question answered as the user would, the engine's progress on the updates
// page, the firmware's row afterwards, and the device's memory checked by
// the independent checker. Screenshots at each question, during the
// progress and at the end. The ways such a job fails are in
// test_flash_e2e_faults.

#include "support/QvFlashE2ETest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The PDX's patch question in place of the preset warning, answered Yes:
// the patches are written too.
constexpr const char* kRestoreDefaults = "Do you want to restore your %s to its factory defaults?";

// The firmware's row after the update of an N7, which the engine leaves in
// its boot code until it is switched off and on: no installed version, and
// it still asks for attention.
constexpr const char* kInBootCode = "Unknown|1.01 caut";

// A device of a MIDI flash family: its fixture folder, its id, whether its
// fault switch makes the engine send a data message again, the question
// the flow asks before the agreement, and its firmware's row afterwards.
struct FlashDevice {
    const char* fixture;
    u32 deviceId;
    bool resends = false;
    const char* question = kPresetWarning;
    const char* rowAfter = kUpToDate;
};

class FlashUpdateTest : public FlashEndToEndTest, public testing::WithParamInterface<FlashDevice> {
protected:
    std::string Fixture() const override { return kFixtures + "/" + GetParam().fixture; }
    u32 DeviceId() const override { return GetParam().deviceId; }
};

// The preset warning, the agreement and the start alert answered, the bar
// rising under "Updating Flash Memory: Writing...", the job ended, the
// firmware's row up to date with the version the device now answers, and
// the device holding the fixture's content.
TEST_P(FlashUpdateTest, TheDeviceGetsTheFixtureContent)
{
    ASSERT_NO_FATAL_FAILURE(LoadReleaseList("1.01"));
    EXPECT_EQ(RowState(kFlashMemoryRow), "1.00|1.01 caut");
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
    // The preset warning (or the family's own question), then the
    // completion's success.
    EXPECT_EQ(Alerts::messages,
              (std::vector<std::string>{static_cast<const char*>(window->FormatDeviceText(GetParam().question)),
                                        static_cast<const char*>(window->FormatDeviceText("%s update successful."))}));
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate"}));
    // Each block's bar rises to 100.
    EXPECT_TRUE(std::any_of(writing.begin(), writing.end(), [](i32 value) { return value > 0 && value < 100; }))
        << testing::PrintToString(writing);
    EXPECT_NE(std::find(writing.begin(), writing.end(), 100), writing.end()) << testing::PrintToString(writing);
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ASSERT_EQ(maker.made.size(), 1u);
    // The version check after the update asks the device again, and the
    // updates page shows what it answers.
    driver->WaitUntil([&] { return RowState(kFlashMemoryRow) == GetParam().rowAfter; });
    EXPECT_EQ(RowState(kFlashMemoryRow), GetParam().rowAfter);

    // The device writes its dump when the world ends.
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
    // A reply fault is survived by sending a message again, never by
    // leaving one out.
    const size_t received = DataMessagesReceived(Fixture() + "/dump");
    const size_t inImage = DataMessagesOfImage(Fixture());
    ASSERT_GT(inImage, 0u);
    if (GetParam().resends)
        EXPECT_GT(received, inImage);
    else
        EXPECT_EQ(received, inImage);
}

// Each family's device (a PDX's ports leave on each of its mode switches and
// are taken again by the engine), a GS70 that sends real-time bytes amid its
// replies,
// and GS70s whose reply faults the engine survives by sending the message
// again: one data message lost, every status reply later than the engine
// waits, and a reply whose status byte is damaged into "send again". These
// end as a plain success, with the device holding the whole image.
INSTANTIATE_TEST_SUITE_P(
    Devices, FlashUpdateTest,
    testing::Values(FlashDevice{"gs70_intact", kGS70Id}, FlashDevice{"gs70_realtime", kGS70Id},
                    FlashDevice{"tesselvalve_intact", 0x120007}, FlashDevice{"tessel4_intact", 0x120000},
                    FlashDevice{"n7_intact", 0xE0001, false, kPresetWarning, kInBootCode},
                    FlashDevice{"pdx_intact", 0x110001, false, kRestoreDefaults},
                    FlashDevice{"gs70_dropped", kGS70Id, true}, FlashDevice{"gs70_late", kGS70Id, true},
                    FlashDevice{"gs70_corrupt", kGS70Id, true}),
    [](const testing::TestParamInfo<FlashDevice>& info) { return std::string(info.param.fixture); });

// A Mini KEL running its program: the flow gives up its ports and asks the
// user to put the device into its update mode, which the world does while
// the instructions show (the device in normal operation leaves, the same
// device in update mode comes under the same port names); the flow takes the
// ports again by name and the update runs to the end.
class FlashMiniKELTest : public FlashEndToEndTest {
protected:
    std::string Fixture() const override { return kFixtures + "/minikel_intact"; }
    u32 DeviceId() const override { return kMiniKELId; }
    QvStringEx HostIn() const override { return "Mini KEL"; }
    QvStringEx HostOut() const override { return "Mini KEL"; }
    // The generated device in update mode, away at first, and beside it the
    // same device in normal operation, plugged; each one's ports leave with it.
    std::string ScenarioText() const override
    {
        std::string text = FlashEndToEndTest::ScenarioText();
        const std::string opening = "<device id=\"flash\">";
        const std::string closing = "</device>";
        const size_t from = text.find(opening);
        const size_t to = text.find(closing);
        if (from == std::string::npos || to == std::string::npos)
            return "";
        std::string inUpdateMode = text.substr(from, to + closing.size() - from);
        Replace(inUpdateMode, "destination=\"Mini KEL\"", "destination=\"Mini KEL\" stays=\"false\"");
        std::string running = inUpdateMode;
        Replace(running, opening, "<device id=\"running\">");
        Replace(running, " update-mode=\"true\"", "");
        Replace(running, "/dump\"", "/dump-running\"");
        Replace(inUpdateMode, opening, "<device id=\"flash\" present=\"false\">");
        text.replace(from, to + closing.size() - from, running + "\n  " + inUpdateMode);
        return text;
    }
    static void Replace(std::string& text, const std::string& what, const std::string& with)
    {
        const size_t at = text.find(what);
        if (at != std::string::npos)
            text.replace(at, what.size(), with);
    }
    static constexpr u32 kMiniKELId = 0x600;
};

TEST_F(FlashMiniKELTest, TheUpdateModeInstructionsThenTheRun)
{
    Alerts::onShow = [this](const QvPlatformAlert& alert) {
        if (alert.message.rfind("Now place the Mini KEL in flash update mode", 0) == 0) {
            EXPECT_TRUE(world->World().Unplug("running"));
            EXPECT_TRUE(world->World().Plug("flash"));
        }
    };
    AnswerAgreement();
    AnswerStart();
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle(); }, 60000));
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    // No preset warning for this family: the instructions, then the success
    // with the power cycle a device on mains power that does not restart by
    // itself needs.
    ASSERT_EQ(Alerts::messages.size(), 2u);
    EXPECT_EQ(Alerts::messages[0].rfind("Now place the Mini KEL in flash update mode:", 0), 0u) << Alerts::messages[0];
    EXPECT_EQ(Alerts::messages[1],
              static_cast<const char*>(window->FormatDeviceText("%s update successful.\n\nPlease turn off your %s, "
                                                                "then turn it back on.")));
    EXPECT_TRUE(world->World().IsPlugged("flash"));
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

// A TesselValve (0x120004) that an interrupted update left in its boot code,
// where it answers under its boot id 0x120002, as the scan finds it: the
// Flash Memory row is offered, and the job writes the TesselValve's own
// file into it.
class FlashBootCodeTest : public FlashEndToEndTest {
protected:
    std::string Fixture() const override { return kFixtures + "/tesselvalve_boot"; }
    u32 DeviceId() const override { return kBootId; }
    static constexpr u32 kBootId = 0x120002;
};

TEST_F(FlashBootCodeTest, TheTesselValveFoundUnderItsBootIdTakesItsFirmware)
{
    ASSERT_NO_FATAL_FAILURE(LoadReleaseList("1.01"));
    ASSERT_NO_FATAL_FAILURE(RunToSuccessAfter(static_cast<const char*>(window->FormatDeviceText(kPresetWarning))));
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

// A KEL 2.0 running its program: the flow asks the user to power it up in
// its update mode, which the world does while the box shows (the device in
// normal operation leaves, the same device in update mode, answering as
// 0x300 as every KEL's boot code does, comes on the same ports); the flow
// takes it for the device listed and writes its own file to the end.
class FlashKEL2Test : public FlashMiniKELTest {
protected:
    std::string Fixture() const override { return kFixtures + "/kel2_intact"; }
    u32 DeviceId() const override { return kKEL2Id; }
    QvStringEx HostIn() const override { return FlashEndToEndTest::HostIn(); }
    QvStringEx HostOut() const override { return FlashEndToEndTest::HostOut(); }
    static constexpr u32 kKEL2Id = 0x500;
};

TEST_F(FlashKEL2Test, ThePowerUpInstructionsThenTheRunInUpdateMode)
{
    const std::string powerUp =
        "Please turn off your KEL. Then hold down the MIDI button and power-up. Click OK when finished.";
    Alerts::onShow = [&](const QvPlatformAlert& alert) {
        if (alert.message == powerUp) {
            EXPECT_TRUE(world->World().Unplug("running"));
            EXPECT_TRUE(world->World().Plug("flash"));
        }
    };
    // No preset warning for this family: the instructions, then the success.
    ASSERT_NO_FATAL_FAILURE(RunToSuccessAfter(powerUp));
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

// An Osmar amplifier: the keep question answered Yes, the five pages of the
// flash wizard, the code phase and its "Update complete." answered OK; the
// kept patches skip the preset phase and its wizard.
class FlashOsmarTest : public FlashEndToEndTest {
protected:
    std::string Fixture() const override { return kFixtures + "/osmar_intact"; }
    u32 DeviceId() const override { return kOsmarId; }
    QvStringEx HostIn() const override { return "Dev:Dev Out"; }
    QvStringEx HostOut() const override { return "Dev:Dev In"; }
    static constexpr u32 kOsmarId = 0x30008;
};

TEST_F(FlashOsmarTest, TheWizardThenTheCodePhase)
{
    int pages = 0;
    for (int page = 0; page < 5; ++page) {
        driver->ExpectModal("OsmarWizard", [&, page](GtkWindow* wizard) {
            ++pages;
            driver->SaveScreenshot(wizard, "FlashFlow-osmar-page-" + std::to_string(page));
            EXPECT_TRUE(driver->Click(driver->FindControl(wizard, "7TOW.6")));
        });
    }
    AnswerAgreement();
    AnswerStart();
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle(); }, 60000));
    // The preset warning, the keep question, the code phase's end, the success.
    ASSERT_EQ(Alerts::messages.size(), 4u);
    EXPECT_EQ(Alerts::messages[0], static_cast<const char*>(window->FormatDeviceText(kPresetWarning)));
    EXPECT_EQ(Alerts::messages[1].rfind("Upgrading from version 1.00 to 1.01 does not require", 0), 0u)
        << Alerts::messages[1];
    EXPECT_EQ(Alerts::messages[2].rfind("Update complete.\n\nPress the SAVE button", 0), 0u) << Alerts::messages[2];
    const std::string success = static_cast<const char*>(window->FormatDeviceText("%s update successful."));
    EXPECT_EQ(Alerts::messages[3].rfind(success, 0), 0u) << Alerts::messages[3];
    EXPECT_EQ(pages, 5);
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

}  // namespace
