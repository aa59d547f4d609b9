// The main window's flash firmware flow with the scripted engine: one table
// of devices, scripted engine answers and user answers against the
// questions asked in order, their texts, the options word the engine runs
// with, the forced id it is opened with and the way the flow ends. After
// every row the job is gone, its engines are deleted (closed once if they
// ran), the link holds no ports and a plug reaches the window again.
#include "DeviceNameTable.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvErrorText.h"
#include "QvHWUpdateCodes.h"
#include "QvMIDICodes.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvScriptedUpdateEngine.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrDeviceGroups.h"
#include "QvTndrHWDeviceSource.h"
#include "QvWindowTestDriver.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Folder of the image files. MakeJob adds a slash, the row's file name and ".img" to it.
const std::string kFiles = QV_FLASH_FLOW_FILES;
// The forced id expected from a row that names none. The two Osmar rows, 0x30008 and 0x30009, name
// their own id instead.
constexpr u32 kNone = QvHWUpdateEngine::kUnknownDevice;
// The table joins these option bits with "|" and the test compares the whole word, so one bit too
// many fails a row just as a missing one does.
constexpr u32 kKeep = QvHWUPDATEOPTION_KEEPPATCHES;
constexpr u32 kNoDetect = QvHWUPDATEOPTION_NODETECT;
constexpr u32 kSave = QvHWUPDATEOPTION_SAVEPATCHES;
constexpr u32 kSilent = QvHWUPDATEOPTION_SILENT;
constexpr u32 kErase = QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS;
constexpr u32 kAutoReboot = QvHWUPDATEOPTION_AUTOREBOOT;
constexpr u32 kCode = QvHWUPDATEOPTION_UPSECT_CODE;

// Questions and boxes as the table names them; a "%s" takes the device's
// model name as the window formats it. Windows of the interface file show
// as "[name]".
constexpr const char* kNoEngine = "This version of Quorvel Tandrel does not support flash updates for this device.";
// These texts are compared whole with what the window shows, line breaks and spacing included, so
// a change of wording in the window has to be made here too.
constexpr const char* kKEL =
    "Please turn off your KEL. Then hold down the MIDI button and power-up. Click OK when finished.";
// In the rows that show it this is the first question, so the first entry of their answers belongs
// to it. "No" ends the flow before the agreement.
constexpr const char* kPresetWarning =
    "Some Flash Updates may change the sound of your existing presets, requiring you to tweak patch settings to "
    "get them sounding like the original tone.\n\nYou can check the release notes displayed in the 'Help and "
    "Info' to see if this is the case.\n\nContinue?";
// Shown again after either of the two boxes below is answered OK, so those rows list it twice and
// end with Cancel.
constexpr const char* kMiniKELMode =
    "Now place the Mini KEL in flash update mode:\n\n1) Unplug the USB cable and any cable connected to the "
    "guitar in.\n2) Hold down the Back button (left on the 4-way button)\n3) While holding down the back button, "
    "reconnect the USB cable\n\nThe Mini KEL should display \"Flash Update 1.00\" if this is done "
    "correctly.\nThen click OK to proceed.";
constexpr const char* kMiniKELNotFound = "Could not detect the Mini KEL.\n\nClick OK and you will be asked try again.";
constexpr const char* kMiniKELNotInMode =
    "The Mini KEL is not in flash update mode.\n\nClick OK and you will be asked try again.";
constexpr const char* kNoUSBFlash =
    "Your current flash firmware version does not support updates over USB.\n\nPlease use standard MIDI cables.";
constexpr const char* kChanged =
    "The detected device appears to have changed.\n\nPlease press the \"Change Device...\" button to reestablish "
    "connectivity to the device and try the update again.";
constexpr const char* kOsmarTooOld =
    "In order to update your Lyrant through a Osmar, you must first update your Osmar to version 2.10 or "
    "higher.\n\nYou can update your Osmar now using Quorvel Tandrel by clicking the \"Change Device\" button in "
    "Tandrel and selecting Osmar from the list of devices.";
