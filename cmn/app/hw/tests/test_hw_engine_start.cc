// StartUpdate's checks and questions, and the update thread's reports, on the
// scripted engine.
#include "QvBoundedThread.h"
#include "QvCaptureSink.h"
#include "QvClockScale.h"
#include "QvDeviceCodes.h"
#include "QvHWUpdateCodes.h"
#include "QvScriptedUpdateEngine.h"
#include "QvThreadCreateHook.h"
#include "QvWaitUntil.h"
#include "support/QvEngineFlashFixtures.h"
#include "support/QvEngineRecorders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace {

using DEVICE_INFO = QvHWUpdateEngine::DEVICE_INFO;

constexpr u32 kFileDevice = 0x150001;
constexpr u32 kFileVersion = 0x01020062;  // 1.02b, as the fixture states
constexpr u32 kNewerDeviceVersion = 0x01100000;
constexpr u32 kOlderDeviceVersion = 0x01000000;
// The older and newer cases rest on this order. Versions compare as plain integers: 0x01000000 <
// 0x01020062 < 0x01100000.
static_assert(kOlderDeviceVersion < kFileVersion && kFileVersion < kNewerDeviceVersion);
constexpr u32 kUnknown = QvHWUpdateEngine::kUnknownDevice;
constexpr u32 kBoot = QvHWUpdateEngine::kDeviceInBootCode;
constexpr const char* kBootLine = "Updating device running in boot code.\n";

// One call of StartUpdate and what must come of it. The defaults describe a start that detects
// once, asks one question and succeeds, so a case names only what differs. Designated initializers
// must follow the order of the fields here.
struct StartCase {
    const char* name;
    u32 options = 0;
    // The record before StartUpdate, as Open left it, and what Detect finds.
    DEVICE_INFO before{0, kFileDevice, kOlderDeviceVersion, 0};
    DEVICE_INFO detected{0, kFileDevice, kOlderDeviceVersion, 0};
    const char* file = "device_150001";  // null: none loaded
    bool allowOtherDevice = false;
    bool withConfirm = true;
    bool answerOlder = true;
    bool answerStart = true;
    bool refuseThread = false;
    // A started update returns 1, not kQvOK; refusals are the failure codes.
    QvResult expected = 1;
    int detectCalls = 1;
    // The questions in the order asked: 0 is about a file older than the device's version, 1 is
    // about starting at all.
    std::vector<u32> questions{1};
};

