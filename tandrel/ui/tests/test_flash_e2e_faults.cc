// A flash firmware job on the simulated world that fails: the device
// unplugged during the transfer (over MIDI, then plugged in again in a later
// world; and reached over USB too, plugged in again in the same world while
// the window watches), replies that stop the transfer, and files the device
// cannot take. Each shows its one message, ends the job with the plug
// callback registered, and leaves the device as the checker expects; after
// a replug a second run completes the device. And the program quitting in
// the middle of the transfer: the window waits for the engine to end.
#include "QvErrorText.h"
#include "QvModalRuns.h"
#include "QvHWUpdateCodes.h"
#include "QvScopeExit.h"
#include "usb/PzDevice.h"
#include "usb/QvUSBDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include "support/QvFlashE2ETest.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// A device unplugged during the transfer: the engine's code in
// "AlertHWFail", the job ended with its ports released and the plug callback
// registered, and the queue moving on to the next job, which finds no ports.
// Plugged in again, the device takes a second run to the fixture's content.
class FlashUnplugTest : public FlashEndToEndTest {
protected:
    std::string Fixture() const override { return kFixtures + "/gs70_unplug"; }
    // The device as the run left it, plugged in again in a later world.
    void PlugInAgainInALaterWorld()
    {
        EndDeviceAndWorld();
        const std::optional<std::string> replugged = QvReadTestFile(Fixture() + "/scenario-replug.xml");
        ASSERT_TRUE(replugged.has_value());
        world.emplace(*replugged);
        ASSERT_TRUE(world->Started()) << world->Error();
        ConnectFlashDevice();
    }
    // The device's second run, from the agreement to "update successful."
    // and the job ended.
    void RunAgainToSuccess()
    {
        Alerts::messages.clear();
        AnswerAgreement();
        AnswerStart();
        window->QueueJob(FlashJob(Fixture() + "/image.flash"));
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Alerts::messages.size() == 2; }, 60000));
        EXPECT_EQ(window->GetEngineResult(), kQvOK);
        EXPECT_EQ(Alerts::messages.back(), static_cast<const char*>(window->FormatDeviceText("%s update successful.")));
        ExpectJobEnded();
    }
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
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Alerts::messages.size() == 3; }, 60000));
    EXPECT_FALSE(world->World().IsPlugged("flash"));
    const QvResult result = window->GetEngineResult();
    EXPECT_TRUE(QvFailed(result));
    EXPECT_NE(result, kQvErrCancelled);
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(result)));
    EXPECT_EQ(statusAtFailure, "Updating Flash Memory: Error.");
    // The next job ran its questions, then found the ports gone.
    const std::string warning = static_cast<const char*>(window->FormatDeviceText(kPresetWarning));
    EXPECT_EQ(Alerts::messages[0], warning);
    EXPECT_EQ(Alerts::messages[1], warning);
    EXPECT_EQ(Alerts::messages[2].rfind("Error opening MIDI ports.", 0), 0u) << Alerts::messages[2];
    ExpectJobEnded();

    // The device comes back in a later world as it was left, and a second
    // run completes it.
    ASSERT_NO_FATAL_FAILURE(PlugInAgainInALaterWorld());
    ASSERT_NO_FATAL_FAILURE(RunAgainToSuccess());
    EXPECT_EQ(EndWorldAndCheck("intact", "/dump-replug"), 0);
}

// A device unplugged right after its last data message: the image is whole,
// but the closing handshake never reached the device. The run is a failure
// that says so, never "update successful."; plugged in again in a later
// world, the device takes a second run to the fixture's content.
class FlashClosingStepTest : public FlashUnplugTest {
protected:
    std::string Fixture() const override { return kFixtures + "/gs70_unplug_after_last"; }
};

TEST_F(FlashClosingStepTest, AMissingClosingStepIsAFailureAndASecondRunCompletesTheDevice)
{
    std::string failText;
    std::string statusAtFailure;
    AnswerAgreement();
    AnswerStart();
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        statusAtFailure = StatusText();
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && !failText.empty(); }, 60000));
    EXPECT_FALSE(world->World().IsPlugged("flash"));
    EXPECT_EQ(window->GetEngineResult(), kQvHWErrClosingStepMissing);
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(kQvHWErrClosingStepMissing)));
    EXPECT_EQ(statusAtFailure, "Updating Flash Memory: Error.");
    ExpectJobEnded();

    ASSERT_NO_FATAL_FAILURE(PlugInAgainInALaterWorld());
    ASSERT_NO_FATAL_FAILURE(RunAgainToSuccess());
    EXPECT_EQ(EndWorldAndCheck("intact", "/dump-replug"), 0);
}