constexpr const char* kLyrantPresets =
    "IMPORTANT!\n\nIf you have saved patches to the custom tone banks in your Lyrant, they will be replaced with "
    "factory defaults as part of this update.\n\nClick OK to continue, Cancel to abort.";
constexpr const char* kErased =
    "IMPORTANT!\n\nThis procedure must be completed in its entirety to ensure your %s will function "
    "properly.\n\nALL USER PROGRAMS AND MODEL DEFAULTS WILL BE ERASED!\n\nBe sure to back up your user programs "
    "before continuing if you do not want to lose them.";
constexpr const char* kRestore = "Do you want to restore your %s to its factory defaults?";
constexpr const char* kKeepQuestion = "Do you want to keep the existing patches on your %s?";
constexpr const char* kOsmarKeep = "Upgrading from version 1.00 to 1.10 does not require you to update factory "
                                   "presets.\n\nDo you want to keep your existing patches?";
constexpr const char* kLost =
    "Communication with the %s has been lost.\n\nMake sure the cables are still connected and try again.";
constexpr const char* kIncompatible = "The file is not compatible with your %s.";
// Only the start of the box. The test expects "\n\nReason: " after it and leaves the reason itself
// open.
constexpr const char* kOpenFailed = "Failed to open downloaded file.";
// The name inside the brackets must be one of those the test loops over when it registers its
// window handlers; otherwise no handler is registered for the window.
constexpr const char* kEULA = "[EULABox]";
constexpr const char* kStartAlert = "[AlertHWUpdate]";
constexpr const char* kWizardPage = "[OsmarWizard]";

// The alerts of the system's message boxes: each shown text is recorded,
// and answered with the next of the answers (button labels), else the first
// button.
using Alerts = QvRecordedAlerts;

// What a row's scripted engine does.
struct EngineScript {
    // The Edirol row reports 0x150002 for a device 0x150001 and gets kChanged, while 0x190003 for
    // 0x190001 passes unnoticed, because that device has no detection check.
    u32 detectedId = 0;  // 0: the device's own id
    // The results of the engine's opens, in order. The "not found" row of the Mini KEL gives kQvOK
    // and then kQvHWErrNoAnswer, so the first open works and the one after the instructions fails.
    std::vector<QvResult> open{};
    QvResult detectResult = kQvOK;
    bool presetUpdate = false;
    // Packed like the other versions here: 0x02090000 is 2.09, which is refused in front of a
    // Lyrant, and 0x02100000 is 2.10, which passes.
    u32 ampVersion = 0;
    bool allowOtherDevice = true;
};

// Hands out one scripted engine per request, for the ids the flow updates.
// Its runs end as cancelled in the engine, so the completion only closes it
// and ends the job: a row ends where the flow hands the run over, and the
// phases, boxes and re-scans after a good run stay with the completion's
// suite.
class ScriptedMaker : public IQvTndrEngineMaker {
public:
    // Reads script and gate at the moment of the request, so both have to be set before the job is
    // queued. A chained job's engine gets the same script as the first one's. The caller owns the
    // engine; the maker keeps only its log.
    std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32 deviceID, const QvTndrEngineSite* site) override
    {
        // Counted before the device is looked up, so a refused request counts as well. That is why
        // the "no engine" rows also expect one request.
        ++requests;
        if (!QvTndrDeviceGroups::HasFlashEngine(deviceID))
            return nullptr;
        auto engine = std::make_unique<QvScriptedUpdateEngine>(script.allowOtherDevice);
        // With no id in the script the engine detects the very device it was asked for, which lets
        // the detection check pass.
        engine->ScriptDetect({0, script.detectedId != 0 ? script.detectedId : deviceID, 0, script.detectResult});
        engine->ScriptOpen(script.open);
        engine->ScriptRequiresPresetUpdate(script.presetUpdate);
        engine->ScriptOsmarAmpVersion(script.ampVersion);
        engine->ScriptUpdate(kQvErrCancelled);
        // The run stops at the gate, which gives the test time to look at the window and the job
        // in the middle of an update.
        engine->HoldUpdateAt(gate);
        // The log is shared, so it can still be read after the flow has deleted the engine. The
        // checks for "deleted" and "closes" depend on this.
        logs.push_back(engine->Log());
        sawLink = site != nullptr && site->midiLink != nullptr;
        return engine;
    }
    // Neither requests nor logs change here, so a flow that wrongly asked for this engine would
    // miss the request count its row expects.
    std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool, u16, const QvTndrEngineSite*) override
    {
        return nullptr;
    }

    EngineScript script;
    // Not owned: it points at the gate local to the current row, and each row sets it anew before
    // queueing its job.
    QvUpdateGate* gate = nullptr;
    // Runs on over all rows and is never set back, so a row compares the difference from its own
    // start.
    int requests = 0;
    bool sawLink = false;
    // In the order the engines were made. The test empties the list after each row, so logs[0] is
    // the row's first engine and logs[1] that of its chained job.
    std::vector<std::shared_ptr<QvScriptedEngineLog>> logs;
};

