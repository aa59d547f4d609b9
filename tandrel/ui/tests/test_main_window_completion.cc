// The main window's update completion with scripted engines, on the display
// and over a simulated world whose units end the power-cycle watch by being
// plugged again: the final report's entry steps, the success texts and power
// cycles by device, the Osmar, Lyrant, PL49 and wireless phases, the failure
// alert, and the report that finds no job. The job is made current as the
// dispatcher does; the engine's own final report reaches the window through
// its events. Alerts are answered through the layer's alert runner.
#include "DeviceNameTable.h"
#include "IQvTndrUi.h"
#include "QvCaptureSink.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvErrorText.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvScriptedUpdateEngine.h"
#include "QvSimTestWorld.h"
#include "QvSystemUtils.h"
#include "QvTempFolder.h"
#include "QvTestDisplay.h"
#include "QvWindowTestDriver.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr u16 kUnitProduct = 0x414B;
constexpr u16 kKeysProduct = 0x5164;
constexpr const char* kItem = "Flash Memory";
constexpr u32 kFlash = 3;
constexpr u32 kUsb = 2;

// A unit of the maker on USB with its MIDI on the platform's ports, and a
// keyboard that is on USB only while it runs.
const std::string kWorld = std::string(QV_FLASH_SCENARIOS) + "/power-cycle-units.xml";

// The device the window reads, as a test sets it, with the changes the
// completion makes.
class FakeDevices : public IQvTndrDeviceSource {
public:
    QvTndrDeviceFacts GetCurrentDevice() override { return device; }
    void SetCurrentDeviceId(u32 id) override { device.deviceId = id; }
    void ForgetCurrentUSBDevice() override
    {
        device.hasUSBDevice = false;
        ++forgotten;
    }
    void QueryCurrentVersions() override { ++queried; }
    QvTndrDeviceFacts device;
    int forgotten = 0;
    int queried = 0;
};

// The wireless dialogs, answered as a test sets them.
class FakeUi : public QvTndrNoUi {
public:
    i32 RunPassThruPrompt(QvHWUpdateEngine&, u32 deviceId, GtkWindow*) override
    {
        asked.push_back("prompt " + Hex(deviceId));
        return passThruAnswer;
    }
    i32 RunPreparePassThru(QvHWUpdateEngine&, u32 deviceId, GtkWindow*) override
    {
        asked.push_back("prepare " + Hex(deviceId));
        return passThruAnswer;
    }
    i32 RunCheckWirelessVersion(u32 deviceId, GtkWindow*) override
    {
        asked.push_back("check " + Hex(deviceId));
        return kQvDlgResultOK;
    }
    i32 RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>&, bool, QvTandrelDevice*&) override
    {
        asked.push_back("devices");
        return kQvDlgResultCancel;
    }
    static std::string Hex(u32 value)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%X", value);
        return text;
    }
    i32 passThruAnswer = kQvDlgResultOK;
    std::vector<std::string> asked;
};

// The alerts shown, each answered with the button labelled as the next
// answer says (none left: the first button).
using Alerts = QvRecordedAlerts;

class CompletionWindow : public QvDialogTndr_Main {
public:
    using QvDialogTndr_Main::QvDialogTndr_Main;
    using QvDialogTndr_Main::TakeCurrentJob;
};

std::unique_ptr<JOB> FirmwareJob(u32 itemType, u32 options, const char* name = kItem)
{
    auto job = std::make_unique<JOB>(JOB::kRelease, nullptr, nullptr);
    job->Software = JOB::SOFTWARE{name, itemType};
    job->EngineOptions = options;
    return job;
}

