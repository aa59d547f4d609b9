/*
 * Plays a scripted update: DoUpdate notes its thread, counts the run, sends the progress, waits at
 * a gate if one is set, then throws or returns the result.
 */
#include "QvScriptedEngine.h"

#include <chrono>
#include <new>

QvScriptedEngine::QvScriptedEngine(bool allowOtherDevice) : QvHWUpdateEngine(allowOtherDevice) {}

QvScriptedEngine::~QvScriptedEngine()
{
    beingDeleted = true;
    // The update thread still uses this class's members in DoUpdate, so it must end before they
    // are destroyed.
    WaitForUpdateThread();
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
    // The predicate lets an open gate pass at once; after 30 s the wait gives up and the update
    // goes on.
    opened.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
}

std::thread::id QvScriptedEngine::UpdateThread() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return updateThread;
}

QvResult QvScriptedEngine::Open(u32 forcedDeviceID)
{
    Detect(kStartDetectMs, forcedDeviceID);
    return deviceInfo.detectResult;
}

void QvScriptedEngine::GetFileFilter(QvStringEx& description, QvStringEx& extension)
{
    description = "Scripted Flash Files";
    extension = "tst";
}

void QvScriptedEngine::Detect(u32 timeoutMs, u32 forcedDeviceID)
{
    ++detectCalls;
    lastDetectTimeoutMs = timeoutMs;
    lastDetectForcedID = forcedDeviceID;
    deviceInfo = detected;
}

QvResult QvScriptedEngine::DoUpdate()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        updateThread = std::this_thread::get_id();
    }
    ++updateRuns;
    for (const auto& [stage, percent] : progress)
        ReportProgress(stage, percent);
    if (heldAt != nullptr)
        heldAt->Wait();
    switch (updateEnding) {
    case Ending::kThrowBadAlloc: throw std::bad_alloc();
    // An int is not a std::exception, so a handler for that type misses it.
    case Ending::kThrowContainer: throw -1;
    case Ending::kReturn: break;
    }
    return updateResult;
}
