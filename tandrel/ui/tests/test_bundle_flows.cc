// The main window's bundle save and load flows with the scripted engine: the
// default names and the device table without a window; then, on the
// display, one table of devices, file dialog and confirmation answers and
// engine scripts against the boxes shown in order, the options word and
// tone paths the engine runs with and the way the job ends. After every row
// the job is gone, each engine made was closed once and deleted, the link
// holds no ports and the queue has moved on. The calendar is pinned to
// 1 November 2018.
#include "DeviceNameTable.h"
#include "QvCWZRPatchTranslate.h"
#include "QvDialogLayer.h"
#include "QvDialogTndr_Main.h"
#include "QvDocFileType.h"
#include "QvErrorText.h"
#include "QvHWUpdateCodes.h"
#include "QvHWUpdateOptions.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvScriptedUpdateEngine.h"
#include "QvTandrelDevice.h"
#include "QvTestDisplay.h"
#include "QvTndrBundleProgress.h"
#include "QvTndrBundles.h"
#include "QvTndrHWDeviceSource.h"
#include "QvWindowTestDriver.h"

#include "support/QvMainWindowTest.h"
#include "support/QvRecordedAlerts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

namespace Bundles = QvTndrBundles;

// Noon keeps the calendar date at 1 November whether it is read as UTC or in a zone up to almost
// twelve hours either side, so the "2018-Nov-01" names below do not depend on the machine's time
// zone.
constexpr i64 kFirstNovember2018 = 1541073600;  // 12:00 UTC
// These three ids take the three paths of the flows: 0x30002 has a row with .qvb bundles over
// MIDI, 0xC0002 has one with .j4m memory files, and 0x30001 has no row and ends in the unsupported
// text.
constexpr u32 kZR = 0x30002;
constexpr u32 kJ4 = 0xC0002;
constexpr u32 kNoBundles = 0x30001;
// The words expected at the engine when the job carries no options of its own. Save and load
// differ only in SAVEPATCHES against USEOTHERPATCHES, and the whole word is compared, so an extra
// or lost bit fails the row.
constexpr u32 kSaveOptions =
    QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_SAVEPATCHES | QvHWUPDATEOPTION_SILENT | QvHWUPDATEOPTION_NOCODE;
constexpr u32 kLoadOptions =
    QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_USEOTHERPATCHES | QvHWUPDATEOPTION_SILENT | QvHWUPDATEOPTION_NOCODE;

// The month counts from 0 as in std::tm, so Day(2018, 10, 1) is 1 November. The weekday, day of
// the year and time stay zero, and nothing here normalizes the date.
std::tm Day(int year, int month, int day)
{
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month;
    date.tm_mday = day;
    return date;
}

TEST(BundleNames, MonthsAndNumbers)
{
    const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (u32 month = 0; month < 12; ++month)
        EXPECT_STREQ(Bundles::MonthAbbreviations(month), months[month]);
    // 12 is the first index past the table. 0xFFFFFFFF is -1 to a signed comparison, which a check
    // of the upper bound alone would let through. Both must give an empty string, not a null
    // pointer.
    EXPECT_STREQ(Bundles::MonthAbbreviations(12), "");
    EXPECT_STREQ(Bundles::MonthAbbreviations(0xFFFFFFFF), "");

    struct Case {
        std::tm day;
        u32 n;
        bool memoryFile;
        const char* name;
    };
    // Number 1 adds no suffix and higher ones are put in brackets before the extension. The day is
    // padded to two digits, and the last argument picks .j4m over .qvb.
    for (const Case& c : {Case{Day(2018, 10, 1), 1, false, "Alpha-2018-Nov-01.qvb"},
                          Case{Day(2018, 10, 1), 2, false, "Alpha-2018-Nov-01(2).qvb"},
                          Case{Day(2018, 0, 31), 17, true, "Alpha-2018-Jan-31(17).j4m"},
                          // Two-digit years: 1999 prints as 2099, as the name always has.
                          Case{Day(1999, 11, 9), 1, false, "Alpha-2099-Dec-09.qvb"}})
        EXPECT_EQ(std::string(Bundles::DefaultName("Alpha", c.day, c.n, c.memoryFile)), c.name);
}