class CompletionTest : public QvMainWindowTestOf<CompletionWindow> {
protected:
    void SetUp() override
    {
        std::string problem;
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        const std::optional<std::string> world = QvReadTestFile(kWorld);
        ASSERT_TRUE(world) << "no world " << kWorld;
        ASSERT_TRUE(StartWorld(*world, true));
        ASSERT_TRUE(StartDialogLayer());
        UseUi(&ui);
        ASSERT_EQ(StartUp(app), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
        Alerts::Reset();
        RunAlerts(&Alerts::Run);
    }

    void SetDevice(u32 id, u32 attributes, bool onUSB = false, u16 product = kUnitProduct)
    {
        devices.device = QvTndrDeviceFacts();
        devices.device.deviceId = id;
        devices.device.attributes = attributes;
        devices.device.connected = true;
        devices.device.hasUSBDevice = onUSB;
        devices.device.usbProductId = onUSB ? product : 0;
    }
    // A scripted engine for the current device whose runs end with result.
    std::unique_ptr<QvScriptedUpdateEngine> Engine(QvResult result = kQvOK)
    {
        auto engine = std::make_unique<QvScriptedUpdateEngine>();
        // Through the server: no flash file is needed to start it.
        engine->ScriptDetect({QvHWUpdateEngine::kDeviceThroughServer, devices.device.deviceId, 0, 0});
        engine->ScriptUpdate(result);
        return engine;
    }
    // Makes job current and starts engine with the job's options, as a flow
    // does at its end; the window owns the engine from its final report on.
    std::shared_ptr<QvScriptedEngineLog> Start(std::unique_ptr<JOB> job, std::unique_ptr<QvScriptedUpdateEngine> engine)
    {
        std::shared_ptr<QvScriptedEngineLog> log = engine->Log();
        const u32 options = job->EngineOptions;
        window->TakeCurrentJob(std::move(job));
        window->EngineStarting();
        const QvResult started =
            engine->StartUpdate(options, nullptr, nullptr, &QvDialogTndr_Main::UpdateProgressCallback, &*window);
        EXPECT_GE(started, 0);
        if (started >= 0)
            static_cast<void>(engine.release());
        return log;
    }
    // Until the job has ended and its engine is deleted.
    bool WaitForEnd(const std::shared_ptr<QvScriptedEngineLog>& log)
    {
        return driver->WaitUntil([&] {
            return window->GetCurrentJob() == nullptr && window->GetEventNesting() == 0 && log->Get().deleted;
        });
    }
    // Power cycles as the world's unit does: gone, then back.
    void ExpectPowerCycle(const char* unit, int* cycles)
    {
        driver->ExpectModal("HWPowerCycle", [this, unit, cycles](GtkWindow* dialog) {
            ++*cycles;
            driver->SaveScreenshot(dialog, std::string("Completion-power-cycle-") + unit);
            // The USB list sees it go before it comes back.
            const u16 product = std::string(unit) == "keys" ? kKeysProduct : kUnitProduct;
            EXPECT_TRUE(world->World().Unplug(unit));
            EXPECT_TRUE(driver->WaitUntil([product] { return ListedUSBDevice(product) == nullptr; }));
            EXPECT_TRUE(world->World().Plug(unit));
        });
    }
    bool Shown(const std::string& text) const
    {
        return std::find(Alerts::shown.begin(), Alerts::shown.end(), text) != Alerts::shown.end();
    }
    std::string Successful(u32 id) const { return std::string(GetMIDIDeviceName(id)) + " update successful."; }

    FakeDevices devices;
    FakeUi ui;
};

// A run that succeeds: the status line, the engine closed and deleted, the
// versions read again, the plug callback registered and the queue free.
// Only the last job of a queue says "update successful"; a chained job goes
// to the head of the queue and runs next.
TEST_F(CompletionTest, ASuccessfulRunEndsTheJobAndQueuesItsChain)
{
    SetDevice(0x30002, QvTndrDeviceFacts::kAttrMIDI);
    QvCaptureSink sink;
    std::string status;
    Alerts::onShow = [&](const QvPlatformAlert&) { status = StatusText(); };
    std::shared_ptr<QvScriptedEngineLog> log = Start(FirmwareJob(kFlash, 0), Engine());
    ASSERT_TRUE(WaitForEnd(log));
    Alerts::onShow = nullptr;
    EXPECT_EQ(status, std::string("Updating ") + kItem + ": Done.");
    EXPECT_EQ(log->Get().closes >= 1, true);
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{Successful(0x30002)});
    EXPECT_EQ(devices.queried, 1);
    EXPECT_NE(window->GetUSBCallbackID(), 0u);
    EXPECT_EQ(window->GetEngineResult(), 0);
    EXPECT_NE(sink.Text().find("Firmware update complete\n"), std::string::npos);

