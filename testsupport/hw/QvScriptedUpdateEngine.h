// A test engine that follows a script: what Open and Detect find, whether
// the presets need rewriting, how DoUpdate ends (a result, or a throw), the
// progress it reports, and whether it waits at a gate until the test
// releases it. It takes every role of the job flows (tone paths, pass-thru,
// companion amplifier, server release) and records what the flows set. The
// test sets the script before StartUpdate; the records are read from any
// thread. What outlives the engine (its closes, its deletion, the roles'
// values, the options of each run) is kept in a shared QvScriptedEngineLog,
// so a test can read it after a flow has deleted the engine.
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngine.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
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

// What an engine was asked, kept beyond its deletion. Any thread.
class QvScriptedEngineLog {
public:
    struct Record {
        int opens = 0;
        std::vector<u32> openForcedIDs;
        int closes = 0;
        bool deleted = false;
        std::vector<u32> runOptions;                                 // the options word of each DoUpdate
        std::optional<std::pair<QvStringEx, QvStringEx>> tonePaths;  // load, save
        std::vector<u32> deviceIDsSet;
        std::optional<u32> releaseVersion;  // packed
    };
    Record Get() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return record;
    }
    template <class Change>
    void Update(Change change)
    {
        std::lock_guard<std::mutex> lock(mutex);
        change(record);
    }

private:
    mutable std::mutex mutex;
    Record record;
};

class QvScriptedUpdateEngine final : public QvHWUpdateEngine,
                                     public IQvHWTonePaths,
                                     public IQvHWPassThru,
                                     public IQvHWCompanionAmp,
                                     public IQvHWServerRelease,
                                     public IQvHWToneRecovery,
                                     public IQvHWUpdateStartRecord {
public:
    enum class Ending { kReturn, kThrowBadAlloc, kThrowContainer };

    explicit QvScriptedUpdateEngine(bool allowOtherDevice = false);
    // Waits for a running update first, as every engine does.
    ~QvScriptedUpdateEngine() override;

    // --- Script ---------------------------------------------------------------------
    // What each Detect writes into the device record.
    void ScriptDetect(const DEVICE_INFO& found) { detected = found; }
    // The device record as if a Detect had run (Open with a forced id).
    void SetDeviceInfo(const DEVICE_INFO& info) { deviceInfo = info; }
    // Open's answers in turn (the last one stays); without any, Open answers
    // the detection's result.
    void ScriptOpen(std::vector<QvResult> results) { openResults = std::move(results); }
    void ScriptRequiresPresetUpdate(bool required) { presetUpdate = required; }
    void ScriptUpdate(QvResult result, Ending ending = Ending::kReturn)
    {
        updateResult = result;
        updateEnding = ending;
    }
    // Progress reports DoUpdate makes, as (stage, percent).
    void ScriptProgress(std::vector<std::pair<u32, u32>> reports) { progress = std::move(reports); }
    // DoUpdate waits at the gate after its progress reports.
    void HoldUpdateAt(QvUpdateGate* gate) { heldAt = gate; }
    // The first runs runs leave the pass-thru phase to do.
    void ScriptPassThruRuns(int runs) { passThruRuns = runs; }
    void ScriptOsmarAmpVersion(u32 version) { osmarAmpVersion = version; }
    // The options word each run leaves, in turn (a phased engine's next
    // phase); runs past the list leave the word as it was started.
    void ScriptOptionsAfterRuns(std::vector<u32> words) { optionsAfterRuns = std::move(words); }
    // What GetRecoveryBundlePath and CarryOverUnknown answer.
    void ScriptRecoveryBundle(const QvStringEx& path) { recoveryBundle = path; }
    void ScriptCarryOverUnknown(bool unknown) { carryOverUnknown = unknown; }
    // What GetInnerResult answers.
    void ScriptInnerResult(QvResult result) { innerResult = result; }
    // Where the engine's lasting records go; the engine shares it.
    void ShareLog(std::shared_ptr<QvScriptedEngineLog> shared) { log = std::move(shared); }

    // --- Records --------------------------------------------------------------------
    int DetectCalls() const { return detectCalls; }
    u32 LastDetectTimeoutMs() const { return lastDetectTimeoutMs; }
    u32 LastDetectForcedID() const { return lastDetectForcedID; }
    int UpdateRuns() const { return updateRuns; }
    std::thread::id UpdateThread() const;
    // True once the destructor has begun.
    bool IsBeingDeleted() const { return beingDeleted; }
    const std::shared_ptr<QvScriptedEngineLog>& Log() const { return log; }

    // --- The engine ------------------------------------------------------------------
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    [[nodiscard]] QvResult Close() override;
    void GetFileFilter(QvStringEx& description, QvStringEx& extension) override;
    bool RequiresPresetUpdate(u32 deviceID, u32 deviceVersion) override;
    [[nodiscard]] QvResult GetInnerResult() override { return innerResult; }
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 /*deviceID*/) override { return true; }
    [[nodiscard]] QvResult DoUpdate() override;

    // --- The roles -------------------------------------------------------------------
    void SetTonePaths(const QvStringEx& load, const QvStringEx& save) override;
    bool NeedsPassThruPhase() const override { return updateRuns > 0 && updateRuns <= passThruRuns; }
    void SetDeviceID(u32 deviceID) override;
    u32 GetOsmarAmpVersion() const override { return osmarAmpVersion; }
    void SetReleaseVersion(QvVersion version) override;
    void SetRecoveryFolder(const QvStringEx& folder) override { recoveryFolder = folder; }
    QvStringEx GetRecoveryBundlePath() const override { return recoveryBundle; }
    void SetRecordFolder(const QvStringEx& folder) override { recordFolder = folder; }
    bool CarryOverUnknown() const override { return carryOverUnknown; }
    // The folders the window gave.
    const QvStringEx& RecoveryFolder() const { return recoveryFolder; }
    const QvStringEx& RecordFolder() const { return recordFolder; }

private:
    DEVICE_INFO detected{0, kUnknownDevice, 0, 0};
    std::vector<QvResult> openResults;
    size_t openCalls = 0;
    bool presetUpdate = false;
    QvResult updateResult = kQvOK;
    Ending updateEnding = Ending::kReturn;
    std::vector<std::pair<u32, u32>> progress;
    QvUpdateGate* heldAt = nullptr;
    int passThruRuns = 0;
    u32 osmarAmpVersion = 0;
    std::vector<u32> optionsAfterRuns;
    QvResult innerResult = kQvOK;
    QvStringEx recoveryBundle;
    bool carryOverUnknown = false;
    QvStringEx recoveryFolder;
    QvStringEx recordFolder;
    std::shared_ptr<QvScriptedEngineLog> log = std::make_shared<QvScriptedEngineLog>();

    std::atomic<int> detectCalls{0};
    std::atomic<u32> lastDetectTimeoutMs{0};
    std::atomic<u32> lastDetectForcedID{0};
    std::atomic<int> updateRuns{0};
    std::atomic<bool> beingDeleted{false};

    mutable std::mutex mutex;
    std::thread::id updateThread;
};
