// The flash families whose update runs in phases of the window's own, end
// to end on the simulated world with the program's engines: a Pianetta
// keyboard (the power cycle ended by the keyboard's return on USB), an
// Osmar amplifier through both wizards (the code phase, then the preset
// phase, or a Cancel that writes nothing more), and Lyrant guitars (the
// sector erase then the firmware of a guitar in update mode, the Lyrant
// Standard's version floor, and an Osmar too old to pass a guitar on).
#include "support/QvFlashE2ETest.h"

#include "usb/PzDevice.h"
#include "usb/QvUSBDeviceManager.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr const char* kSuccess = "%s update successful.";

// The alerts as the fixture records them, each answered with the button
// labelled as the next answer says (none left, or no such label: the first
// button).
struct Answers {
    static inline std::vector<std::string> next;
    static std::optional<int> Run(const QvPlatformAlert& alert, GtkWindow* parent)
    {
        const std::optional<int> first = Alerts::Run(alert, parent);
        if (next.empty())
            return first;
        const std::string label = next.front();
        next.erase(next.begin());
        // No labels: the one "OK".
        const std::vector<std::string> buttons = alert.buttons.empty() ? std::vector<std::string>{"OK"} : alert.buttons;
        for (size_t i = 0; i < buttons.size(); ++i) {
            if (buttons[i] == label)
                return int(i);
        }
        ADD_FAILURE() << "no button \"" << label << "\" on \"" << alert.message << "\" but "
                      << testing::PrintToString(buttons);
        return first;
    }
};

std::string Replaced(std::string text, const std::string& what, const std::string& with)
{
    const size_t at = text.find(what);
    if (at != std::string::npos)
        text.replace(at, what.size(), with);
    return text;
}

// Whether text starts with start.
testing::AssertionResult Starts(const std::string& text, const std::string& start)
{
    if (text.rfind(start, 0) == 0)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "\"" << text << "\" does not start with \"" << start << "\"";
}

// The suites of this file: the device on the world's "Dev" ports, alerts
// answered by label, and the ended job's run to the idle window.
class FamilyTest : public FlashEndToEndTest {
protected:
    QvStringEx HostIn() const override { return "Dev:Dev Out"; }
    QvStringEx HostOut() const override { return "Dev:Dev In"; }
    void SetUp() override
    {
        Answers::next.clear();
        plugCallbacksBefore = PzDevice::GetUSBDeviceManager()->GetCallbackCount();
        FlashEndToEndTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure())
            static_cast<void>(QvSetAlertRunner(&Answers::Run));
    }
    // A window gone leaves no plug callback behind: the next device plugged
    // would reach it.
    void TearDown() override
    {
        FlashEndToEndTest::TearDown();
        EXPECT_EQ(PzDevice::GetUSBDeviceManager()->GetCallbackCount(), plugCallbacksBefore);
    }
    u32 plugCallbacksBefore = 0;
    void RunToIdle(const std::string& file)
    {
        window->QueueJob(FlashJob(file));
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }, 60000));
    }
    std::string Text(const char* format) { return static_cast<const char*>(window->FormatDeviceText(format)); }
    // How many messages the amplifier kept, by its dump's event log.
    size_t KeptMessages(const std::string& dump) const
    {
        const std::optional<std::string> events = QvReadTestFile(dump + "/events.jsonl");
        size_t count = 0;
        for (size_t at = events ? events->find("\"op\":\"message\"") : std::string::npos; at != std::string::npos;
             at = events->find("\"op\":\"message\"", at + 1))
            ++count;
        return count;
    }
};

// --- The Pianetta -----------------------------------------------------------------------------

// A keyboard of each model: its fixture and the USB product it comes back
// as after the power cycle.
struct Keyboard {
    const char* fixture;
    u32 deviceId;
    u16 product;
};

