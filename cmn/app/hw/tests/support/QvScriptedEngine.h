// A test engine that follows a script: what Detect finds, how DoUpdate ends
// (a result, or a throw), the progress it reports, and whether it waits at a
// gate until the test releases it. It records what it was asked and on which
// thread. The test sets the script before StartUpdate; the records are read
// from any thread.
#pragma once

#include "QvHWUpdateEngine.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

// A gate at which DoUpdate waits until the test opens it (or 30 s of real time
// pass). The test owns it, so it outlives any engine that waits at it.
class QvUpdateGate {
public:
    void Open();
    // True once an engine waits at the gate.
    bool IsWaiting() const { return waiting; }
    void Wait();

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> waiting{false};
};

class QvScriptedEngine final : public QvHWUpdateEngine {
public:
    enum class Ending { kReturn, kThrowBadAlloc, kThrowContainer };

    explicit QvScriptedEngine(bool allowOtherDevice = false);
    // Waits for a running update first, as every engine does.
    ~QvScriptedEngine() override;

    // --- Script ---------------------------------------------------------------------
    // What each Detect writes into the device record.
    void ScriptDetect(const DEVICE_INFO& found) { detected = found; }
    // The device record as if a Detect had run (Open with a forced id).
    void SetDeviceInfo(const DEVICE_INFO& info) { deviceInfo = info; }
    void ScriptUpdate(QvResult result, Ending ending = Ending::kReturn)
    {
        updateResult = result;
        updateEnding = ending;
    }
    // Progress reports DoUpdate makes, as (stage, percent).
    void ScriptProgress(std::vector<std::pair<u32, u32>> reports) { progress = std::move(reports); }
    // DoUpdate waits at the gate after its progress reports.
    void HoldUpdateAt(QvUpdateGate* gate) { heldAt = gate; }

    // --- Records --------------------------------------------------------------------
    int DetectCalls() const { return detectCalls; }
    u32 LastDetectTimeoutMs() const { return lastDetectTimeoutMs; }
    u32 LastDetectForcedID() const { return lastDetectForcedID; }
    int UpdateRuns() const { return updateRuns; }
    std::thread::id UpdateThread() const;
    // True once the destructor has begun.
    bool IsBeingDeleted() const { return beingDeleted; }

    // --- The engine ------------------------------------------------------------------
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    [[nodiscard]] QvResult Close() override { return kQvOK; }
    void GetFileFilter(QvStringEx& description, QvStringEx& extension) override;
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 /*deviceID*/) override { return true; }
    [[nodiscard]] QvResult DoUpdate() override;

private:
    DEVICE_INFO detected{0, kUnknownDevice, 0, 0};
    QvResult updateResult = kQvOK;
    Ending updateEnding = Ending::kReturn;
    std::vector<std::pair<u32, u32>> progress;
    QvUpdateGate* heldAt = nullptr;

    std::atomic<int> detectCalls{0};
    std::atomic<u32> lastDetectTimeoutMs{0};
    std::atomic<u32> lastDetectForcedID{0};
    std::atomic<int> updateRuns{0};
    std::atomic<bool> beingDeleted{false};

    mutable std::mutex mutex;
    std::thread::id updateThread;
};