// The device the window works with.
struct DeviceSetup {
    u32 id = 0;
    // The release that MakeJob builds is 0x01100000, so a device with this default is updated from
    // 1.00 to 1.10, the step kOsmarKeep names.
    u32 version = 0x01000000;  // 1.00
    bool updateMode = false;
};

// The job: its options and whether a chained job waits behind it.
struct JobSetup {
    u32 options = 0;
    bool chained = false;
    // Without folder or extension. The name "damaged" stands for the file that SetUp writes, not
    // for one in kFiles.
    const char* file = "any_110";
};

// Decides what the test waits for: the engine held at its gate for kStarted and kDropped, an idle
// window for kEnded.
enum class End {
    kStarted,  // the engine runs with the options
    kEnded,    // the flow ended before the engine ran
    kDropped,  // the job gave way to its chained job, which runs
};

// Rows fill the fields by position, so a new field belongs at the end, with a default; put in
// between, it would shift the values of the existing rows.
struct FlowCase {
    const char* name = "";
    DeviceSetup device{};
    EngineScript engine{};
    JobSetup job{};
    std::vector<std::string> answers{};       // for the system alerts, in order
    std::vector<std::string> windowClicks{};  // for windows of the interface file, in order: control ids
    std::vector<std::string> questions{};     // shown, in order
    End end = End::kEnded;
    // Compared only when the row ends as kStarted. The row with the cancelled wizard writes 0 just
    // to reach forcedId behind it.
    u32 runOptions = 0;
    u32 forcedId = kNone;  // the Open's forced id
};