std::vector<StartCase> StartCases()
{
    std::vector<StartCase> cases;
    auto add = [&](StartCase c) { cases.push_back(std::move(c)); };

    add({.name = "DetectsOnceAndStarts"});
    add({.name = "NoDetectOption", .options = QvHWUPDATEOPTION_NODETECT, .detectCalls = 0});
    // The flag in the stored record has the same effect as the NODETECT option: the record is used
    // as it stands.
    add({.name = "ForcedWithoutAnswer",
         .before = {QvHWUpdateEngine::kDeviceForcedNoAnswer, kFileDevice, kOlderDeviceVersion, 0},
         .detectCalls = 0});
    // The failure in the result field refuses the start. UnknownDeviceTakesAnyFile below has the
    // same unknown ID with a result of 0 and goes through, so the ID alone is no reason to refuse.
    add({.name = "DetectFails",
         .detected = {0, kUnknown, 0, kQvErrFailure},
         .expected = kQvHWErrNotDetected,
         .questions = {}});
    add({.name = "NoDocument", .file = nullptr, .expected = kQvHWErrNoFlashFile, .questions = {}});
    // Without a file a start passes only with this option or, as in the next case, with a device
    // reached through the server. That flag comes from detection, as the stored record lacks it.
    add({.name = "NoCodeWithoutDocument", .options = QvHWUPDATEOPTION_NOCODE, .file = nullptr});
    add({.name = "ServerDeviceWithoutDocument",
         .detected = {QvHWUpdateEngine::kDeviceThroughServer, kFileDevice, 0, 0},
         .file = nullptr});
    // The file is for 0x150001 and the device reports 0x150002. The refusal comes before any
    // question, so the user is not asked about an update that cannot run.
    add({.name = "OtherDevice",
         .detected = {0, 0x150002, kOlderDeviceVersion, 0},
         .expected = kQvHWErrOtherDevice,
         .questions = {}});
    add({.name = "OtherDeviceAllowed", .detected = {0, 0x150002, kOlderDeviceVersion, 0}, .allowOtherDevice = true});
    add({.name = "UnknownDeviceTakesAnyFile", .detected = {0, kUnknown, 0, 0}});
    add({.name = "FileForAnyDevice", .detected = {0, 0x150002, kOlderDeviceVersion, 0}, .file = "any_device"});
    // The device holds 0x01100000 and the file 0x01020062, so the question about the older file
    // comes first and the one about starting follows.
    add({.name = "OlderFileAsksBoth", .detected = {0, kFileDevice, kNewerDeviceVersion, 0}, .questions = {0, 1}});
    // A confirm callback is passed here too, so it is the option that suppresses both questions.
    add({.name = "OlderFileSilent",
         .options = QvHWUPDATEOPTION_SILENT,
         .detected = {0, kFileDevice, kNewerDeviceVersion, 0},
         .questions = {}});
    // Boot code drops the question about the older file, though the versions are those of
    // OlderFileAsksBoth; the default question 1 is still asked.
    add({.name = "OlderFileBootCode",
         .before = {kBoot, kFileDevice, kNewerDeviceVersion, 0},
         .detected = {kBoot, kFileDevice, kNewerDeviceVersion, 0}});
    // A no to the first question ends the start, so question 1 is not reached.
    add({.name = "OlderFileDeclined",
         .detected = {0, kFileDevice, kNewerDeviceVersion, 0},
         .answerOlder = false,
         .expected = kQvErrCancelled,
         .questions = {0}});
    add({.name = "StartDeclined", .answerStart = false, .expected = kQvErrCancelled});
    // With no callback to ask, the start goes ahead as if both questions had been answered with
    // yes.
    add({.name = "OlderFileWithoutConfirm",
         .detected = {0, kFileDevice, kNewerDeviceVersion, 0},
         .withConfirm = false,
         .questions = {}});
    // The default question 1 still applies: the thread is created only after the user has agreed.
    add({.name = "ThreadRefused", .refuseThread = true, .expected = kQvHWErrThreadStart});
    return cases;
}

// Stands in for thread creation. A nonzero error number means that no thread was made; EAGAIN is
// what pthread_create returns when resources run out.
int RefuseThread()
{
    return EAGAIN;
}

class StartUpdateTable : public ::testing::TestWithParam<StartCase> {
protected:
    QvScopedTimeScale timeScale;
};