// The same GS70 reached over USB too (its MIDI still on the platform's
// ports), so that the window hears it leave and come back. Unplugged
// during the transfer, it shows no version while away; plugged in again in
// the same world, running its boot code with part of the image written, the
// window asks it anew and the firmware's row asks for attention. A second
// run in the same world completes the device and the row is up to date.
// The row while the device is away and after it is back come from the
// window's plug handling, so a window deaf to plugs after a failed run
// fails here.
class FlashUSBUnplugTest : public FlashUnplugTest {
protected:
    std::string ScenarioText() const override
    {
        std::string text = FlashUnplugTest::ScenarioText();
        const std::string device = "<device id=\"flash\">";
        const size_t at = text.find(device);
        if (at == std::string::npos)
            return "";
        text.insert(at + device.size(), "\n    <usb product=\"0x5147\" location=\"0x14100000\" name=\"GS70\"/>");
        return text;
    }
    void SetUp() override
    {
        FlashUnplugTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The device as a scan over USB finds it: with its USB device object.
        QvUSBDevice* usb = nullptr;
        QvArray<QvUSBDevice*> list(8, 8);
        PzDevice::GetUSBDeviceManager()->GetDeviceList(list);
        for (u32 i = 0; i < list.GetCount(); ++i)
            if ((*list.Get(i))->info.productId == 0x5147)
                usb = *list.Get(i);
        ASSERT_NE(usb, nullptr);
        app.GetHWMgr().ConnectDevice(nullptr);
        ASSERT_TRUE(ConnectPortDevice(HostIn(), HostOut(), DeviceId(), 1000, usb));
        ASSERT_NO_FATAL_FAILURE(LoadReleaseList("1.01"));
    }
};

TEST_F(FlashUSBUnplugTest, AfterThePlugTheRowAsksForAttentionAndASecondRunCompletesTheDevice)
{
    EXPECT_EQ(RowState(kFlashMemoryRow), "1.00|1.01 caut");
    std::string failText;
    AnswerAgreement();
    AnswerStart();
    driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
        failText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
    });
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && !failText.empty(); }, 60000));
    EXPECT_FALSE(world->World().IsPlugged("flash"));
    EXPECT_EQ(failText, static_cast<const char*>(QvErrorToString(window->GetEngineResult())));
    ExpectJobEnded();
    driver->WaitUntil([&] { return RowState(kFlashMemoryRow) == "-|1.01 QUES"; });
    EXPECT_EQ(RowState(kFlashMemoryRow), "-|1.01 QUES");

    ASSERT_TRUE(world->World().Plug("flash"));
    driver->WaitUntil([&] { return RowState(kFlashMemoryRow) == "Unknown|1.01 caut"; });
    EXPECT_EQ(RowState(kFlashMemoryRow), "Unknown|1.01 caut");
    driver->SaveScreenshot(Window(), "FlashFlow-plugged-again");

    ASSERT_NO_FATAL_FAILURE(RunAgainToSuccess());
    // The device answers the image's version only once its memory holds
    // every byte of the image (the dump of this world holds both runs'
    // handshakes, so the checker's single-run verdict does not apply).
    driver->WaitUntil([&] { return RowState(kFlashMemoryRow) == kUpToDate; });
    EXPECT_EQ(RowState(kFlashMemoryRow), kUpToDate);
    EXPECT_EQ(app.GetHWMgr().GetDevice().GetFirmwareVersion(), 0x01010000u);
}

// A device whose replies fail the transfer: silent to every data message,
// or answering one with a status that stops it (the faults no resend
// survives). "AlertHWFail" with the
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
        Alerts::messages.clear();
        AnswerAgreement();
        const std::string file = *fault.file != 0 ? kFixtures + "/" + fault.file : damaged;
        window->QueueJob(FlashJob(file));
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && Alerts::messages.size() == 2; }));
        EXPECT_EQ(Alerts::messages[0], static_cast<const char*>(window->FormatDeviceText(kPresetWarning)));
        EXPECT_EQ(Alerts::messages[1], static_cast<const char*>(window->FormatDeviceText(fault.text)));
        if (fault.withReason) {
            EXPECT_FALSE(Alerts::explanations.back().empty());
        }
        ExpectJobEnded();
    }
    EXPECT_EQ(EndWorldAndCheck("incomplete"), 0);
    const std::optional<std::string> before = QvReadTestFile(Fixture() + "/truth/pre-state.bin");
    const std::optional<std::string> after = QvReadTestFile(Fixture() + "/dump/memory-normal.bin");
    ASSERT_TRUE(before && after);
    EXPECT_TRUE(*before == *after) << "the device's memory changed";
}

// The program quits on a signal while the engine writes: every window that
// waits for an answer is answered as Cancel and the main window is closed,
// as the program's exit does. The close waits for the engine's end, so the
// device holds the whole image, and the engine's final report hands the
// engine and the device's ports back without a job or a box.
TEST_F(FlashEndToEndTest, AQuitDuringTheTransferWaitsForTheEngineToEnd)
{
    AnswerAgreement();
    AnswerStart();
    window->QueueJob(FlashJob(Fixture() + "/image.flash"));
    ASSERT_TRUE(driver->WaitUntil([&] { return !maker.made.empty() && Progress() > 0; }, 60000));
    const size_t alertsBefore = Alerts::messages.size();
    const QvScopeExit runOn([] { QvModalRuns::EndQuit(); });
    QvModalRuns::BeginQuit();
    window->EndDlg(kQvDlgResultCancel);
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    EXPECT_EQ(window->GetMIDIIO().GetInputPort(), nullptr);
    EXPECT_EQ(Alerts::messages.size(), alertsBefore) << testing::PrintToString(Alerts::messages);
    const std::string log = QvReadTestFile(LogPath()).value_or("");
    EXPECT_NE(log.find("The window closes while an update runs: waiting for it to end first."), std::string::npos);
    EXPECT_NE(log.find("The update ended; the window closes."), std::string::npos);
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

}  // namespace