    // With a chained job the chain runs next, and this job says nothing.
    Alerts::shown.clear();
    std::unique_ptr<JOB> job = FirmwareJob(kFlash, QvHWUPDATEOPTION_KEEPPATCHES);
    job->ChainedJob = FirmwareJob(kFlash, QvHWUPDATEOPTION_KEEPPATCHES | QvHWUPDATEOPTION_SILENT, "Second");
    JOB* chained = job->ChainedJob.get();
    auto engine = Engine();
    QvScriptedUpdateEngine* finished = engine.get();
    log = engine->Log();
    window->TakeCurrentJob(std::move(job));
    window->EngineStarting();
    window->OnUpdateFinished(engine.release(), kQvOK);
    EXPECT_TRUE(log->Get().deleted);
    ASSERT_FALSE(window->GetJobQueue().empty());
    EXPECT_EQ(window->GetJobQueue().front().get(), chained);
    EXPECT_TRUE(Alerts::shown.empty());
    static_cast<void>(finished);

    // A second final report while a job is current and no engine runs for
    // it changes nothing: the engine it carries is not the window's.
    auto stray = Engine();
    std::shared_ptr<QvScriptedEngineLog> strayLog = stray->Log();
    window->TakeCurrentJob(FirmwareJob(kFlash, 0));
    window->OnUpdateFinished(stray.get(), kQvOK);
    EXPECT_NE(window->GetCurrentJob(), nullptr);
    EXPECT_EQ(strayLog->Get().closes, 0);
    EXPECT_FALSE(strayLog->Get().deleted);
    EXPECT_TRUE(Alerts::shown.empty());
    window->TakeCurrentJob(nullptr);
}