TEST_P(StartUpdateTable, ChecksAsksAndStarts)
{
    const StartCase& c = GetParam();
    QvCaptureSink trace;
    QvConfirmRecorder confirm;
    QvProgressRecorder progress;
    confirm.Answer(c.answerOlder, c.answerStart);
    auto engine = std::make_unique<QvScriptedUpdateEngine>(c.allowOtherDevice);
    if (c.file != nullptr) {
        ASSERT_GE(engine->LoadFlashFile(EngineFlashFixturePath(c.file).c_str()), 0);
    }
    engine->SetDeviceInfo(c.before);
    engine->ScriptDetect(c.detected);

    if (c.refuseThread)
        QvSetThreadCreateHook(&RefuseThread);
    const QvResult result = engine->StartUpdate(c.options, c.withConfirm ? &QvConfirmRecorder::Callback : nullptr,
                                                &confirm, &QvProgressRecorder::Callback, &progress);
    // Cleared for every case and before the first check, so that neither a failed assertion nor
    // the deleting thread below meets a hook that is still set.
    QvSetThreadCreateHook(nullptr);

    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(engine->DetectCalls(), c.detectCalls);
    if (c.detectCalls != 0) {
        // StartUpdate detects with its own limit of 1000 ms and forces no device ID, even when the
        // stored record already names one.
        EXPECT_EQ(engine->LastDetectTimeoutMs(), 1000u);
        EXPECT_EQ(engine->LastDetectForcedID(), kUnknown);
    }
    EXPECT_EQ(confirm.Questions(), c.questions);
    for (const QvConfirmRecorder::Question& call : confirm.Calls())
        EXPECT_EQ(call.thread, std::this_thread::get_id());
    const std::vector<std::string> level1 = trace.LinesAtLevel(1);
    // The line is traced once for a device in boot code and not at all otherwise; std::count also
    // catches a repeat.
    EXPECT_EQ(std::count(level1.begin(), level1.end(), kBootLine), (c.before.flags & kBoot) != 0 ? 1 : 0);
    // The options are kept even when the start is refused.
    EXPECT_EQ(engine->GetOptions(), c.options);

    if (QvSucceeded(result)) {
        ASSERT_TRUE(progress.WaitForFinal());
        EXPECT_EQ(engine->UpdateRuns(), 1);
    } else {
        // A refusal is told by the return value alone: the progress callback gets no final report
        // for an update that never ran.
        EXPECT_TRUE(progress.Reports().empty());
        EXPECT_EQ(engine->UpdateRuns(), 0);
    }
    // A refused start keeps no thread to wait for: deleting returns at once.
    QvBoundedThread deleting([&engine] { engine.reset(); });
    deleting.Join();
}