TEST(BundleNames, TheFirstFreeNameOfItsOwnExtension)
{
    const std::tm day = Day(2018, 10, 1);
    // The first two names take the plain name and (2) for .qvb. The third has the other extension,
    // so it must not block (3) for a bundle, and the two .qvb files must not block the plain .j4m
    // name.
    std::set<std::string> existing = {"/t/Alpha-2018-Nov-01.qvb", "/t/Alpha-2018-Nov-01(2).qvb",
                                      "/t/Alpha-2018-Nov-01(3).j4m"};
    // The predicate gets the folder and the name joined, so the set holds full paths.
    auto exists = [&](const QvStringEx& path) { return existing.count(static_cast<const char*>(path)) != 0; };
    EXPECT_EQ(std::string(Bundles::ProposeName("Alpha", day, false, "/t/", exists)), "Alpha-2018-Nov-01(3).qvb");
    EXPECT_EQ(std::string(Bundles::ProposeName("Alpha", day, true, "/t/", exists)), "Alpha-2018-Nov-01.j4m");
    // Every name taken: the last proposal stands.
    EXPECT_EQ(std::string(Bundles::ProposeName("Alpha", day, false, "/t/", [](const QvStringEx&) { return true; })),
              "Alpha-2018-Nov-01(9998).qvb");
}

TEST(BundleDevices, TransportAndFileKindByRow)
{
    struct Case {
        u32 id;
        bool has;
        bool overMIDI;
        bool memoryFile;
    };
    // The rows without bundles include close neighbours of supported ids, such as 0x30004 after
    // 0x30003 and 0x30008 after 0x30007, so a lookup by range or family instead of exact id would
    // fail here.
    for (const Case& c :
         {Case{0x30002, true, true, false}, Case{0x30003, true, true, false}, Case{0x30007, true, true, false},
          Case{0x3000B, true, true, false}, Case{0xC0000, true, false, true}, Case{0xC0002, true, false, true},
          Case{0x140002, true, false, false}, Case{0x140006, true, false, false}, Case{0x30001, false, false, false},
          Case{0x30004, false, false, false}, Case{0x30008, false, false, false}, Case{0x3000C, false, false, false},
          Case{0xC0003, false, false, false}, Case{0x140001, false, false, false},
          Case{0x140007, false, false, false}}) {
        // The id is printed in decimal in a failure: 0x30002 appears as 196610.
        SCOPED_TRACE(c.id);
        const auto row = Bundles::FindDevice(c.id);
        // A wrong answer here ends the whole test, so the rows after it are not tried. The fields
        // below are read only when there is a row.
        ASSERT_EQ(row.has_value(), c.has);
        if (row) {
            EXPECT_EQ(row->overMIDI, c.overMIDI);
            EXPECT_EQ(row->memoryFile, c.memoryFile);
        }
    }
    // The J4 family by its bits, whatever the table says.
    EXPECT_TRUE(Bundles::IsMemoryFileFamily(0xC0005));
    // This id has a row in the table, but its bundles are not memory files.
    EXPECT_FALSE(Bundles::IsMemoryFileFamily(0x140002));
}

