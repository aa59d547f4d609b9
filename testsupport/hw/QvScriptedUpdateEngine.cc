/*
 * Plays back a test's script in place of real device work: Open and Detect give preset answers,
 * and DoUpdate notes its thread and options, reports progress, may block at a gate, then returns
 * or throws. What must outlast the engine goes into the shared log, which has its own lock. The
 * engine's mutex guards only the update thread's id.
 */
#include "QvScriptedUpdateEngine.h"

#include <algorithm>
#include <chrono>
#include <new>

QvScriptedUpdateEngine::QvScriptedUpdateEngine(bool allowOtherDevice) : QvHWUpdateEngine(allowOtherDevice) {}

QvScriptedUpdateEngine::~QvScriptedUpdateEngine()
{
    // Set before the wait, so a test can see deletion begin while DoUpdate is still held at a
    // gate. The wait must finish before the members go, because the run uses them.
    beingDeleted = true;
    WaitForUpdateThread();
    log->Update([](QvScriptedEngineLog::Record& record) { record.deleted = true; });
}

void QvUpdateGate::Open()
{
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    opened.notify_all();
}

void QvUpdateGate::Wait()
{
    std::unique_lock<std::mutex> lock(mutex);
    waiting = true;
    // The predicate lets an Open that came first count; after 30 s the run goes on regardless.
    opened.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
}

std::thread::id QvScriptedUpdateEngine::UpdateThread() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return updateThread;
}

QvResult QvScriptedUpdateEngine::Open(u32 forcedDeviceID)
{
    log->Update([forcedDeviceID](QvScriptedEngineLog::Record& record) {
        ++record.opens;
        record.openForcedIDs.push_back(forcedDeviceID);
    });
    Detect(kStartDetectMs, forcedDeviceID);
    if (openResults.empty())
        return deviceInfo.detectResult;
    // With two results, calls 0, 1 and 2 take entries 0, 1 and 1. An empty list has already
    // returned, so size() - 1 cannot wrap.
    const QvResult result = openResults[std::min(openCalls, openResults.size() - 1)];
    ++openCalls;
    return result;
}

QvResult QvScriptedUpdateEngine::Close()
{
    log->Update([](QvScriptedEngineLog::Record& record) { ++record.closes; });
    return kQvOK;
}

void QvScriptedUpdateEngine::GetFileFilter(QvStringEx& description, QvStringEx& extension)
{
    description = "Scripted Flash Files";
    extension = "tst";
}

bool QvScriptedUpdateEngine::RequiresPresetUpdate(u32, u32)
{
    return presetUpdate;
}

void QvScriptedUpdateEngine::Detect(u32 timeoutMs, u32 forcedDeviceID)
{
    ++detectCalls;
    lastDetectTimeoutMs = timeoutMs;
    lastDetectForcedID = forcedDeviceID;
    deviceInfo = detected;
}

QvResult QvScriptedUpdateEngine::DoUpdate()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        updateThread = std::this_thread::get_id();
    }
    const u32 runOptions = GetOptions();
    log->Update([runOptions](QvScriptedEngineLog::Record& record) { record.runOptions.push_back(runOptions); });
    // Counted before the gate, so NeedsPassThruPhase includes this run: with passThruRuns 1 it is
    // true after run 1, false after run 2.
    ++updateRuns;
    for (const auto& [stage, percent] : progress)
        ReportProgress(stage, percent);
    if (heldAt != nullptr)
        heldAt->Wait();
    switch (updateEnding) {
    case Ending::kThrowBadAlloc: throw std::bad_alloc();
    case Ending::kThrowContainer: throw -1;
    case Ending::kReturn: break;
    }
    return updateResult;
}

void QvScriptedUpdateEngine::SetTonePaths(const QvStringEx& load, const QvStringEx& save)
{
    log->Update([&](QvScriptedEngineLog::Record& record) { record.tonePaths = std::make_pair(load, save); });
}

void QvScriptedUpdateEngine::SetDeviceID(u32 deviceID)
{
    deviceInfo.deviceID = deviceID;
    log->Update([deviceID](QvScriptedEngineLog::Record& record) { record.deviceIDsSet.push_back(deviceID); });
}

void QvScriptedUpdateEngine::SetReleaseVersion(QvVersion version)
{
    const u32 packed = version.GetVersion();
    log->Update([packed](QvScriptedEngineLog::Record& record) { record.releaseVersion = packed; });
}