INSTANTIATE_TEST_SUITE_P(Cases, StartUpdateTable, ::testing::ValuesIn(StartCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The update thread --------------------------------------------------------------------

class UpdateThreadTest : public QvClockScaleTest {
protected:
    // Starts with every check passed and no question but the start.
    QvResult Start(QvScriptedUpdateEngine& engine, QvProgressRecorder* progress, QvConfirmRecorder* confirm = nullptr)
    {
        // NODETECT makes this record count as it stands, and NOCODE lets the start pass without a
        // file. A null confirm passes no callback, so no question is asked.
        engine.SetDeviceInfo({0, kFileDevice, 0, 0});
        return engine.StartUpdate(QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_NOCODE,
                                  confirm ? &QvConfirmRecorder::Callback : nullptr, confirm,
                                  progress ? &QvProgressRecorder::Callback : nullptr, progress);
    }
};

TEST_F(UpdateThreadTest, ConfirmOnCallerProgressOnUpdateThreadFinalLast)
{
    QvConfirmRecorder confirm;
    QvProgressRecorder progress;
    QvScriptedUpdateEngine engine;
    engine.ScriptProgress({{QvHWUPDATESTAGE_WRITING, 10}, {QvHWUPDATESTAGE_WRITING, 60}});
    ASSERT_EQ(Start(engine, &progress, &confirm), 1);
    ASSERT_TRUE(progress.WaitForFinal());

    ASSERT_EQ(confirm.Calls().size(), 1u);
    EXPECT_EQ(confirm.Calls()[0].thread, std::this_thread::get_id());
    const std::vector<QvProgressRecorder::Report> reports = progress.Reports();
    // Two scripted reports and the final one, in that order.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].kind, QvHWUPDATE_PROGRESS);
    EXPECT_EQ(reports[0].stage, QvHWUPDATESTAGE_WRITING);
    EXPECT_EQ(reports[0].percent, 10u);
    EXPECT_EQ(reports[1].percent, 60u);
    // A final report carries the result as its kind, which is how a callback tells it from
    // QvHWUPDATE_PROGRESS. On success the stage is 0 and the percentage 100, though the last
    // scripted step was 60.
    EXPECT_EQ(reports[2].kind, kQvOK);
    EXPECT_EQ(reports[2].stage, 0u);
    EXPECT_EQ(reports[2].percent, 100u);
    for (const QvProgressRecorder::Report& report : reports) {
        EXPECT_EQ(report.engine, &engine);
        EXPECT_EQ(report.thread, engine.UpdateThread());
        EXPECT_NE(report.thread, std::this_thread::get_id());
    }
}

// How one ending of DoUpdate must appear in the final report. The failed field is compared with
// the report's stage, which is 1 after a failure and 0 after a success.
struct FinalCase {
    const char* name;
    QvResult result;
    QvScriptedUpdateEngine::Ending ending;
    i32 reported;
    u32 failed;
    u32 percent;
    u32 level;  // of the one trace line expected; 0 for none
};

class FinalReportTable : public ::testing::TestWithParam<FinalCase> {
protected:
    QvScopedTimeScale timeScale;
};

TEST_P(FinalReportTable, OneFinalReport)
{
    const FinalCase& c = GetParam();
    QvCaptureSink trace;
    QvProgressRecorder progress;
    auto engine = std::make_unique<QvScriptedUpdateEngine>();
    engine->ScriptUpdate(c.result, c.ending);
    engine->SetDeviceInfo({0, kFileDevice, 0, 0});
    ASSERT_EQ(engine->StartUpdate(QvHWUPDATEOPTION_NODETECT | QvHWUPDATEOPTION_NOCODE, nullptr, nullptr,
                                  &QvProgressRecorder::Callback, &progress),
              1);
    ASSERT_TRUE(progress.WaitForFinal());
    // Deleting waits for the thread's return: no report can follow.
    engine.reset();

    // Read only after the engine is gone; the recorder is declared before the engine and outlives
    // it, so a late report would be counted too.
    const std::vector<QvProgressRecorder::Report> reports = progress.Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, c.reported);
    EXPECT_EQ(reports[0].stage, c.failed);
    EXPECT_EQ(reports[0].percent, c.percent);
    const std::vector<std::string> level1 = trace.LinesAtLevel(1);
    const std::vector<std::string> level2 = trace.LinesAtLevel(2);
    EXPECT_EQ(level1.size(), c.level == 1 ? 1u : 0u);
    if (c.level == 2) {
        ASSERT_EQ(level2.size(), 1u);
        EXPECT_EQ(level2[0], "Update engine: DoUpdate threw\n");
    } else {
        EXPECT_TRUE(level2.empty());
    }
}

using Ending = QvScriptedUpdateEngine::Ending;
// In both throwing cases the scripted result is kQvOK, so the reported failure can only come from
// the exception: bad_alloc becomes out of memory, the container error a general failure. StatusOne
// shows that a positive status other than the progress value passes unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinalReportTable,
    ::testing::Values(FinalCase{"Success", kQvOK, Ending::kReturn, kQvOK, 0, 100, 0},
                      FinalCase{"Failure", kQvDevErrNoDevice, Ending::kReturn, kQvDevErrNoDevice, 1, 0, 0},
                      FinalCase{"StatusOne", 1, Ending::kReturn, 1, 0, 100, 0},
                      // 2 would read as a progress report: reported as 0.
                      FinalCase{"StatusTwo", 2, Ending::kReturn, kQvOK, 0, 100, 1},
                      FinalCase{"ThrowsBadAlloc", kQvOK, Ending::kThrowBadAlloc, kQvErrOutOfMemory, 1, 0, 2},
                      FinalCase{"ThrowsContainerError", kQvOK, Ending::kThrowContainer, kQvErrFailure, 1, 0, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateThreadTest, RunsWithoutProgressCallback)
{
    QvScriptedUpdateEngine engine;
    ASSERT_EQ(Start(engine, nullptr), 1);
    // Without a callback there is no final report to wait for, so the run counter is polled
    // instead.
    EXPECT_TRUE(QvWaitUntil([&] { return engine.UpdateRuns() == 1; }));
}

}  // namespace