// The Bundles page's bar over a job's reports: each stage fills its share
// of the job, the bar never goes back, pulses until the job has made
// progress, and stays short of full until the job has ended.
TEST(BundleProgress, TheBarFollowsTheWholeJob)
{
    // One call to the progress object and the bar it must return. A bar of -1 means pulsing, with
    // no position known yet.
    struct Report {
        u32 stage;
        u32 percent;
        i32 bar;
    };
    struct Case {
        const char* name;
        bool load;
        // Splits a load into two halves, sending and then storing. The bundle read below sets it
        // too and still maps 75 percent to 75, so it has no effect on a save.
        bool storedAfterSending;
        std::vector<Report> reports;
    };
    // In the first case sending fills 0 to 50, so 40 percent gives 20, and storing fills the rest,
    // so 60 percent gives 50 + 30 = 80. The later 40 percent would be 70, but the bar stays at 80,
    // and the final 100 is held at 99. In the third case a stage that is not part of a save leaves
    // the bar as it was, at -1 or at 75, and 150 percent is held at 99 as well.
    const Case cases[] = {
        {"a load over MIDI: the tones sent, then stored",
         true,
         true,
         {{QvHWUPDATESTAGE_LOADINGPATCHES, 0, -1},
          {QvHWUPDATESTAGE_LOADINGPATCHES, 40, 20},
          {QvHWUPDATESTAGE_LOADINGPATCHES, 100, 50},
          {QvHWUPDATESTAGE_WRITING, 0, 50},
          {QvHWUPDATESTAGE_WRITING, 60, 80},
          {QvHWUPDATESTAGE_WRITING, 40, 80},
          {QvHWUPDATESTAGE_WRITING, 100, 99}}},
        {"a memory file restored in one stage",
         true,
         false,
         {{QvHWUPDATESTAGE_LOADINGPATCHES, 30, 30}, {QvHWUPDATESTAGE_LOADINGPATCHES, 100, 99}}},
        {"a bundle read tone by tone, past a stage of no job",
         false,
         true,
         {{QvHWUPDATESTAGE_INITIALIZING, 50, -1},
          {QvHWUPDATESTAGE_READINGPATCHES, 1, 1},
          {QvHWUPDATESTAGE_READINGPATCHES, 75, 75},
          {QvHWUPDATESTAGE_WRITING, 10, 75},
          {QvHWUPDATESTAGE_READINGPATCHES, 150, 99}}},
        {"a memory file saved in blocks", false, false, {{QvHWUPDATESTAGE_SAVINGPATCHES, 64, 64}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh object, because the bar returned depends on the reports before
        // it.
        QvTndrBundleProgress progress(c.load, c.storedAfterSending);
        for (const Report& report : c.reports)
            EXPECT_EQ(progress.Report(report.stage, report.percent), report.bar)
                << "stage " << report.stage << " at " << report.percent;
    }
}

using Alerts = QvRecordedAlerts;

// What a row's engine does.
struct EngineScript {
    // Rows that run to success leave this empty, so an empty list lets the engine open normally.
    std::vector<QvResult> open{};
    u32 detectedId = 0;  // 0: the device's own id
    QvResult detectResult = kQvOK;
    QvResult result = kQvOK;
    // The cause behind a failed tone step. The window is expected to report it in place of the
    // result when that is kQvHWErrPatchRead or kQvHWErrPatchWrite, and to ignore it for other
    // failures such as kQvHWErrNoAnswer.
    QvResult inner = kQvOK;
};

// Hands out one scripted engine per request and keeps its log.
class ScriptedMaker : public IQvTndrEngineMaker {
public:
    // The bundle flows ask only for bundle engines, so the other two kinds get none.
    std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32, const QvTndrEngineSite*) override { return nullptr; }
    std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool, u16, const QvTndrEngineSite*) override
    {
        return nullptr;
    }
    // The script is read when the window asks for the engine, not when the job is queued, so a
    // test must set it before the job can run and leave it alone until the job is gone.
    std::unique_ptr<QvHWUpdateEngine> MakeBundleEngine(u32 deviceID, const QvTndrEngineSite*) override
    {
        auto engine = std::make_unique<QvScriptedUpdateEngine>();
        engine->ScriptDetect({0, script.detectedId != 0 ? script.detectedId : deviceID, 0, script.detectResult});
        engine->ScriptOpen(script.open);
        engine->ScriptUpdate(script.result);
        engine->ScriptInnerResult(script.inner);
        // The log is shared with the engine, so it outlives it: the test reads closes, paths and
        // options after the engine has been deleted.
        logs.push_back(engine->Log());
        return engine;
    }

    EngineScript script;
    // One entry per bundle engine made, in order. Tests clear it before each row so that its size
    // counts the engines of that row alone.
    std::vector<std::shared_ptr<QvScriptedEngineLog>> logs;
};

enum class Dialog { kChoose, kCancel };

struct FlowCase {
    const char* name;
    u32 deviceId;
    bool load;
    Dialog dialog = Dialog::kChoose;
    // Stays empty for saves, which ask nothing, and for a load whose file dialog is cancelled,
    // which never gets as far as the question.
    std::vector<std::string> answers{};  // for the load confirmation
    EngineScript engine{};
    // Copied into the job. 0 lets the flow choose kSaveOptions or kLoadOptions; any other word
    // must be kept as it is.
    u32 jobOptions = 0;
    // Shown in order; "%s" takes the model name as the window formats it,
    // "reason:<code>:" before a text adds the reason the error box adds.
    std::vector<std::string> shown{};
    u32 runOptions = 0;  // 0: no engine ran
};

