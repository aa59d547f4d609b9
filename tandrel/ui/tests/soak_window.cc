// Many flash jobs in a row through the updater's window, run by hand:
//   soak_window --runs N --seed S [--families LIST]
// Run i draws its case from a generator seeded with S+i: a MIDI flash family
// the flash window suites drive, and no fault (about two thirds) or one at a
// random point of the transfer: a fault switch of the simulated device
// (dropped or corrupted replies, unplug, reboot, stall), the user's Cancel
// clicked in the start question, the close box clicked and "Don't Quit"
// answered, or the quit a signal starts. Each run is judged on what the
// window shows: no hang (ten times the family's clean duration), a clean run
// ending in "update successful." and the image's version on the updates
// page, a faulted one in one failure box with the engine's text (or the
// cancelled state, a kept job's success, or the quit's wait for the
// engine), then a clean run on the same unit that succeeds. One line per
// run; the exit status is 1 when any run failed.
#include "QvErrorText.h"
#include "QvModalRuns.h"
#include "QvScopeExit.h"
#include "QvTrace.h"
#include "QvClockScale.h"
#include "SimFaultSwitches.h"
#include "SimMidiFlashDevice.h"

#include "support/QvFlashE2ETest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// A family of the flash window suites: its fixture folder and device id.
struct SoakFamily {
    const char* name;
    const char* fixture;
    u32 deviceId;
};
constexpr SoakFamily kFamilies[] = {
    {"gs70", "gs70_intact", kGS70Id},
    {"tesselvalve", "tesselvalve_intact", 0x120007},
    {"tessel4", "tessel4_intact", 0x120000},
};

// closebox: the window's close box while the job runs, and "Don't Quit" in
// the warning it asks.
enum class Fault { kNone, kDrop, kCorrupt, kUnplug, kReboot, kStall, kCancel, kCloseBox, kQuit };
constexpr const char* kFaultNames[] = {"none",  "drop",   "corrupt",  "unplug", "reboot",
                                       "stall", "cancel", "closebox", "quit"};
constexpr int kFaultCount = 9;

// The device's id in every family's world.
constexpr const char* kUnit = "flash";
// The latest progress at which a fault strikes by the bar.
constexpr int kLastStrikePercent = 95;
// The bound of a family's first run, before its clean duration is known.
constexpr int kFirstBoundMs = 60000;

struct SoakCase {
    int index;
    u32 seed;
    const SoakFamily* family;
    Fault fault;
    // The moment: the bar's progress, or for the device's own unplug and
    // reboot switches that share of the image's data messages.
    int percent;
    u32 detail;   // the corrupted byte of a reply
};

SoakCase DrawCase(int index, u32 seed, const std::vector<const SoakFamily*>& families)
{
    std::mt19937 random(seed);
    SoakCase drawn{index, seed, nullptr, Fault::kNone, 0, 0};
    drawn.family = families[std::uniform_int_distribution<size_t>(0, families.size() - 1)(random)];
    if (std::uniform_int_distribution<int>(0, 2)(random) == 0)
        drawn.fault = Fault(std::uniform_int_distribution<int>(1, kFaultCount - 1)(random));
    drawn.percent = std::uniform_int_distribution<int>(1, 100)(random);
    drawn.detail = std::uniform_int_distribution<u32>(1, 8)(random);
    return drawn;
}

// Each family's latest clean duration in milliseconds of real time.
std::map<std::string, double>& CleanDurations()
{
    static std::map<std::string, double> durations;
    return durations;
}

// What one job showed.
struct Outcome {
    QvResult result = kQvOK;
    std::vector<std::string> failBoxes;  // the failure boxes' texts
    std::string statusAtFailure;
    std::vector<std::string> alerts;  // the system alerts
    bool faultAfterEnd = false;  // the job ended before the fault's moment
    bool quitAsked = false;      // the close box's warning showed
};

class SoakRun : public FlashEndToEndTest {
public:
    explicit SoakRun(const SoakCase& drawn) : run(drawn) {}

protected:
    std::string Fixture() const override { return kFixtures + "/" + run.family->fixture; }
    u32 DeviceId() const override { return run.family->deviceId; }