// Who is asked to power-cycle and who is told of the success, by the
// device's connection, its power and whether it restarts itself.
TEST_F(CompletionTest, SuccessTextsAndPowerCyclesFollowTheDevice)
{
    constexpr u32 USB = QvTndrDeviceFacts::kAttrUSB;
    constexpr u32 MIDI = QvTndrDeviceFacts::kAttrMIDI;
    constexpr u32 AC = QvTndrDeviceFacts::kAttrACPower;
    constexpr u32 REBOOT = QvTndrDeviceFacts::kAttrAutoReboot;
    const std::string turnOff = "\n\nPlease turn off your %s, then turn it back on.";
    struct Case {
        const char* name;
        u32 id;
        u32 attributes;
        u32 itemType;
        const char* unit;  // the world's unit the power cycle watches; null: none
        bool turnOffHint;
        bool pedal;
    } cases[] = {
        {"midi", 0x30002, MIDI, kFlash, nullptr, false, false},
        {"midi-ac", 0x30005, MIDI | AC, kFlash, nullptr, true, false},
        {"midi-ac-reboot", 0x30005, MIDI | AC | REBOOT, kFlash, nullptr, false, false},
        {"usb", 0xC0001, USB, kFlash, "unit", false, false},
        {"usb-reboot", 0xC0001, USB | REBOOT, kFlash, nullptr, false, false},
        {"usb-flash-exempt", 0x80009, USB, kFlash, nullptr, false, false},
        {"usb-item-exempt-id", 0x80009, USB, kUsb, "unit", false, false},
        {"lyrant-usb-item-reboot", 0x70000, USB | REBOOT, kUsb, "unit", false, false},
        {"tessel-live-usb-item-reboot", 0x140000, USB | REBOOT, kUsb, "unit", false, false},
        {"lyrant-flash-reboot", 0x70000, USB | REBOOT, kFlash, nullptr, false, false},
        {"pianetta", 0x170006, MIDI, kFlash, "keys", false, false},
        {"pedal", 0x3000A, MIDI, kFlash, nullptr, false, true},
        {"pedal-usb-item", 0x3000B, MIDI, kUsb, nullptr, false, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const bool onUSB = (test.attributes & USB) != 0;
        SetDevice(test.id, test.attributes, onUSB);
        Alerts::shown.clear();
        int cycles = 0;
        if (test.unit != nullptr)
            ExpectPowerCycle(test.unit, &cycles);
        std::shared_ptr<QvScriptedEngineLog> log = Start(FirmwareJob(test.itemType, 0), Engine());
        ASSERT_TRUE(WaitForEnd(log));
        EXPECT_EQ(cycles, test.unit != nullptr ? 1 : 0);
        std::string success = Successful(test.id);
        if (test.turnOffHint) {
            QvStringEx hint;
            hint.FormatSPrint(turnOff.c_str(), GetMIDIDeviceName(test.id));
            success += static_cast<const char*>(hint);
        }
        std::vector<std::string> expected{success};
        if (test.pedal)
            expected.push_back(
                "IMPORTANT:\n\nTo ensure that the onboard pedal functions properly, move it from heel-down to toe-down "
                "until the Wah switch (beneath the pedal) clicks and the red LED is lit.\n\nWait 10 seconds, then "
                "click back to Volume.");
        EXPECT_EQ(Alerts::shown, expected);
        EXPECT_NE(window->GetUSBCallbackID(), 0u);
    }
}

// The Osmar's code run, then the patch wizard and the presets run, unless the
// patches are kept; Cancel in the alert or the wizard ends as cancelled.
TEST_F(CompletionTest, OsmarRunsItsCodeThenItsPresets)
{
    const std::string codeDone =
        "Update complete.\n\nPress the SAVE button to return Osmar to normal operation. (If it does not, try Power Off "
        "then On).\n\nIf the Osmar still fails to operate, press Cancel on this dialog and try running the update "
        "again.\n\nOtherwise, press OK to continue.";
    const std::string presetsDone =
        "Factory Presets Complete.\n\nOsmar should be expanding the factory presets now.\n\nAllow Osmar time to "
        "complete this task. When complete, Osmar's display will return to the Test Display, press the REVERB button "
        "to Exit.\n\nYou may close this dialog.";
    constexpr u32 CODE = QvHWUPDATEOPTION_UPSECT_CODE;
    constexpr u32 PRESETS = QvHWUPDATEOPTION_UPSECT_MODPRST;
    constexpr u32 KEEP = QvHWUPDATEOPTION_KEEPPATCHES;
    struct Case {
        const char* name;
        u32 options;
        const char* alertAnswer;
        int wizardPages;  // pages gone through; 5: the whole wizard
        bool wizardCancelled;
        std::vector<u32> runs;
        bool succeeded;
    } cases[] = {
        {"presets", CODE, "OK", 5, false, {CODE, PRESETS}, true},
        {"keep", CODE | KEEP, "OK", 0, false, {CODE | KEEP}, true},
        {"alert-cancel", CODE, "Cancel", 0, false, {CODE}, false},
        {"wizard-cancel", CODE, "OK", 2, true, {CODE}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetDevice(0x30008, QvTndrDeviceFacts::kAttrMIDI);
        Alerts::shown.clear();
        Alerts::answers = {test.alertAnswer};
        int pages = 0;
        const int shownPages = test.wizardCancelled ? test.wizardPages + 1 : test.wizardPages;
        for (int page = 0; page < shownPages; ++page) {
            driver->ExpectModal("OsmarWizard", [&, page](GtkWindow* wizard) {
                ++pages;
                const bool cancel = test.wizardCancelled && page == test.wizardPages;
                EXPECT_TRUE(driver->Click(driver->FindControl(wizard, cancel ? "7TOW.7" : "7TOW.6")));
            });
        }
        std::shared_ptr<QvScriptedEngineLog> log = Start(FirmwareJob(kFlash, test.options), Engine());
        ASSERT_TRUE(WaitForEnd(log));
        EXPECT_EQ(pages, shownPages);
        EXPECT_EQ(log->Get().runOptions, test.runs);
        std::vector<std::string> expected{codeDone};
        if (test.runs.size() == 2)
            expected.push_back(presetsDone);
        if (test.succeeded)
            expected.push_back(Successful(0x30008));
        EXPECT_EQ(Alerts::shown, expected);
    }
}

// A Lyrant in update mode: the erase run, then the firmware run, with the
// boot code for 0x70004 only.
TEST_F(CompletionTest, LyrantErasesThenWritesItsFirmware)
{
    constexpr u32 ERASE = QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS;
    for (const u32 id : {0x70004u, 0x70000u}) {
        SCOPED_TRACE(id);
        SetDevice(id, QvTndrDeviceFacts::kAttrMIDI);
        QvCaptureSink sink;
        std::shared_ptr<QvScriptedEngineLog> log = Start(FirmwareJob(kFlash, ERASE), Engine());
        ASSERT_TRUE(WaitForEnd(log));
        const u32 second = id == 0x70004 ? QvHWUPDATEOPTION_UPSECT_BOOTCODE : 0u;
        EXPECT_EQ(log->Get().runOptions, (std::vector<u32>{ERASE, second}));
        const auto lines = sink.LinesAtLevel(0);
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Lyrant flash sector erase complete.\n"), lines.end());
        EXPECT_NE(std::find(lines.begin(), lines.end(), "Performing Lyrant firmware update...\n"), lines.end());
    }
}

// The PL49 goes through its phases by the bits its engine leaves, each after
// a power cycle the world's unit ends; a USB firmware that is too old stops
// it with a box titled with the model and ends it as cancelled.
TEST_F(CompletionTest, PL49RunsItsPhasesAfterPowerCycles)
{
    SetDevice(0x80004, QvTndrDeviceFacts::kAttrUSB, true);
    int cycles = 0;
    ExpectPowerCycle("unit", &cycles);
    ExpectPowerCycle("unit", &cycles);
    auto engine = Engine();
    engine->ScriptOptionsAfterRuns({0x10000, 0x20000, 0x40000});
    QvCaptureSink sink;
    std::shared_ptr<QvScriptedEngineLog> log = Start(FirmwareJob(kFlash, 0), std::move(engine));
    ASSERT_TRUE(WaitForEnd(log));
    EXPECT_EQ(cycles, 2);
    EXPECT_EQ(log->Get().runOptions, (std::vector<u32>{0, 0x10000, 0x20000}));
    const auto lines = sink.LinesAtLevel(0);
    for (const char* line :
         {"Hushbox Keyboard prepared for update...\n", "Hushbox Keyboard Update phase 2 complete...\n",
          "Hushbox Keyboard Update finished.\n", "Starting next phase of PL49 firmware update...\n"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    // A flash item on the PL49 needs no power cycle at the end.
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{Successful(0x80004)});

    Alerts::shown.clear();
    engine = Engine();
    engine->ScriptOptionsAfterRuns({0x80000});
    const std::string tooOld = "Please update your Hushbox PL49 USB firmware before attempting this operation.\n";
    QvCaptureSink second;
    log = Start(FirmwareJob(kFlash, 0), std::move(engine));
    ASSERT_TRUE(WaitForEnd(log));
    EXPECT_EQ(Alerts::shown, std::vector<std::string>{tooOld});
    const std::string titled =
        "MesssageBox: Title=" + std::string(GetMIDIDeviceName(0x80004)) + " Msg=" + tooOld + "\n";
    EXPECT_NE(second.Text().find(titled), std::string::npos);
    EXPECT_EQ(log->Get().runOptions.size(), 1u);
}

// A first-generation wireless unit that needs its pass-thru run: the receiver
// 0x190015 goes on as 0x190001, which the panel shows; a cancelled pass-thru
// says the device was not found and ends the job.
TEST_F(CompletionTest, WirelessUnitsRunTheirPassThruPhase)
{
    struct Case {
        const char* name;
        u32 id;
        i32 answer;
        const char* asked;
        u32 finalId;
    } cases[] = {
        {"receiver", 0x190015, kQvDlgResultOK, "prepare 190001", 0x190001},
        {"unit", 0x190003, kQvDlgResultOK, "prompt 190003", 0x190003},
        {"unit-cancelled", 0x190003, kQvDlgResultCancel, "prompt 190003", 0x190003},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetDevice(test.id, QvTndrDeviceFacts::kAttrMIDI, true);
        Alerts::shown.clear();
        ui.asked.clear();
        ui.passThruAnswer = test.answer;
        devices.forgotten = 0;
        auto engine = Engine();
        engine->ScriptPassThruRuns(1);
        const bool ok = test.answer == kQvDlgResultOK;
        if (ok)
            driver->ExpectModal("MIDIScanBoxAll", [this](GtkWindow* scan) { driver->CloseWindow(scan); });
        std::shared_ptr<QvScriptedEngineLog> log =
            Start(FirmwareJob(kFlash, QvHWUPDATEOPTION_KEEPPATCHES), std::move(engine));
        ASSERT_TRUE(WaitForEnd(log));
        EXPECT_EQ(devices.device.deviceId, test.finalId);
        const std::string turnOn =
            test.id == 0x190015
                ? "Turn the " + std::string(GetMIDIDeviceName(0x190015)) +
                      " OFF and than turn it back ON.\nOnce the AUDIO light (green) is the "
                      "only one lit, press the OK button"
                : "Turn the " + std::string(GetMIDIDeviceName(test.id)) + " ON and click the OK button.";
        if (!ok) {
            EXPECT_EQ(ui.asked, std::vector<std::string>{test.asked});
            EXPECT_EQ(Alerts::shown, (std::vector<std::string>{turnOn, "Unable to detect the device.\n\nPlease "
                                                                       "perform the update again."}));
            EXPECT_EQ(log->Get().runOptions.size(), 1u);
            continue;
        }
        EXPECT_EQ(log->Get().runOptions.size(), 2u);
        EXPECT_EQ(log->Get().deviceIDsSet, test.id == 0x190015 ? std::vector<u32>{0x190001} : std::vector<u32>{});
        EXPECT_EQ(Alerts::shown, (std::vector<std::string>{turnOn, Successful(test.finalId)}));
        // The version check, then the re-scan the completion asks for.
        EXPECT_EQ(ui.asked, (std::vector<std::string>{test.asked, "check " + FakeUi::Hex(test.finalId), "devices"}));
        EXPECT_EQ(devices.forgotten, 1);
        GtkWidget* name = driver->FindControl(Window(), "7TDR.11");
        EXPECT_EQ(gtk_label_get_text(GTK_LABEL(name)), std::string(GetMIDIDeviceName(test.finalId)));
    }
}

// A failed run shows one alert with the result's text (and the engine's
// inner result for the patch steps); a Lyrant behind the KELzr Live also
// gets the hint; a cancelled run shows nothing. The status says "Error.".
TEST_F(CompletionTest, AFailedRunShowsOneAlert)
{
    struct Case {
        const char* name;
        u32 id;
        bool kelzr;
        QvResult result;
        QvResult inner;
        bool alert;
        const char* recoveryBundle;  // the tones the engine kept in a file; null: none
    } cases[] = {
        {"lost", 0x30002, false, kQvHWErrNoAnswer, kQvOK, true, nullptr},
        {"patch-read", 0x30002, false, kQvHWErrPatchRead, kQvHWErrCorruptFile, true, nullptr},
        {"patch-write", 0x30002, false, kQvHWErrPatchWrite, kQvHWErrToneBuffer, true, nullptr},
        {"lyrant-kelzr", 0x70000, true, kQvHWErrNoAnswer, kQvOK, true, nullptr},
        {"cancelled", 0x30002, false, kQvErrCancelled, kQvOK, false, nullptr},
        {"tones-kept-in-a-file", 0x30002, false, kQvMIDIErrSendFailed, kQvOK, true, "/t/Tones kept during update.qvb"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        SetDevice(test.id, QvTndrDeviceFacts::kAttrMIDI, test.kelzr, 0x4650);
        Alerts::shown.clear();
        std::string alertText;
        if (test.alert) {
            driver->ExpectModal("AlertHWFail", [&](GtkWindow* alert) {
                EXPECT_EQ(gtk_window_get_title(alert), std::string(app.GetProductName()));
                alertText = gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0")));
                EXPECT_EQ(StatusText(), std::string("Updating ") + kItem + ": Error.");
                driver->SaveScreenshot(alert, std::string("AlertHWFail-") + test.name);
                EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
            });
        }
        auto engine = Engine(test.result);
        engine->ScriptInnerResult(test.inner);
        if (test.recoveryBundle != nullptr)
            engine->ScriptRecoveryBundle(test.recoveryBundle);
        QvCaptureSink sink;
        std::shared_ptr<QvScriptedEngineLog> log = Start(FirmwareJob(kFlash, 0), std::move(engine));
        ASSERT_TRUE(WaitForEnd(log));
        EXPECT_EQ(window->GetEngineResult(), test.result);
        std::string expected = test.alert ? static_cast<const char*>(QvErrorToString(test.result)) : "";
        if (test.inner != kQvOK)
            expected += "\n" + std::string(QvErrorToString(test.inner));
        if (test.recoveryBundle != nullptr)
            expected += "\n\nYour patches were saved to \"" + std::string(test.recoveryBundle) +
                        "\". Load this bundle into the device to get them back.";
        EXPECT_EQ(alertText, expected);
        EXPECT_EQ(sink.Text().find("Message Box: " + expected + "\n") != std::string::npos, test.alert);
        std::vector<std::string> boxes;
        if (test.kelzr)
            boxes.push_back("Lyrant update failures could be the result of your KELzr Live not having the latest "
                            "Flash Memory.\n\nCheck to make sure your KELzr Live is at version 2.11 or higher.");
        EXPECT_EQ(Alerts::shown, boxes);
        EXPECT_EQ(devices.queried, 0);
        EXPECT_EQ(log->Get().closes >= 1, true);
        EXPECT_NE(window->GetUSBCallbackID(), 0u);
    }
}

// A TesselLive update finished from boot code without a record of the
// version it started from: after the success the user is told that the
// patches may need restoring; with the carry-over judged, nothing more.
TEST_F(CompletionTest, AnUnjudgedCarryOverIsToldAfterTheSuccess)
{
    const std::string restore =
        "The update was finished from the device's boot code, and the program cannot tell which version it started "
        "from. If your patches sound wrong, restore them from the bundle you saved before the update.";
    for (const bool unknown : {true, false}) {
        SCOPED_TRACE(unknown);
        SetDevice(0x140000, QvTndrDeviceFacts::kAttrMIDI);
        Alerts::shown.clear();
        auto engine = Engine();
        engine->ScriptCarryOverUnknown(unknown);
        std::shared_ptr<QvScriptedEngineLog> log = Start(FirmwareJob(kFlash, 0), std::move(engine));
        ASSERT_TRUE(WaitForEnd(log));
        std::vector<std::string> expected{Successful(0x140000)};
        if (unknown)
            expected.push_back(restore);
        EXPECT_EQ(Alerts::shown, expected);
    }
}

// A final report that finds no current job (the quit path let the job go
// while the engine ran) still closes and deletes its engine and releases
// the window's MIDI ports; a stray report of a run already finished touches
// nothing.
TEST_F(CompletionTest, AReportWithoutAJobStillGivesBackTheEngineAndPorts)
{
    const QvStringEx out("Palomir P6:Palomir P6 In");
    const QvStringEx in("Palomir P6:Palomir P6 Out");
    ASSERT_EQ(window->GetMIDIIO().AttachSysIOPorts(&out, &in), kQvOK);
    ASSERT_NE(window->GetMIDIIO().GetInputPort(), nullptr);
    auto engine = Engine();
    std::shared_ptr<QvScriptedEngineLog> log = engine->Log();
    window->EngineStarting();
    QvCaptureSink sink;
    window->OnUpdateFinished(engine.release(), kQvOK);
    EXPECT_NE(sink.Text().find("Firmware update complete, but no job pending\n"), std::string::npos);
    EXPECT_EQ(log->Get().closes, 1);
    EXPECT_TRUE(log->Get().deleted);
    EXPECT_EQ(window->GetMIDIIO().GetInputPort(), nullptr);
    EXPECT_EQ(window->GetMIDIIO().GetOutputPort(), nullptr);
    EXPECT_NE(window->GetUSBCallbackID(), 0u);

    auto stray = Engine();
    std::shared_ptr<QvScriptedEngineLog> strayLog = stray->Log();
    window->OnUpdateFinished(stray.get(), kQvOK);
    EXPECT_EQ(strayLog->Get().closes, 0);
    EXPECT_FALSE(strayLog->Get().deleted);
    EXPECT_TRUE(Alerts::shown.empty());
}

}  // namespace