constexpr const char* kReplace = "This will replace all your presets on your %s.\n\nAre you sure you want to continue?";
constexpr const char* kUnsupported = "Quorvel Tandrel does not support saving and loading bundles for %s.";
constexpr const char* kChanged =
    "The detected device appears to have changed.\n\nPlease press the \"Change Device...\" button to reestablish "
    "connectivity to the device and try the update again.";
constexpr const char* kLost =
    "Communication with the %s has been lost.\n\nMake sure the cables are still connected and try again.";
constexpr const char* kSaved = "Bundle save successful.";
constexpr const char* kLoaded = "Bundle upload successful.";
// A marker, not a shown text: Expected() replaces it with the full sentence. The word "open" in
// the table works the same way.
constexpr const char* kInvalid = "invalid";  // the invalid-bundle text, with the model name

// Packs a code and a text into one string for the table, which Expected() takes apart again. The
// code is written in decimal because std::stoi reads it back.
std::string Reason(QvResult code, const char* text)
{
    return "reason:" + std::to_string(code) + ":" + text;
}

// Rows are filled by position up to the engine script, whose named fields must keep the order in
// which EngineScript declares them. A row that leaves out the last value expects that no update
// ran, even if an engine was made and opened. The two rows with job options of their own show that
// the flow does not add its defaults: without NODETECT the scripted detection failure surfaces,
// and with NODETECT alone the start finds no file.
std::vector<FlowCase> FlowCases()
{
    // Expected() builds the "open" text from this same code, so the two must be changed together.
    const QvResult unplugged = QvFailureCode(0x80007211u);
    // clang-format off
    return {
        {"save: the engine runs tones only and succeeds", kZR, false, Dialog::kChoose, {}, {}, 0, {kSaved},
         kSaveOptions},
        {"load: Yes runs the engine and succeeds", kZR, true, Dialog::kChoose, {"Yes"}, {}, 0, {kReplace, kLoaded},
         kLoadOptions},
        {"load: No drops the job without a box", kZR, true, Dialog::kChoose, {"No"}, {}, 0, {kReplace}},
        {"save: the dialog cancelled drops the job without a box", kZR, false, Dialog::kCancel},
        {"load: the dialog cancelled drops the job without a box", kZR, true, Dialog::kCancel},
        {"save: a device without bundles, after the dialog", kNoBundles, false, Dialog::kChoose, {}, {}, 0,
         {kUnsupported}},
        {"load: a device without bundles, after the confirmation", kNoBundles, true, Dialog::kChoose, {"Yes"}, {}, 0,
         {kReplace, kUnsupported}},
        {"save: Open fails", kZR, false, Dialog::kChoose, {}, {.open = {unplugged}}, 0, {"open"}},
        {"load: another device answers", kZR, true, Dialog::kChoose, {"Yes"}, {.detectedId = 0x30005}, 0,
         {kReplace, kChanged}},
        {"save: options of the job kept; the start finds no device", kZR, false, Dialog::kChoose, {},
         {.open = {kQvOK}, .detectResult = unplugged}, QvHWUPDATEOPTION_SAVEPATCHES | QvHWUPDATEOPTION_NOCODE, {kLost}},
        {"save: options of the job kept; the start finds no file", kZR, false, Dialog::kChoose, {}, {},
         QvHWUPDATEOPTION_NODETECT, {"No file is loaded."}},
        {"save: the device gone mid-save gives the cause", kZR, false, Dialog::kChoose, {},
         {.result = kQvHWErrPatchRead, .inner = unplugged}, 0, {Reason(unplugged, "Bundle save failed.")},
         kSaveOptions},
        {"save: another failure gives its own code", kZR, false, Dialog::kChoose, {},
         {.result = kQvHWErrNoAnswer, .inner = unplugged}, 0, {Reason(kQvHWErrNoAnswer, "Bundle save failed.")},
         kSaveOptions},
        {"load: the device gone mid-load gives the cause", kZR, true, Dialog::kChoose, {"Yes"},
         {.result = kQvHWErrPatchWrite, .inner = unplugged}, 0, {kReplace, Reason(unplugged, "Bundle upload failed.")},
         kLoadOptions},
        {"load: no bundle file", kZR, true, Dialog::kChoose, {"Yes"},
         {.result = kQvHWErrPatchWrite, .inner = kQvDocErrBadFile}, 0, {kReplace, kInvalid}, kLoadOptions},
        {"load: an unsupported format", kZR, true, Dialog::kChoose, {"Yes"},
         {.result = kQvHWErrPatchRead, .inner = kQvDocErrCannotWrite}, 0, {kReplace, kInvalid}, kLoadOptions},
        {"load: a tone that cannot be translated", kZR, true, Dialog::kChoose, {"Yes"},
         {.result = kQvHWErrPatchWrite, .inner = kQvTranslateErrNoPath}, 0, {kReplace, kInvalid}, kLoadOptions},
        {"load: the engine's own invalid file, without a tone step", kZR, true, Dialog::kChoose, {"Yes"},
         {.result = kQvDocErrBadFile}, 0, {kReplace, kInvalid}, kLoadOptions},
        {"load: J4 memory file", kJ4, true, Dialog::kChoose, {"Yes"}, {}, 0, {kReplace, kLoaded}, kLoadOptions},
        {"save: J4 memory file", kJ4, false, Dialog::kChoose, {}, {}, 0, {kSaved}, kSaveOptions},
    };
    // clang-format on
}