    void TestBody() override
    {
        ASSERT_NO_FATAL_FAILURE(LoadReleaseList("1.01"));
        const Outcome first = RunJob(run.fault);
        ASSERT_NO_FATAL_FAILURE(Judge(run.fault, first));
        if (run.fault == Fault::kNone)
            return;
        ASSERT_NO_FATAL_FAILURE(MakeUnitReady());
        SCOPED_TRACE("the clean run after the fault");
        Judge(Fault::kNone, RunJob(Fault::kNone));
    }

private:
    // The version check after a successful update asks the device again:
    // the updates page shows the image's version once the device holds all
    // of it. Only while the device is current under its own id, for which
    // the release list offers the row.
    void ExpectUpToDate()
    {
        if (Devices()->GetCurrentDevice().deviceId != DeviceId())
            return;
        driver->WaitUntil([&] { return RowState(kFlashMemoryRow) == kUpToDate; });
        EXPECT_EQ(RowState(kFlashMemoryRow), kUpToDate);
    }

    std::string SuccessText() { return static_cast<const char*>(window->FormatDeviceText("%s update successful.")); }

    int BoundMs() const
    {
        const auto known = CleanDurations().find(run.family->name);
        return known == CleanDurations().end() ? kFirstBoundMs : int(known->second * 10);
    }

    // One job of the fixture's image through the window's questions, the
    // fault struck at its moment; a failure box is answered with OK.
    Outcome RunJob(Fault fault)
    {
        Outcome outcome;
        Alerts::shown.clear();
        maker.made.clear();
        AnswerAgreement();
        if (fault == Fault::kCancel) {
            driver->ExpectModal("AlertHWUpdate", [this](GtkWindow* alert) {
                EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWU.3")));
            });
        } else {
            AnswerStart();
        }
        driver->ExpectModal("AlertHWFail", [this, &outcome](GtkWindow* alert) {
            outcome.failBoxes.push_back(gtk_label_get_text(GTK_LABEL(driver->FindControl(alert, "XHWF.0"))));
            outcome.statusAtFailure = StatusText();
            EXPECT_TRUE(driver->Click(driver->FindControl(alert, "XHWF.1")));
        });
        if (fault == Fault::kReboot || fault == Fault::kUnplug) {
            // The device reboots on, or is unplugged after answering, the
            // data message at the run's moment (the last one: before the
            // closing step).
            const size_t messages = DataMessagesOfImage(Fixture());
            const u32 at = u32(std::max<size_t>(1, messages * size_t(run.percent) / 100));
            EXPECT_TRUE(world->World().SetFault(
                kUnit, fault == Fault::kReboot ? kSimFaultFlashRebootAfter : kSimFaultFlashUnplugAfter, at));
        }
        const int bound = BoundMs();
        QvStopwatch watch;
        window->QueueJob(FlashJob(Fixture() + "/image.flash"));
        if (fault != Fault::kNone && fault != Fault::kCancel && fault != Fault::kReboot && fault != Fault::kUnplug) {
            // Before the bar's end, while a block still has data to send.
            const int progress = std::min(run.percent, kLastStrikePercent);
            driver->WaitUntil([&] { return Idle() || (!maker.made.empty() && Progress() >= progress); }, bound);
            outcome.faultAfterEnd = Idle();
            Strike(fault, outcome);
        }
        if (fault == Fault::kQuit) {
            outcome.result = window->GetEngineResult();
        } else {
            if (!driver->WaitUntil([&] { return Idle(); }, bound))
                ReportHang(bound);
            outcome.result = window->GetEngineResult();
        }
        static_cast<void>(driver->WithdrawExpectation("AlertHWFail"));
        static_cast<void>(driver->WithdrawExpectation("AlertHWUpdate"));
        static_cast<void>(driver->WithdrawExpectation("EULABox"));
        static_cast<void>(driver->WithdrawExpectation("QuitWarning"));
        if (fault == Fault::kNone && outcome.result == kQvOK && outcome.failBoxes.empty())
            CleanDurations()[run.family->name] = watch.RealMs();
        outcome.alerts = Alerts::shown;
        return outcome;
    }