// Alerts and windows are answered from two separate lists, while questions holds both kinds in the
// order shown. For the GS70 row, "Yes" answers the preset warning, the two entries of agree click
// through the agreement and the start alert, and the three questions name all of them in turn.
std::vector<FlowCase> FlowCases()
{
    // The clicks in each window of the interface file, one entry a window.
    const std::string accept = "EULABox.accept XEUL.3";
    const std::string start = "XHWU.2";
    // Two entries, so two windows: the agreement, where both controls of accept are clicked, then
    // the start alert.
    const std::vector<std::string> agree = {accept, start};
    // One entry for each of the wizard's five pages, as every page counts as a window of its own.
    // The number has to match pages below, or the later clicks land in the wrong window.
    const std::vector<std::string> wizard(5, "7TOW.6");
    // Flattens several lists into one, since a braced list can't take in the contents of a vector.
    // For the finished wizard it gives 1 + 5 + 1 = 7 click entries.
    auto join = [](std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> list;
        for (const auto& part : parts)
            list.insert(list.end(), part.begin(), part.end());
        return list;
    };
    const std::vector<std::string> pages(5, kWizardPage);
    // clang-format off
    return {
        {"no engine: 0x30000", {0x30000}, {}, {}, {}, {}, {kNoEngine}, End::kEnded},
        {"no engine: 0x30004", {0x30004}, {}, {}, {}, {}, {kNoEngine}, End::kEnded},
        {"KEL power-up first, no preset warning, no patch question", {0x300}, {}, {}, {}, agree,
         {kKEL, kEULA, kStartAlert}, End::kStarted, kNoDetect},
        {"GS70: warning, agreement, start; patches kept unasked", {0x150001}, {}, {}, {"Yes"}, agree,
         {kPresetWarning, kEULA, kStartAlert}, End::kStarted, kNoDetect | kKeep},
        {"preset warning answered No", {0x150001}, {}, {}, {"No"}, {}, {kPresetWarning}, End::kEnded},
        {"agreement declined", {0x150001}, {}, {}, {"Yes"}, {"XEUL.3"}, {kPresetWarning, kEULA}, End::kEnded},
        {"Edirol warning OK goes on to the detection check", {0x150001}, {0x150002, {kQvHWErrEdirolInterface}}, {},
         {"Yes"}, {accept, "7TEW.2"}, {kPresetWarning, kEULA, "[EdirolWarning]", kChanged}, End::kEnded},
        {"Edirol warning cancelled", {0x150001}, {0, {kQvHWErrEdirolInterface}}, {}, {"Yes"}, {accept, "7TEW.3"},
         {kPresetWarning, kEULA, "[EdirolWarning]"}, End::kEnded},
        {"no flash updates over USB", {0x150001}, {0, {kQvMIDIErrUSBUnsupported}}, {}, {"Yes"}, {accept},
         {kPresetWarning, kEULA, kNoUSBFlash}, End::kEnded},
        {"ports busy", {0x150001}, {0, {kQvHWErrNoAnswer}}, {}, {"Yes"}, {accept},
         {kPresetWarning, kEULA, "open:" + std::to_string(kQvHWErrNoAnswer)}, End::kEnded},
        {"Mini KEL: the update-mode instructions cancelled", {0x600}, {}, {}, {"Cancel"}, {accept},
         {kEULA, kMiniKELMode}, End::kEnded},
        {"Mini KEL: not found, asked again", {0x600}, {.open = {kQvOK, kQvHWErrNoAnswer}}, {}, {"OK", "OK", "Cancel"},
         {accept}, {kEULA, kMiniKELMode, kMiniKELNotFound, kMiniKELMode}, End::kEnded},
        {"Mini KEL: still not in update mode, asked again", {0x600}, {.open = {kQvOK}}, {}, {"OK", "OK", "Cancel"},
         {accept}, {kEULA, kMiniKELMode, kMiniKELNotInMode, kMiniKELMode}, End::kEnded},
        {"no detection check for 0x190001", {0x190001}, {0x190003}, {}, {}, agree, {kEULA, kStartAlert},
         End::kStarted, kNoDetect},
        {"no detection check for 0x190015", {0x190015}, {0x190001}, {}, {}, agree, {kEULA, kStartAlert},
         End::kStarted, kNoDetect},
        {"Osmar amplifier below 2.10 in front of a Lyrant", {0x70000}, {.ampVersion = 0x02090000}, {}, {}, {accept},
         {kEULA, kOsmarTooOld}, End::kEnded},
        {"Osmar amplifier at 2.10 lets the Lyrant through", {0x70000}, {.ampVersion = 0x02100000}, {}, {"Yes"}, agree,
         {kEULA, kKeepQuestion, kStartAlert}, End::kStarted, kNoDetect | kKeep},
        {"Lyrant 0x70004 in update mode: only the sector erase", {0x70004, 0x01000000, true}, {}, {}, {}, agree,
         {kEULA, kStartAlert}, End::kStarted, kErase},
        {"Lyrant presets rewritten: OK", {0x70000}, {.presetUpdate = true}, {}, {"OK"}, agree,
         {kEULA, kLyrantPresets, kStartAlert}, End::kStarted, kNoDetect},
        {"Lyrant presets rewritten: Cancel", {0x70000}, {.presetUpdate = true}, {}, {"Cancel"}, {accept},
         {kEULA, kLyrantPresets}, End::kEnded},
        {"Acoustic 700 presets: Yes in the message box", {0x70001}, {.presetUpdate = true}, {}, {},
         {accept, "XOPT.2", start}, {kEULA, "[MessageBox]", kStartAlert}, End::kStarted, kNoDetect},
        {"Acoustic 700 presets: Cancel in the message box", {0x70001}, {.presetUpdate = true}, {}, {},
         {accept, "XOPT.3"}, {kEULA, "[MessageBox]"}, End::kEnded},
        {"presets erased elsewhere: OK", {0x150001}, {.presetUpdate = true}, {}, {"Yes", "OK"}, agree,
         {kPresetWarning, kEULA, kErased, kStartAlert}, End::kStarted, kNoDetect},
        {"tone choice: save and keep", {0x30002}, {}, {}, {"Yes"}, {accept, "7TPA.9", start},
         {kPresetWarning, kEULA, "[Patches]", kStartAlert}, End::kStarted, kNoDetect | kSave | kKeep},
        {"tone choice: no tone step, nothing saved", {0x30002}, {}, {}, {"Yes"},
         {accept, "Patches.none 7TPA.1 7TPA.9", start}, {kPresetWarning, kEULA, "[Patches]", kStartAlert},
         End::kStarted, kNoDetect},
        {"tone choice cancelled", {0x30005}, {}, {}, {"Yes"}, {accept, "7TPA.10"},
         {kPresetWarning, kEULA, "[Patches]"}, End::kEnded},
        {"Osmar: patches kept, the wizard gone through", {0x30008}, {}, {}, {"Yes", "Yes"},
         join({{accept}, wizard, {start}}), join({{kPresetWarning, kEULA, kOsmarKeep}, pages, {kStartAlert}}),
         End::kStarted, kNoDetect | kKeep | kCode, 0x30008},
        {"Osmar: the wizard cancelled on its third page", {0x30009}, {}, {}, {"Yes", "No"},
         {accept, "7TOW.6", "7TOW.6", "7TOW.7"},
         {kPresetWarning, kEULA, kOsmarKeep, kWizardPage, kWizardPage, kWizardPage}, End::kEnded, 0, 0x30009},
        {"PDX restored to defaults", {0x110001}, {}, {}, {"Yes"}, agree, {kEULA, kRestore, kStartAlert},
         End::kStarted, kNoDetect},
        {"PDX keeps its patches", {0x110001}, {}, {}, {"No"}, agree, {kEULA, kRestore, kStartAlert},
         End::kStarted, kNoDetect | kKeep},
        {"others are asked to keep: Yes", {0xC0001}, {}, {}, {"Yes", "Yes"}, agree,
         {kPresetWarning, kEULA, kKeepQuestion, kStartAlert}, End::kStarted, kNoDetect | kKeep},
        {"others are asked to keep: No", {0xC0001}, {}, {}, {"Yes", "No"}, agree,
         {kPresetWarning, kEULA, kKeepQuestion, kStartAlert}, End::kStarted, kNoDetect},
        {"Tessel keeps its patches unasked", {0x120002}, {}, {}, {"Yes"}, agree,
         {kPresetWarning, kEULA, kStartAlert}, End::kStarted, kNoDetect | kKeep},
        {"PL49 is asked nothing", {0x80004}, {}, {}, {}, agree, {kEULA, kStartAlert}, End::kStarted, kNoDetect},
        {"AUTOREBOOT for 0x80009", {0x80009}, {}, {}, {}, agree, {kEULA, kStartAlert}, End::kStarted,
         kNoDetect | kAutoReboot},
        {"AUTOREBOOT for 0x8000E", {0x8000E}, {}, {}, {}, agree, {kEULA, kStartAlert}, End::kStarted,
         kNoDetect | kAutoReboot},
        {"a chained job runs silently with its options", {0x150001}, {}, {kKeep | kNoDetect | kSilent}, {}, {}, {},
         End::kStarted, kKeep | kNoDetect | kSilent},
        {"kept patches: the chained job takes the options", {0x150001}, {}, {0, true}, {"Yes"}, agree,
         {kPresetWarning, kEULA, kStartAlert}, End::kStarted, kNoDetect | kKeep},
        {"neither kept nor saved: the chained job runs instead", {0x110001}, {}, {0, true}, {"Yes"}, {accept},
         {kEULA, kRestore}, End::kDropped},
        {"start: the device no longer answers", {0x70004, 0x01000000, true},
         {.open = {kQvOK}, .detectResult = kQvHWErrNoAnswer}, {}, {}, {accept}, {kEULA, kLost}, End::kEnded},
        {"start: a file for another device", {0x150002}, {.allowOtherDevice = false}, {0, false, "gs70_150001"},
         {"Yes"}, {accept}, {kPresetWarning, kEULA, kIncompatible}, End::kEnded},
        {"start: the start alert cancelled", {0x150001}, {}, {}, {"Yes"}, {accept, "XHWU.3"},
         {kPresetWarning, kEULA, kStartAlert}, End::kEnded},
        {"a damaged file", {0x150001}, {}, {0, false, "damaged"}, {"Yes"}, {accept},
         {kPresetWarning, kEULA, "load"}, End::kEnded},
    };
    // clang-format on
}