// Runs the real main window with its dialogs, and replaces the engines, the alert boxes and the
// calendar. The window, the tones folder and the files in it last for one test, so the rows inside
// a test share them.
class BundleFlowTest : public QvMainWindowTest {
protected:
    void SetUp() override
    {
        std::string problem;
        // Without a display the skip returns from here and the test body does not run, so the name
        // and table tests above still count on such a machine.
        if (!QvStartTestDisplay(&problem))
            GTEST_SKIP() << problem;
        // Pinned before the application starts, so nothing in the run sees another date.
        QvClock::PinCalendarTime(kFirstNovember2018);
        ASSERT_TRUE(StartDialogLayer());
        ASSERT_EQ(StartUp(app), kQvOK);
        ASSERT_TRUE(ShowWindow(&devices));
        UseEngineMaker(&maker);
        // The recorded boxes and answers are static, so what an earlier test left must be cleared
        // before the window starts using them.
        Alerts::Reset();
        RunAlerts(&Alerts::Run);
        // The path ends in a slash, which is why file names are appended to it directly.
        tones = static_cast<const char*>(app.GetTonesFolder());
        // The open dialog can only choose a file that exists. Its contents do not matter, as no
        // real engine reads them.
        ASSERT_TRUE(QvWriteTestFile(tones + "chosen.qvb", "any bundle: the scripted engine reads nothing"));
        ASSERT_TRUE(QvWriteTestFile(tones + "chosen.j4m", "any memory file"));
    }

    void TearDown() override
    {
        // The calendar goes back to the common pinned time only after the base class has finished,
        // since the pin is not tied to this fixture and would carry over into later tests.
        QvMainWindowTest::TearDown();
        QvClock::PinCalendarTime(kPinnedTime);
    }

    // Makes the device current, as a MIDI port scan would have found it.
    void Connect(u32 id)
    {
        // The device is built from an identity reply record with no ports and no names, so the id
        // alone decides what the window makes of it.
        _QvMIDI_DEVICE record;
        record.kind = kQvMIDIRecordIdentityReply;
        record.deviceId = id;
        record.version = 0x01050000;
        app.GetHWMgr().ConnectDevice(std::make_unique<QvTandrelDevice>(nullptr, QvStringEx(), QvStringEx(), &record,
                                                                       PzMIDI::eMIDISys_CoreMIDI));
    }

    // Answers the next file dialog: chooses path, or cancels; notes the
    // dialog's title, start folder and proposed name.
    void AnswerFileDialog(const char* title, Dialog answer, const std::string& path)
    {
        // Must be called before the job is queued, because the dialog opens while the job runs.
        // The answer and path are captured by value, as this function has returned by then.
        driver->ExpectModal(title, [this, answer, path](GtkWindow* dialog) {
            GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
            gchar* folder = gtk_file_chooser_get_current_folder(chooser);
            startFolder = folder != nullptr ? folder : "";
            // GTK hands over the folder and the name as new strings, which the caller must free.
            // Both may be null and are then noted as empty.
            g_free(folder);
            const bool saving = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
            // Only a save dialog has a typed name to ask for, so an open dialog leaves the
            // proposed name empty. It is read before the answer is given, so a cancelled dialog
            // still records its proposal.
            gchar* name = saving ? gtk_file_chooser_get_current_name(chooser) : nullptr;
            proposed = name != nullptr ? name : "";
            g_free(name);
            driver->SaveScreenshot(dialog, std::string("BundleFlow-") + (saving ? "save" : "open") + "-dialog");
            if (answer == Dialog::kCancel) {
                gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
                return;
            }
            if (!saving) {
                EXPECT_TRUE(driver->ChooseFile(dialog, path));
                return;
            }
            // GTK wants a bare file name here, not a path. The file therefore lands in the folder
            // the dialog already shows, which the test checks to be the tones folder.
            gtk_file_chooser_set_current_name(chooser, Basename(path).c_str());
            gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
        });
    }