    void Strike(Fault fault, Outcome& outcome)
    {
        SimWorld& simulated = world->World();
        switch (fault) {
        case Fault::kDrop:
            EXPECT_TRUE(simulated.SetFault(kUnit, kSimFaultFlashDataSilent, 0));
            break;
        case Fault::kCorrupt:
            EXPECT_TRUE(simulated.SetFault(kUnit, kSimFaultFlashCorruptByte, run.detail));
            break;
        case Fault::kUnplug:
        case Fault::kReboot:
            break;  // armed before the job starts
        case Fault::kStall:
            EXPECT_TRUE(simulated.SetFault(kUnit, kSimFaultSilent, 0));
            break;
        case Fault::kCloseBox:
            // A close while the job runs asks first; the completion runs on
            // this thread, so the job cannot end between check and click.
            if (Idle())
                break;
            driver->ExpectModal("QuitWarning", [this, &outcome](GtkWindow* warning) {
                outcome.quitAsked = true;
                EXPECT_TRUE(driver->Click(driver->FindControl(warning, "7TQW.3")));
            });
            EXPECT_TRUE(driver->CloseWindow(Window()));
            break;
        case Fault::kQuit: {
            // As the program's quit signal does: open modal runs answer
            // Cancel, then the main window closes.
            const QvScopeExit runOn([] { QvModalRuns::EndQuit(); });
            QvModalRuns::BeginQuit();
            window->EndDlg(kQvDlgResultCancel);
            break;
        }
        case Fault::kNone:
        case Fault::kCancel:
            break;
        }
    }

    // A hang is reported at once and ends the soak: the window cannot be
    // closed while its engine runs.
    [[noreturn]] void ReportHang(int bound) const
    {
        std::printf("RUN %d family=%s fault=%s result=fail seed=%u detail=no end within %d ms (status \"%s\")\n",
                    run.index, run.family->name, kFaultNames[int(run.fault)], run.seed, bound, StatusText().c_str());
        std::fflush(stdout);
        std::_Exit(1);
    }