// The keyboard is on USB while it runs, beside its MIDI ports; both leave
// when it is switched off.
class PianettaTest : public FamilyTest, public testing::WithParamInterface<Keyboard> {
protected:
    std::string Fixture() const override { return kFixtures + "/" + GetParam().fixture; }
    u32 DeviceId() const override { return GetParam().deviceId; }
    std::string ScenarioText() const override
    {
        char usb[96];
        std::snprintf(usb, sizeof usb, "\n    <usb product=\"0x%04X\" location=\"0x14200000\" name=\"Pianetta\"/>",
                      unsigned(GetParam().product));
        const std::string opening = "<device id=\"dev\">";
        return Replaced(FamilyTest::ScenarioText(), opening, opening + usb);
    }
};

// The agreement and the start, the image sent, then the power cycle: the
// dialog ends only when the keyboard's own USB product comes back (another
// product would leave it waiting), and the success follows.
TEST_P(PianettaTest, ThePowerCycleEndsWhenTheKeyboardComesBack)
{
    std::vector<std::string> windows;
    driver->ExpectModal("EULABox", [&](GtkWindow* agreement) {
        windows.push_back("EULABox");
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "EULABox.accept")));
        EXPECT_TRUE(driver->Click(driver->FindControl(agreement, "XEUL.3")));
    });
    driver->ExpectModal("AlertHWUpdate", [&](GtkWindow* alert) {
        windows.push_back("AlertHWUpdate");
        EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWU.2")));
    });
    const u16 product = GetParam().product;
    driver->ExpectModal("HWPowerCycle", [&, product](GtkWindow* dialog) {
        windows.push_back("HWPowerCycle");
        driver->SaveScreenshot(dialog, std::string("FlashFlow-power-cycle-") + GetParam().fixture);
        // Nothing the window shows has ended the job yet.
        EXPECT_NE(window->GetCurrentJob(), nullptr);
        EXPECT_TRUE(world->World().Unplug("dev"));
        EXPECT_TRUE(driver->WaitUntil([product] { return ListedUSBDevice(product) == nullptr; }));
        EXPECT_TRUE(world->World().Plug("dev"));
    });
    RunToIdle(Fixture() + "/image.flash");
    driver->SaveScreenshot(Window(), std::string("FlashFlow-ended-") + GetParam().fixture);
    EXPECT_EQ(windows, (std::vector<std::string>{"EULABox", "AlertHWUpdate", "HWPowerCycle"}));
    EXPECT_EQ(Alerts::messages, (std::vector<std::string>{Text(kSuccess)}));
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

INSTANTIATE_TEST_SUITE_P(Keyboards, PianettaTest,
                         testing::Values(Keyboard{"pianetta_intact", 0x170006, 0x5164},
                                         Keyboard{"pianetta_second", 0x170007, 0x5165}),
                         [](const testing::TestParamInfo<Keyboard>& info) { return std::string(info.param.fixture); });

// --- The Osmar amplifier ----------------------------------------------------------------------

constexpr u32 kOsmarId = 0x30008;
constexpr const char* kKeepQuestion = "Upgrading from version 1.00 to 1.01 does not require";
constexpr const char* kCodeComplete = "Update complete.\n\nPress the SAVE button";
constexpr const char* kPresetsComplete = "Factory Presets Complete.";

class OsmarTest : public FamilyTest {
protected:
    u32 DeviceId() const override { return kOsmarId; }
    std::string Fixture() const override { return kFixtures + "/" + fixture; }
    // The pages of a wizard up to the one answered with Cancel (none: every
    // page goes on).
    void ExpectWizard(const std::string& name, int cancelOn = -1)
    {
        const int last = cancelOn < 0 ? 4 : cancelOn;
        for (int page = 0; page <= last; ++page) {
            driver->ExpectModal("OsmarWizard", [this, name, page, cancelOn](GtkWindow* wizard) {
                ++pages[name];
                driver->SaveScreenshot(wizard, "FlashFlow-osmar-" + name + "-" + std::to_string(page));
                const char* button = page == cancelOn ? "7TOW.7" : "7TOW.6";
                EXPECT_TRUE(driver->Click(driver->FindControl(wizard, button)));
            });
        }
    }
    std::string fixture = "osmar_whole";
    std::map<std::string, int> pages;
};