    // "/t/a.qvb" gives "a.qvb". Without a slash, rfind returns npos, adding 1 wraps to 0 and the
    // whole string comes back.
    static std::string Basename(const std::string& path) { return path.substr(path.rfind('/') + 1); }

    // The texts the table names, as the window shows them.
    std::string Expected(const std::string& text)
    {
        if (text == "open")
            return std::string("Error opening MIDI ports.\n\n") +
                   static_cast<const char*>(QvErrorToString(QvFailureCode(0x80007211u))) +
                   static_cast<const char*>(window->FormatDeviceText(
                       "\n\nMake sure no other applications are using the MIDI ports connected to the %s."));
        if (text == kInvalid)
            return std::string("The bundle file you specified is not a valid Quorvel\nBundle file, or is "
                               "incompatible with ") +
                   GetMIDIDeviceName(app.GetHWMgr().GetDevice().GetDeviceID()) + ".";
        if (text.rfind("reason:", 0) == 0) {
            // 7 is the length of "reason:". In "reason:12:Bundle save failed." the next colon is
            // at 9, so the code is the two characters from 7 and the text starts at 10. Later
            // colons stay part of the text.
            const size_t colon = text.find(':', 7);
            const QvResult code = std::stoi(text.substr(7, colon - 7));
            return text.substr(colon + 1) + "\n\nReason: " + static_cast<const char*>(QvErrorToString(code));
        }
        if (text.find("%s") != std::string::npos)
            return static_cast<const char*>(window->FormatDeviceText(text.c_str()));
        return text;
    }

    QvTndrHWDeviceSource devices{app};
    ScriptedMaker maker;
    std::string tones;
    std::string startFolder;
    std::string proposed;
};

TEST_F(BundleFlowTest, StepsByDeviceAnswerAndEngineOutcome)
{
    for (const FlowCase& c : FlowCases()) {
        SCOPED_TRACE(c.name);
        Connect(c.deviceId);
        Alerts::shown.clear();
        Alerts::answers = c.answers;
        maker.script = c.engine;
        // The wait below and the count of engines look at every log, so those of the row before
        // must be gone.
        maker.logs.clear();
        startFolder.clear();
        const bool memoryFile = Bundles::IsMemoryFileFamily(c.deviceId);
        // A load uses one of the files written in SetUp, while a save names a file that SetUp did
        // not create. The extension follows the device family.
        const std::string path = tones + (c.load ? "chosen" : "saved") + (memoryFile ? ".j4m" : ".qvb");
        AnswerFileDialog(c.load ? "Open" : "Save As", c.dialog, path);
        auto job = std::make_unique<JOB>(c.load ? JOB::kBundleLoad : JOB::kBundleSave, nullptr, nullptr);
        // Has to be set before the job is queued, since ownership passes to the window there.
        job->EngineOptions = c.jobOptions;
        window->QueueJob(std::move(job));
        // Three things must hold together: the queue is idle, no nested event loop is still open,
        // and the engines made have been deleted. With no engine the last is true at once. A
        // timeout ends the test, because the next row would start behind a stuck job.
        ASSERT_TRUE(driver->WaitUntil([&] {
            return Idle() && window->GetEventNesting() == 0 &&
                   std::all_of(maker.logs.begin(), maker.logs.end(),
                               [](const auto& log) { return log->Get().deleted; });
        }));
        // Checked for every row, as each one gets as far as the file dialog, even when it is
        // cancelled or the device has no bundles. GTK gives the folder without its final slash.
        EXPECT_EQ(startFolder + "/", tones);
        std::vector<std::string> expected;
        for (const std::string& text : c.shown)
            expected.push_back(Expected(text));
        // Compares the whole list, so a missing, extra or reordered box fails the row.
        EXPECT_EQ(Alerts::shown, expected);
        // An engine is made only for a device of the table, after the file
        // (and for a load the Yes).
        const bool madeEngine = c.dialog == Dialog::kChoose && c.deviceId != kNoBundles &&
                                (!c.load || (!c.answers.empty() && c.answers[0] == "Yes"));
        // Must stop the test on a mismatch, because the first log is read next.
        ASSERT_EQ(maker.logs.size(), madeEngine ? 1u : 0u);
        if (madeEngine) {
            const QvScriptedEngineLog::Record record = maker.logs[0]->Get();
            EXPECT_EQ(record.closes, 1) << "closed before it was deleted";
            // Exactly one open, with no device forced on the engine, so the id it detects can
            // differ from the current one. The row in which another device answers depends on
            // that.
            EXPECT_EQ(record.openForcedIDs, std::vector<u32>{QvHWUpdateEngine::kUnknownDevice});
            ASSERT_TRUE(record.tonePaths.has_value());
            // The pair holds the file to load and then the file to save. The one not in use must
            // be empty, so a save cannot also send tones and a load cannot overwrite its own
            // source.
            EXPECT_EQ(std::string(record.tonePaths->first), c.load ? path : "");
            EXPECT_EQ(std::string(record.tonePaths->second), c.load ? "" : path);
            // An empty list means the engine was made but stopped before the update, as when Open
            // fails or another device answers.
            EXPECT_EQ(record.runOptions, c.runOptions != 0 ? std::vector<u32>{c.runOptions} : std::vector<u32>{});
        }
        EXPECT_EQ(window->GetMIDIIO().GetInputPort(), nullptr);
    }
}