    void Judge(Fault fault, const Outcome& outcome)
    {
        const std::string alerts = testing::PrintToString(outcome.alerts);
        switch (fault) {
        case Fault::kCloseBox:
            EXPECT_TRUE(outcome.quitAsked || outcome.faultAfterEnd) << "the close box asked nothing";
            EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(Window()))) << "the window closed after Don't Quit";
            [[fallthrough]];
        case Fault::kNone:
            EXPECT_EQ(outcome.result, kQvOK) << static_cast<const char*>(QvErrorToString(outcome.result));
            EXPECT_TRUE(outcome.failBoxes.empty()) << testing::PrintToString(outcome.failBoxes);
            ASSERT_FALSE(outcome.alerts.empty());
            EXPECT_EQ(outcome.alerts.back().rfind(SuccessText(), 0), 0u) << alerts;
            ExpectJobEnded();
            ExpectUpToDate();
            return;
        case Fault::kCancel:
            // The question's Cancel ends the job before anything is written:
            // only the preset warning showed, no box.
            EXPECT_TRUE(outcome.failBoxes.empty()) << testing::PrintToString(outcome.failBoxes);
            EXPECT_EQ(outcome.alerts.size(), 1u) << alerts;
            ExpectJobEnded();
            return;
        case Fault::kQuit:
            // The close waits for the engine, whose final report opens no box.
            EXPECT_EQ(outcome.result, kQvOK) << static_cast<const char*>(QvErrorToString(outcome.result));
            EXPECT_TRUE(outcome.failBoxes.empty()) << testing::PrintToString(outcome.failBoxes);
            EXPECT_EQ(outcome.alerts.size(), 1u) << alerts;
            EXPECT_EQ(window->GetMIDIIO().GetInputPort(), nullptr);
            return;
        default:
            break;
        }
        // A fault that struck after the job's end, a corrupted reply, or a
        // reboot that loses one data message (the engine sends it again to
        // the device back in the same mode) may leave a successful run.
        const bool survivable = outcome.faultAfterEnd || fault == Fault::kCorrupt || fault == Fault::kReboot;
        if (survivable && outcome.result == kQvOK && outcome.failBoxes.empty()) {
            EXPECT_EQ(outcome.alerts.empty() ? std::string() : outcome.alerts.back().substr(0, SuccessText().size()),
                      SuccessText())
                << alerts;
            ExpectJobEnded();
            ExpectUpToDate();
            return;
        }
        EXPECT_TRUE(QvFailed(outcome.result));
        EXPECT_NE(outcome.result, kQvErrCancelled);
        ASSERT_EQ(outcome.failBoxes.size(), 1u) << "failure boxes " << testing::PrintToString(outcome.failBoxes)
                                                << ", alerts " << alerts;
        EXPECT_EQ(outcome.failBoxes[0], static_cast<const char*>(QvErrorToString(outcome.result)));
        EXPECT_EQ(outcome.statusAtFailure, "Updating Flash Memory: Error.");
        // Beside the box, only the question before the job.
        EXPECT_EQ(outcome.alerts.size(), 1u) << alerts;
        ExpectJobEnded();
    }

    // The unit as a user gets it back: faults gone, plugged in again, and
    // after a fault that reached it found anew by the port scan ("Change
    // Device...", which the window asks for when an interrupted update left
    // the device answering under its boot id); after a quit, the program
    // started again.
    void MakeUnitReady()
    {
        SimWorld& simulated = world->World();
        for (const char* kind :
             {kSimFaultFlashDataSilent, kSimFaultFlashCorruptByte, kSimFaultSilent, kSimFaultFlashRebootAfter,
              kSimFaultFlashUnplugAfter})
            static_cast<void>(simulated.ClearFault(kUnit, kind));
        switch (run.fault) {
        case Fault::kQuit:
            app.SetMainWindow(nullptr);
            window.reset();
            ASSERT_TRUE(ShowWindow(Devices()));
            ASSERT_NO_FATAL_FAILURE(LoadReleaseList("1.01"));
            return;
        case Fault::kCancel:
        case Fault::kCloseBox:
        case Fault::kNone:
            return;
        case Fault::kUnplug:
            if (!simulated.IsPlugged(kUnit)) {
                ASSERT_TRUE(simulated.Plug(kUnit));
            }
            break;
        default:
            break;
        }
        ASSERT_TRUE(driver->WaitUntil([&] { return simulated.IsPlugged(kUnit); }, kFirstBoundMs));
        app.GetHWMgr().ConnectDevice(nullptr);
        const u32 answering = AnsweringId();
        ASSERT_NE(answering, kQvMIDINoDevice) << "the device answers no identity on its ports";
        ASSERT_TRUE(ConnectPortDevice(HostIn(), HostOut(), answering));
        if (answering == DeviceId()) {
            ASSERT_NO_FATAL_FAILURE(LoadReleaseList("1.01"));
        }
    }

    // The id the device on the world's port pair answers, as the scan asks
    // without a wanted id.
    u32 AnsweringId() const
    {
        const QvStringEx in = HostIn();
        const QvStringEx out = HostOut();
        QvMIDIDeviceIO io(kQvMIDISysExRingSize);
        if (io.AttachSysIOPorts(&out, &in) != kQvOK)
            return kQvMIDINoDevice;
        const QvResult queried = QueryMIDIDevice(io, 1000, kQvMIDINoDevice, false);
        const u32 id = queried == kQvOK ? io.GetCurDetectedDevice().deviceId : kQvMIDINoDevice;
        static_cast<void>(io.ReleaseIOPorts());  // only the answer is needed
        return id;
    }

    SoakCase run;
};