// Not keeping the patches: the flash wizard, the code phase and its
// "Update complete." answered OK, the patch wizard, the preset phase with
// the model defaults and the presets, "Factory Presets Complete.", the
// success. The amplifier holds every part in the image's order.
TEST_F(OsmarTest, TheCodePhaseThenThePresetPhase)
{
    ExpectWizard("flash");
    AnswerAgreement();
    AnswerStart();
    ExpectWizard("patch");
    Answers::next = {"Yes", "No", "OK", "OK"};
    RunToIdle(Fixture() + "/image.flash");
    driver->SaveScreenshot(Window(), "FlashFlow-osmar-presets-ended");
    ASSERT_EQ(Alerts::messages.size(), 5u) << testing::PrintToString(Alerts::messages);
    EXPECT_EQ(Alerts::messages[0], Text(kPresetWarning));
    EXPECT_TRUE(Starts(Alerts::messages[1], kKeepQuestion));
    EXPECT_TRUE(Starts(Alerts::messages[2], kCodeComplete));
    EXPECT_TRUE(Starts(Alerts::messages[3], kPresetsComplete));
    EXPECT_TRUE(Starts(Alerts::messages[4], Text(kSuccess)));
    EXPECT_EQ(pages["flash"], 5);
    EXPECT_EQ(pages["patch"], 5);
    EXPECT_EQ(window->GetEngineResult(), kQvOK);
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

// The same image on an amplifier whose truth is the code phase alone.
class OsmarCodeOnlyTest : public OsmarTest {
protected:
    OsmarCodeOnlyTest() { fixture = "osmar_intact"; }
};

// Cancel in the patch wizard, after the code phase: the job ends as
// cancelled, with no further box, and the amplifier holds the code alone.
TEST_F(OsmarCodeOnlyTest, CancelInThePatchWizardEndsAfterTheCodePhase)
{
    ExpectWizard("flash");
    AnswerAgreement();
    AnswerStart();
    ExpectWizard("patch", 2);
    Answers::next = {"Yes", "No", "OK"};
    RunToIdle(Fixture() + "/image.flash");
    ASSERT_EQ(Alerts::messages.size(), 3u) << testing::PrintToString(Alerts::messages);
    EXPECT_TRUE(Starts(Alerts::messages[2], kCodeComplete));
    EXPECT_EQ(pages["patch"], 3);
    ExpectJobEnded();
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

// Cancel on a page of the flash wizard, the first or the last: the flow
// ends before any start, and the amplifier keeps no message.
TEST_F(OsmarCodeOnlyTest, CancelInTheFlashWizardWritesNothing)
{
    for (const int page : {0, 4}) {
        SCOPED_TRACE("Cancel on page " + std::to_string(page));
        const size_t enginesBefore = maker.made.size();
        Alerts::messages.clear();
        pages.clear();
        AnswerAgreement();
        ExpectWizard("flash-cancel", page);
        Answers::next = {"Yes", "Yes"};
        RunToIdle(Fixture() + "/image.flash");
        EXPECT_EQ(pages["flash-cancel"], page + 1);
        // The preset warning and the keep question only.
        EXPECT_EQ(Alerts::messages.size(), 2u) << testing::PrintToString(Alerts::messages);
        EXPECT_EQ(maker.made.size(), enginesBefore + 1);
        ExpectJobEnded();
    }
    const std::string dump = Fixture() + "/dump";
    EXPECT_EQ(EndWorldAndCheck("incomplete"), 0);
    EXPECT_EQ(KeptMessages(dump), 0u);
    EXPECT_EQ(QvReadTestFile(dump + "/stream.bin").value_or("missing"), "");
}

// --- Lyrant guitars ---------------------------------------------------------------------------

constexpr const char* kLyrantStandardRefused =
    "The selected firmware version is not compatible.\n\nLyrant Standard requires firmware version 2.2 or higher.";
constexpr const char* kOsmarTooOld = "In order to update your Lyrant through a Osmar, you must first update";

// A guitar on the world's "Dev" ports: its <midi> element's attributes.
class LyrantTest : public FamilyTest {
protected:
    u32 DeviceId() const override { return deviceId; }
    std::string ScenarioText() const override
    {
        return "<quorvel-sim>\n<device id=\"dev\">\n<midi " + midi +
               ">\n<platform-port device=\"Dev\" source=\"Dev Out\" destination=\"Dev In\" stays=\"false\"/>\n"
               "</midi>\n</device>\n</quorvel-sim>\n";
    }
    u32 deviceId = 0x70004;
    std::string midi;
};

// A guitar whose world, file and truth come from tools/gen_lyrant_fixture.py,
// on the generator's "Lyrant" ports.
class GeneratedLyrantTest : public FamilyTest {
protected:
    std::string Fixture() const override { return kFixtures + "/" + fixture; }
    u32 DeviceId() const override { return deviceId; }
    QvStringEx HostIn() const override { return "Lyrant:Lyrant Out"; }
    QvStringEx HostOut() const override { return "Lyrant:Lyrant In"; }
    // The agreement and the start answered, and the fixture's file run to
    // the success.
    void RunToSuccess(const std::string& screenshot)
    {
        AnswerAgreement();
        AnswerStart();
        RunToIdle(Fixture() + "/image.flash");
        driver->SaveScreenshot(Window(), screenshot);
        const std::string last = Alerts::messages.empty() ? "" : Alerts::messages.back();
        EXPECT_EQ(last, Text(kSuccess)) << testing::PrintToString(Alerts::messages);
        EXPECT_EQ(window->GetEngineResult(), kQvOK);
        ExpectJobEnded();
    }
    std::string fixture;
    u32 deviceId = 0;
};

// A guitar in update mode (0x70004 at 3.00): the start runs the sector erase
// alone, the completion then the firmware with the boot code; the checker
// finds code, boot code and tone areas as the truth has them, and the guitar
// saw the first sectors erased before any code came.
class LyrantUpdateModeTest : public GeneratedLyrantTest {
protected:
    LyrantUpdateModeTest()
    {
        fixture = "lyrant_update_mode";
        deviceId = 0x70004;
    }
};

TEST_F(LyrantUpdateModeTest, InUpdateModeTheSectorEraseThenTheFirmware)
{
    RunToSuccess("FlashFlow-lyrant_boot-ended");
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
    // Sectors 0 to 3 erased, then the boot code, then the code.
    const std::string events = QvReadTestFile(Fixture() + "/dump/events.jsonl").value_or("");
    size_t from = 0;
    for (const char* step :
         {"\"op\":\"erase-sector\",\"mode\":\"boot\",\"sector\":0}",
          "\"op\":\"erase-sector\",\"mode\":\"boot\",\"sector\":3}", "\"op\":\"open-boot\"", "\"op\":\"open-code\""}) {
        const size_t at = events.find(step, from);
        EXPECT_NE(at, std::string::npos) << step << " in order in\n" << events;
        from = at == std::string::npos ? from : at;
    }
}

// A Lyrant Standard (0x70005 at 2.00, brand 5, asked as the device is
// found) given a file of 2.11 with a version letter.
class LyrantStandardTest : public GeneratedLyrantTest {
protected:
    explicit LyrantStandardTest(const char* name = "lyrant_standard_211c")
    {
        fixture = name;
        deviceId = 0x70005;
    }
};

// Below 2.11d the file is refused with the model's box before anything is
// written: every area of the guitar holds what it held before the update
// (0x5A throughout), and no tone name was written.
TEST_F(LyrantStandardTest, TakesNoFileBelow211d)
{
    ASSERT_EQ(app.GetHWMgr().GetDevice().GetBrand(), 5u);
    AnswerAgreement();
    RunToIdle(Fixture() + "/image.flash");
    EXPECT_EQ(Alerts::messages, (std::vector<std::string>{kLyrantStandardRefused}));
    ExpectJobEnded();
    EXPECT_EQ(maker.made.size(), 1u);
    // The truth is that of the file written: the guitar must not hold it.
    EXPECT_EQ(EndWorldAndCheck("incomplete"), 0);
    for (const char* area : {"code", "boot", "user", "factory"}) {
        const std::string file = std::string(area) + ".bin";
        const std::optional<std::string> truth = QvReadTestFile(Fixture() + "/truth/" + file);
        const std::optional<std::string> dump = QvReadTestFile(Fixture() + "/dump/" + file);
        ASSERT_TRUE(truth && dump) << file;
        EXPECT_TRUE(*dump == std::string(truth->size(), '\x5A')) << "the guitar's " << area << " area changed";
    }
    EXPECT_EQ(QvReadTestFile(Fixture() + "/dump/names.txt").value_or("missing"), "");
}

// With 2.11d the update goes on to the end, and the checker finds the code
// as the truth has it, the boot code and tone areas untouched.
class LyrantStandard211dTest : public LyrantStandardTest {
protected:
    LyrantStandard211dTest() : LyrantStandardTest("lyrant_standard_211d") {}
};

TEST_F(LyrantStandard211dTest, Writes211dToTheEnd)
{
    ASSERT_EQ(app.GetHWMgr().GetDevice().GetBrand(), 5u);
    RunToSuccess("FlashFlow-lyrant_211d-ended");
    EXPECT_EQ(EndWorldAndCheck("intact"), 0);
}

// A guitar behind an Osmar amplifier that passes it on, found through the
// amplifier: below 2.10 the amplifier cannot carry the update, and the flow
// refuses with the box that says so before anything is written; at 2.10 the
// same guitar is detected and the flow goes on to its start.
struct BehindAmp {
    const char* name;
    const char* ampVersion;
    bool refused;
};

class LyrantBehindOsmarTest : public LyrantTest, public testing::WithParamInterface<BehindAmp> {
protected:
    LyrantBehindOsmarTest()
    {
        deviceId = kOsmarId;
        midi = std::string("model=\"amp-with-guitar\" device-id=\"0x30008\" version=\"") + GetParam().ampVersion +
               "\" guitar-id=\"0x70004\" guitar-version=\"3.00\"";
    }
    // The guitar as the device list names it, on the amplifier's ports.
    void ConnectGuitar()
    {
        const QvStringEx in = HostIn();
        const QvStringEx out = HostOut();
        _QvMIDI_DEVICE record = app.GetHWMgr().GetDevice().GetMIDIRecord();
        record.deviceId = 0x70004;
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(nullptr, in, out, &record,
                                                                       PzMIDI::eMIDISys_CoreMIDI));
        ASSERT_EQ(app.GetHWMgr().GetDevice().GetDeviceID(), 0x70004u);
    }
};

TEST_P(LyrantBehindOsmarTest, TheAmplifiersVersionDecides)
{
    ConnectGuitar();
    bool started = false;
    AnswerAgreement();
    if (!GetParam().refused) {
        // Declined at the start: the check before it passed.
        driver->ExpectModal("AlertHWUpdate", [&](GtkWindow* alert) {
            started = true;
            EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWU.3")));
        });
    }
    RunToIdle(kFixtures + "/lyrant_boot.lyf");
    ASSERT_FALSE(Alerts::messages.empty());
    if (GetParam().refused) {
        EXPECT_TRUE(Starts(Alerts::messages.back(), kOsmarTooOld)) << testing::PrintToString(Alerts::messages);
    } else {
        EXPECT_TRUE(started);
        for (const std::string& shown : Alerts::messages)
            EXPECT_FALSE(Starts(shown, kOsmarTooOld));
    }
    ExpectJobEnded();
}

INSTANTIATE_TEST_SUITE_P(Amplifiers, LyrantBehindOsmarTest,
                         testing::Values(BehindAmp{"below_2_10", "2.09", true}, BehindAmp{"at_2_10", "2.10", false}),
                         [](const testing::TestParamInfo<BehindAmp>& info) { return std::string(info.param.name); });

}  // namespace