// The save dialog proposes the model's name with the day, numbered past the
// bundles of that name in the tones folder; a J4 device proposes a memory
// file. The bundles page shows the engine's start.
TEST_F(BundleFlowTest, SaveProposesTheFirstFreeNameOfTheDay)
{
    const std::string model = GetMIDIDeviceName(kZR);
    struct Step {
        u32 id;
        std::vector<std::string> present;
        std::string name;
    };
    const std::string zr = model + "-2018-Nov-01";
    const std::string j4 = std::string(GetMIDIDeviceName(kJ4)) + "-2018-Nov-01";
    // Files written by one step stay for the next. The third step adds only (2).qvb and (3).j4m
    // and relies on the plain .qvb of the second, without which the plain name would be proposed
    // again. Its (3).j4m must not count against (3).qvb.
    for (const Step& step : {Step{kZR, {}, zr + ".qvb"}, Step{kZR, {zr + ".qvb"}, zr + "(2).qvb"},
                             Step{kZR, {zr + "(2).qvb", zr + "(3).j4m"}, zr + "(3).qvb"}, Step{kJ4, {}, j4 + ".j4m"}}) {
        SCOPED_TRACE(step.name);
        Connect(step.id);
        for (const std::string& file : step.present)
            ASSERT_TRUE(QvWriteTestFile(tones + file, "taken"));
        maker.logs.clear();
        // Cancelling is enough, as the proposal is noted first. It also keeps the flow from saving
        // a file that would change the next step's name.
        AnswerFileDialog("Save As", Dialog::kCancel, "");
        ASSERT_EQ(window->OnCommand(QvFourCC("7TSB")), false);
        ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }));
        EXPECT_EQ(proposed, step.name);
        EXPECT_TRUE(maker.logs.empty());
        EXPECT_TRUE(Alerts::shown.empty());
    }
}

// The command 7TLB of a device whose bundles page never shows reaches the
// flow all the same: the confirmation, then the unsupported text.
TEST_F(BundleFlowTest, TheLoadCommandOfADeviceWithoutBundles)
{
    Connect(kNoBundles);
    Alerts::answers = {"Yes"};
    // The file from SetUp is chosen even though the device has no bundles, because the flow
    // refuses the device only after the file and the Yes.
    AnswerFileDialog("Open", Dialog::kChoose, tones + "chosen.qvb");
    // The return value is dropped on purpose: the boxes shown and the absence of an engine are
    // what this test checks.
    static_cast<void>(window->OnCommand(QvFourCC("7TLB")));
    ASSERT_TRUE(driver->WaitUntil([&] { return Idle() && window->GetEventNesting() == 0; }));
    EXPECT_EQ(Alerts::shown, (std::vector<std::string>{Expected(kReplace), Expected(kUnsupported)}));
    EXPECT_TRUE(maker.logs.empty());
}

}  // namespace