class FlashFlowTest : public QvMainWindowTest {
protected:
    // The engine maker and the alert recorder are in place before a test queues its first job, so
    // no job meets a real engine or an alert that waits for a user.
    void SetUp() override
    {
        std::string problem;
        // Without a display the test is skipped, not failed, with the reason in the test's output.
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
        UseEngineMaker(&maker);
        Alerts::Reset();
        RunAlerts(&Alerts::Run);
        // Begins with "FORM" but holds no image, so the flow gets as far as loading the file and
        // fails there.
        damaged = home / "damaged.img";
        ASSERT_TRUE(QvWriteTestFile(damaged, "FORM but not a flash image"));
    }

    // Makes the device current, as a MIDI port scan would have found it.
    void Connect(const DeviceSetup& setup)
    {
        _QvMIDI_DEVICE record;
        record.kind = kQvMIDIRecordIdentityReply;
        record.deviceId = setup.id;
        record.version = setup.version;
        record.updateMode = setup.updateMode ? 1 : 0;
        // The manager takes ownership of the device, and each row's device takes the place of the
        // one before.
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(nullptr, QvStringEx(), QvStringEx(), &record,
                                                                       PzMIDI::eMIDISys_CoreMIDI));
    }

    // Builds the first job as well as the chained one; only name, options and file differ. The
    // caller sets ChainedJob itself.
    std::unique_ptr<JOB> MakeJob(const JobSetup& setup, const char* name)
    {
        QvTndrReleaseDB::SOFTWARE entry;
        entry.name = name;
        entry.type = 3;
        QvTndrReleaseDB::RELEASE release;
        release.id = 801;
        release.version = 0x01100000;
        auto job = std::make_unique<JOB>(JOB::kRelease, &entry, &release);
        // For example "gs70_150001" becomes kFiles + "/gs70_150001.img".
        job->LocalPath =
            std::string(setup.file) == "damaged" ? damaged.c_str() : (kFiles + "/" + setup.file + ".img").c_str();
        job->EngineOptions = setup.options;
        return job;
    }

    // The texts the table names, as the window shows them.
    std::string Expected(const std::string& question)
    {
        // "open:" carries a result code as a number. The five characters are cut off, the rest is
        // read as the code, and its error text goes between the fixed sentences of the box.
        if (question.rfind("open:", 0) == 0) {
            const QvResult code = std::stoi(question.substr(5));
            return std::string("Error opening MIDI ports.\n\n") + static_cast<const char*>(QvErrorToString(code)) +
                   static_cast<const char*>(window->FormatDeviceText(
                       "\n\nMake sure no other applications are using the MIDI ports connected to the %s."));
        }
        // Only texts with a "%s" go through the window's formatting. The rest, bracketed window
        // names among them, come back unchanged.
        if (question.find("%s") != std::string::npos)
            return static_cast<const char*>(window->FormatDeviceText(question.c_str()));
        return question;
    }

    QvTndrHWDeviceSource devices{app};
    ScriptedMaker maker;
    // A reference to the recorder's own list. The window handlers add to it too, so alerts and
    // windows stand in one list in the order they appeared.
    std::vector<std::string>& shown = Alerts::shown;  // the alerts, and the windows between them
    std::string damaged;
};