// One line per run, after its tear-down: the first failure's summary on one
// line as its detail.
class RunLines : public testing::EmptyTestEventListener {
public:
    explicit RunLines(const std::vector<SoakCase>& casesIn) : cases(casesIn) {}
    void OnTestEnd(const testing::TestInfo& info) override
    {
        const SoakCase& done = cases[std::stoul(info.name())];
        const testing::TestResult& result = *info.result();
        std::printf("RUN %d family=%s fault=%s result=%s seed=%u", done.index, done.family->name,
                    kFaultNames[int(done.fault)], result.Passed() ? "pass" : "fail", done.seed);
        if (!result.Passed())
            std::printf(" detail=%s", FirstFailure(result).c_str());
        std::printf("\n");
        std::fflush(stdout);
    }

private:
    static std::string FirstFailure(const testing::TestResult& result)
    {
        for (int i = 0; i < result.total_part_count(); ++i) {
            const testing::TestPartResult& part = result.GetTestPartResult(i);
            if (!part.failed())
                continue;
            std::string text = part.summary();
            std::replace(text.begin(), text.end(), '\n', ' ');
            return text;
        }
        return "skipped or failed outside a check";
    }
    const std::vector<SoakCase>& cases;
};

int Usage()
{
    std::fprintf(stderr, "usage: soak_window --runs N --seed S [--families LIST]\nfamilies:");
    for (const SoakFamily& family : kFamilies)
        std::fprintf(stderr, " %s", family.name);
    std::fprintf(stderr, "\n");
    return 2;
}

// The families a comma-separated list names, in the table's order; empty
// when it names one the table lacks.
std::vector<const SoakFamily*> NamedFamilies(const std::string& list)
{
    std::vector<std::string> names;
    std::stringstream stream(list);
    for (std::string name; std::getline(stream, name, ',');)
        names.push_back(name);
    std::vector<const SoakFamily*> chosen;
    for (const std::string& name : names) {
        const auto* found = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                         [&](const SoakFamily& family) { return name == family.name; });
        if (found == std::end(kFamilies))
            return {};
        chosen.push_back(found);
    }
    return chosen;
}

bool ParseNumber(const char* text, unsigned long& value)
{
    char* end = nullptr;
    value = std::strtoul(text, &end, 10);
    return *text != 0 && *end == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    unsigned long runs = 0;
    unsigned long seed = 0;
    bool seedGiven = false;
    std::vector<const SoakFamily*> families;
    for (const SoakFamily& family : kFamilies)
        families.push_back(&family);
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc)
            return Usage();
        const char* value = argv[++i];
        if (option == "--runs") {
            if (!ParseNumber(value, runs) || runs == 0)
                return Usage();
        } else if (option == "--seed") {
            if (!ParseNumber(value, seed))
                return Usage();
            seedGiven = true;
        } else if (option == "--families") {
            families = NamedFamilies(value);
            if (families.empty())
                return Usage();
        } else {
            return Usage();
        }
    }
    if (runs == 0 || !seedGiven)
        return Usage();

    for (const SoakFamily* family : families) {
        if (!std::filesystem::exists(kFixtures + "/" + family->fixture + "/image.flash")) {
            std::fprintf(stderr, "no fixture %s/%s: run ctest -R 'tandrel_flash_e2e_.*_intact_fixture' first\n",
                         kFixtures.c_str(), family->fixture);
            return 2;
        }
    }
    // Standard output holds the run lines only.
    QvSetConsoleTrace(false);
    int gtestArgc = 1;
    testing::InitGoogleTest(&gtestArgc, argv);
    std::vector<SoakCase> cases;
    for (unsigned long i = 0; i < runs; ++i)
        cases.push_back(DrawCase(int(i), u32(seed + i), families));
    for (const SoakCase& drawn : cases) {
        testing::RegisterTest("Soak", std::to_string(drawn.index).c_str(), nullptr, nullptr, __FILE__, __LINE__,
                              [drawn]() -> FlashEndToEndTest* { return new SoakRun(drawn); });
    }
    testing::TestEventListeners& listeners = testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
    listeners.Append(new RunLines(cases));
    return RUN_ALL_TESTS() == 0 ? 0 : 1;
}
