// QvTndrHWMgr: the second program's device list, led by the computer's own
// entry. Scans run on the manager's worker thread and are merged into the
// list so that entries still present keep their object and place; the list
// is read from other threads under its lock. The core owns one and starts and
// stops it on the user-interface thread.
#pragma once

#include "QvLock.h"
#include "QvThreadMsgQueue.h"
#include "QvTndrDevice.h"

#include <memory>
#include <vector>

class IQvMIDISys;
class QvDeviceDescription;
class QvDeviceMgrBase;
class QvTndrCore;

class QvTndrHWMgr {
public:
    QvTndrHWMgr() = default;
    ~QvTndrHWMgr();
    QvTndrHWMgr(const QvTndrHWMgr&) = delete;
    QvTndrHWMgr& operator=(const QvTndrHWMgr&) = delete;

    // Starts the device library with the updater's application id (whose
    // MIDI device tagging this program relies on), both MIDI systems and the
    // worker; kQvErrThread when the worker cannot run.
    [[nodiscard]] QvResult Init(QvTndrCore* core);
    // Stops the worker (waiting up to 5000 ms of clock time), empties the
    // list, lets go of the MIDI systems and ends the device library. A worker
    // that does not stop in time leaves all of it for a later call; only the
    // plug notice to this object ends at once. The destructor waits for the
    // worker without limit.
    void UnInit();

    // Asks the worker for a scan and raises {1005, 1} at once.
    void ScanDevices(bool flag);
    u32 GetNumDevices();
    // Copies the entry's block under the list lock; false past the end.
    bool GetDeviceInfo(u32 index, QvTC_DEVICEINFO& info);
    // The entry with the list lock held, or null with the lock free. A
    // non-null answer must be followed by UnlockDevice.
    QvTndrDevice* LockDevice(u32 index);
    void UnlockDevice();
    // A server status ping with the account's server user id, the ESN and the
    // text (empty for null); nothing without a Tolvex session.
    void PingServer(u32 esn, const char* text);

    // Runs on the worker: builds the scan list and merges it.
    void OnDetectDevices(bool flag);
    // Merges the scan list into the device list under the lock: each scanned
    // entry claims at most one listed entry of the same id and ESN.
    void ReconcileDeviceList();
    // Builds the entry of one description into the scan list (worker).
    void CreateUSBTandrelDevices(QvDeviceDescription* description);
    // While the entry runs its boot code: waits 500 ms and refreshes it, at
    // most four times. Answers the number of refreshes.
    static u32 RefreshWhileInBootCode(QvTndrDevice& entry);
    // The device library's plug notice: raises {1000, 1 or 0}.
    static void DeviceChangeCallback(QvDeviceDescription* description, bool added, void* context);

    static constexpr u32 kScanMessage = 2;
    static constexpr u32 kLibraryAppId = 0x7D010006;
    static constexpr u32 kBootCodeRefreshes = 4;
    static constexpr u32 kBootCodeWaitMs = 500;
    static constexpr u32 kStopBoundMs = 5000;

private:
    static void MessageMap(void* context, u32 message, void* param1, void* param2);
    void Signal(u32 type, i32 code);
    void ClearDeviceList();

    QvTndrCore* fCore = nullptr;
    QvDeviceMgrBase* fDeviceMgr = nullptr;
    bool fMIDIStarted = false;
    IQvMIDISys* fPlatformMIDI = nullptr;
    IQvMIDISys* fDriverMIDI = nullptr;
    QvLock fListLock;
    std::vector<std::unique_ptr<QvTndrDevice>> fDevices;
    std::vector<std::unique_ptr<QvTndrDevice>> fScanList;  // the worker's alone
    // Last: its thread is joined before the members it uses are destroyed.
    QvThreadMsgQueue fWorker;
};