// All rows run in one window, one after another, so anything a row leaves behind would reach the
// next. A failed ASSERT ends the whole test and the rows after it do not run; a failed EXPECT lets
// them go on.
TEST_F(FlashFlowTest, StepsByDeviceAndAnswer)
{
    for (const FlowCase& c : FlowCases()) {
        SCOPED_TRACE(c.name);
        Connect(c.device);
        shown.clear();
        Alerts::answers = c.answers;
        maker.script = c.engine;
        QvUpdateGate gate;
        maker.gate = &gate;
        const int requestsBefore = maker.requests;
        // Shared by all handlers of the row, so the entries are used up in the order the windows
        // appear, whatever their names.
        size_t click = 0;
        // Handlers are registered name by name, not in the order of the questions. That works
        // because each picks its clicks only when its window shows: in the finished wizard row the
        // agreement takes entry 0, the pages 1 to 5 and the start alert 6.
        for (const std::string name :
             {"EULABox", "EdirolWarning", "AlertHWUpdate", "MessageBox", "Patches", "OsmarWizard"}) {
            const auto count = std::count(c.questions.begin(), c.questions.end(), "[" + name + "]");
            // count - count is a zero of the signed type std::count returns, so the loop compares
            // like with like. One handler is registered for each time the row names the window.
            for (auto n = count - count; n < count; ++n) {
                // The name is captured by value, because the loop variable is gone by the time the
                // window appears. The row's click index is captured by reference, so all handlers
                // move it on together.
                driver->ExpectModal(name, [this, &c, &click, name](GtkWindow* shownWindow) {
                    shown.push_back("[" + name + "]");
                    // With no entry left the window is recorded but gets no click.
                    if (click >= c.windowClicks.size())
                        return;
                    // The index moves on before the clicks are made, so a window that opens as a
                    // result of one of them finds the next entry.
                    std::istringstream ids(c.windowClicks[click++]);
                    // An entry may hold several controls of one window, split at spaces:
                    // "Patches.none 7TPA.1 7TPA.9" makes three clicks in that order.
                    for (std::string id; ids >> id;)
                        EXPECT_TRUE(driver->Click(driver->FindControl(shownWindow, id))) << id;
                });
            }
        }
        auto job = MakeJob(c.job, "Flash Memory");
        // The chained job starts with kKeep so that a leftover would show: in the kDropped row it
        // has to run without that bit.
        if (c.job.chained)
            job->ChainedJob = MakeJob({kSilent | kKeep, false}, "Chained");
        // The window owns the job from here on, so the checks below reach it through
        // GetCurrentJob.
        window->QueueJob(std::move(job));
        switch (c.end) {
        case End::kStarted:
            ASSERT_TRUE(driver->WaitUntil([&] { return gate.IsWaiting(); }));
            // The device restarts during the run: no plug reaches the window.
            EXPECT_EQ(window->GetUSBCallbackID(), 0u);
            ASSERT_NE(window->GetCurrentJob(), nullptr);
            EXPECT_EQ(window->GetCurrentJob()->EngineOptions, c.runOptions);
            if (c.job.chained) {
                ASSERT_NE(window->GetCurrentJob()->ChainedJob, nullptr);
                // The chained job has the first job's options plus kSilent while the first still
                // runs: here kNoDetect | kKeep | kSilent.
                EXPECT_EQ(window->GetCurrentJob()->ChainedJob->EngineOptions, c.runOptions | kSilent);
            }
            // Lets the run return its scripted kQvErrCancelled, after which the flow closes the
            // engine and ends the job.
            gate.Open();
            ASSERT_TRUE(driver->WaitUntil([&] { return Idle(); }));
            // One engine even in the row with a chained job, as the cancelled run ends the job
            // without starting the chained one.
            ASSERT_EQ(maker.logs.size(), 1u);
            // A list with one entry, so this also checks that the engine ran just once.
            EXPECT_EQ(maker.logs[0]->Get().runOptions, std::vector<u32>{c.runOptions});
            // The tone choice's bundle paths reach the engine.
            if (std::count(c.questions.begin(), c.questions.end(), "[Patches]") > 0) {
                const auto paths = maker.logs[0]->Get().tonePaths;
                ASSERT_TRUE(paths.has_value());
                const std::string save = static_cast<const char*>(paths->second);
                // The size is checked first so that the subtraction cannot wrap around, and a bare
                // ".qvb" without a name does not pass.
                EXPECT_TRUE(save.size() > 4 && save.compare(save.size() - 4, 4, ".qvb") == 0) << save;
            }
            break;
        case End::kEnded:
            ASSERT_TRUE(driver->WaitUntil([&] { return Idle(); }));
            // A "no engine" row has no logs, so the loop does nothing there. Otherwise an engine
            // was made and perhaps opened, but never ran.
            for (const auto& log : maker.logs)
                EXPECT_TRUE(log->Get().runOptions.empty());
            break;
        case End::kDropped:
            // The chained job runs next, silently, with the first job's options.
            ASSERT_TRUE(driver->WaitUntil([&] { return gate.IsWaiting(); }));
            ASSERT_EQ(maker.logs.size(), 2u);
            // Checked while the second engine is held at its gate: the first has to be gone before
            // the chained job's run begins.
            EXPECT_TRUE(maker.logs[0]->Get().deleted);
            // The loop at the end checks closes only for engines that ran, so this one is checked
            // here.
            EXPECT_EQ(maker.logs[0]->Get().closes, 1);
            ASSERT_NE(window->GetCurrentJob(), nullptr);
            EXPECT_EQ(std::string(window->GetCurrentJob()->Software->name), "Chained");
            gate.Open();
            ASSERT_TRUE(driver->WaitUntil([&] { return Idle(); }));
            // The row's own runOptions is not used for this end. kNoDetect comes from the first
            // job and kSilent marks the chained one; the kKeep it was queued with is gone.
            EXPECT_EQ(maker.logs[1]->Get().runOptions, std::vector<u32>{kNoDetect | kSilent});
            break;
        }
        // Lets the event loop run a little longer, so that a box appearing after the flow went
        // idle is still recorded and makes the count below wrong.
        driver->PumpFor(20);
        // "load" gets an empty entry that is never compared; it keeps both lists the same length
        // and the indexes in step.
        std::vector<std::string> expected;
        for (const std::string& question : c.questions)
            expected.push_back(question == "load" ? "" : Expected(question));
        // An ASSERT, because the loop below indexes shown by the length of expected.
        ASSERT_EQ(shown.size(), expected.size()) << testing::PrintToString(shown);
        for (size_t i = 0; i < expected.size(); ++i) {
            if (c.questions[i] == "load")
                EXPECT_EQ(shown[i].rfind(std::string(kOpenFailed) + "\n\nReason: ", 0), 0u) << shown[i];
            else
                EXPECT_EQ(shown[i], expected[i]);
        }
        const bool engineMade = QvTndrDeviceGroups::HasFlashEngine(c.device.id);
        // A dropped job asks for one engine and its chained job for another. Every other row makes
        // one request.
        EXPECT_EQ(maker.requests - requestsBefore, c.end == End::kDropped ? 2 : 1);
        if (engineMade && !maker.logs.empty()) {
            const auto opened = maker.logs[0]->Get().openForcedIDs;
            // Rows that ended before the first open have no id to compare. When an engine is
            // opened again, as for the Mini KEL, only the first id counts.
            if (!opened.empty()) {
                EXPECT_EQ(opened.front(), c.forcedId);
            }
        }
        EXPECT_TRUE(maker.sawLink || !engineMade);
        // Whatever the way out, every engine is deleted (one that ran is
        // closed once), the link holds no ports and plugs reach the window
        // again.
        for (const auto& log : maker.logs) {
            const QvScriptedEngineLog::Record record = log->Get();
            EXPECT_TRUE(record.deleted);
            // An engine that never ran is checked for deletion only.
            if (!record.runOptions.empty()) {
                EXPECT_EQ(record.closes, 1);
            }
        }
        EXPECT_EQ(window->GetMIDIIO().GetInputPort(), nullptr);
        EXPECT_NE(window->GetUSBCallbackID(), 0u);
        // Without this the next row would find the old logs in front of its own, and its engine
        // count and logs[0] would be wrong.
        maker.logs.clear();
    }
}

}  // namespace
