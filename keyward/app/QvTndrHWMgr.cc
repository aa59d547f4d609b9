#include "QvTndrHWMgr.h"

#include "DeviceNameTable.h"
#include "PzMIDI.h"
#include "QvClock.h"
#include "QvDeviceDescription.h"
#include "QvDeviceMgrBase.h"
#include "QvLockHold.h"
#include "QvStelkoHW.h"
#include "QvSystemUtils.h"
#include "QvTndrAcctMgr.h"
#include "QvTndrCore.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"

#include <algorithm>

QvTndrHWMgr::~QvTndrHWMgr()
{
    // A scan that outlives UnInit's bound still uses this object's list and
    // the library's descriptions: wait for it before anything goes away.
    if (!fWorker.Stop(kStopBoundMs)) {
        _Trace("Device worker did not stop in time\n", 2);
        static_cast<void>(fWorker.Stop(QvClock::kForever));
    }
    UnInit();
}

QvResult QvTndrHWMgr::Init(QvTndrCore* core)
{
    fCore = core;
    if (fDeviceMgr == nullptr) {
        fDeviceMgr = QvDeviceMgrBase::GetInstance();
        if (QvFailed(fDeviceMgr->RegisterDevChangeNotification(&QvStelkoHW::DeviceChangeCallback, nullptr)) ||
            QvFailed(fDeviceMgr->RegisterDevChangeNotification(&QvTndrHWMgr::DeviceChangeCallback, this)))
            _Trace("Device change notices not registered\n", 2);
        if (QvFailed(fDeviceMgr->Init(kLibraryAppId)))
            _Trace("Device library did not start\n", 2);
    }
    if (!fMIDIStarted) {
        static_cast<void>(PzMIDI::Init());  // answers 0
        fMIDIStarted = true;
        fPlatformMIDI = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
        fDriverMIDI = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_USBDriver);
    }
    fWorker.AttachMessageMap(&QvTndrHWMgr::MessageMap, this);
    return fWorker.Start() ? kQvOK : kQvErrThread;
}

void QvTndrHWMgr::UnInit()
{
    if (!fWorker.Stop(kStopBoundMs)) {
        // A scan still runs on the descriptions and MIDI systems: they stay
        // until a later UnInit (the destructor's) has seen the worker end.
        _Trace("Device worker did not stop in time\n", 2);
        // The plug notice must not reach this object once it may be gone;
        // the scan does not use it.
        if (fDeviceMgr != nullptr)
            static_cast<void>(fDeviceMgr->UnregisterDevChangeNotification(&QvTndrHWMgr::DeviceChangeCallback, this));
        return;
    }
    ClearDeviceList();
    if (fMIDIStarted) {
        PzMIDI::ReleaseMIDISystem(fPlatformMIDI);
        PzMIDI::ReleaseMIDISystem(fDriverMIDI);
        fPlatformMIDI = nullptr;
        fDriverMIDI = nullptr;
        static_cast<void>(PzMIDI::Terminate());  // answers 0
        fMIDIStarted = false;
    }
    if (fDeviceMgr != nullptr) {
        static_cast<void>(fDeviceMgr->UnregisterDevChangeNotification(&QvTndrHWMgr::DeviceChangeCallback, this));
        static_cast<void>(fDeviceMgr->UnregisterDevChangeNotification(&QvStelkoHW::DeviceChangeCallback, nullptr));
        // The secure-element objects use the library's descriptions, which
        // end with it: they go first.
        QvStelkoHW::ClearDeviceList();
        QvDeviceMgrBase::FullExitDestroy();
        fDeviceMgr = nullptr;
    }
}

void QvTndrHWMgr::DeviceChangeCallback(QvDeviceDescription*, bool added, void* context)
{
    static_cast<QvTndrHWMgr*>(context)->Signal(kQvTC_EventDeviceChange, added ? 1 : 0);
}

void QvTndrHWMgr::MessageMap(void* context, u32 message, void* param1, void*)
{
    if (message == kScanMessage)
        static_cast<QvTndrHWMgr*>(context)->OnDetectDevices(param1 != nullptr);
}

void QvTndrHWMgr::ScanDevices(bool flag)
{
    _Trace("Scan devices request...\n", 0);
    // Raised before the request is queued: the worker may finish first.
    Signal(kQvTC_EventDeviceScan, kQvTC_Started);
    // The flag travels as a non-null pointer; nothing is looked through it.
    if (!fWorker.PostMsg(kScanMessage, flag ? this : nullptr, nullptr))
        _Trace("Scan request not queued\n", 2);
}

void QvTndrHWMgr::OnDetectDevices(bool)
{
    _Trace("Detecting devices...\n", 0);
    fScanList.clear();
    fScanList.push_back(std::make_unique<QvTndrDevice>(0));
    Signal(kQvTC_EventDeviceScan, kQvTC_EntryAdded);
    // Without the device library the computer's entry is the whole scan; it
    // is merged all the same, so the list always shows the computer.
    if (fDeviceMgr != nullptr) {
        for (u32 i = 0; QvDeviceDescription* description = fDeviceMgr->GetDeviceDesc(i); ++i)
            CreateUSBTandrelDevices(description);
    }
    ReconcileDeviceList();
    Signal(kQvTC_EventDeviceScan, kQvTC_ScanFinished);
    _Trace("...finished detecting devices.\n", 0);
}

void QvTndrHWMgr::CreateUSBTandrelDevices(QvDeviceDescription* description)
{
    if (description == nullptr)
        return;
    if (description->GetVendorID() != QvUSB_VENDOR_ID) {
        _Trace("Non Qv USB device!\n", 2);
        return;
    }
    if (!description->IsConnected()) {
        _Trace("Device not present ?!?!\n", 2);
        return;
    }
    const u16 product = description->GetProductID();
    std::unique_ptr<QvTndrDevice> entry;
    if (product == 0x5057 || product == 0x5058) {
        const QvStringEx portName = QvSystemUtils::GetAudioMIDIUSBName(product, eQv_DEVNAME_MIDI);
        entry = std::make_unique<QvTndrDevice>(0xFFFFFFFF, description, fPlatformMIDI, portName, portName, nullptr);
    } else if (QvMIDIFamily(description->GetDeviceID()) != 0x07) {
        entry = std::make_unique<QvTndrDevice>(0xFFFFFFFF, description, nullptr, "", "", nullptr);
    } else {
        return;
    }
    QvStringEx line("Created Tandrel device: ");
    line += GetMIDIDeviceName(entry->fInfo.deviceId);
    line += "\n";
    _Trace(line, 1);
    static_cast<void>(RefreshWhileInBootCode(*entry));  // the count is for tests
    if (!entry->IsSupported()) {
        _Trace("Device not supported.\n", 2);
        return;
    }
    fScanList.push_back(std::move(entry));
    Signal(kQvTC_EventDeviceScan, kQvTC_EntryAdded);
}

u32 QvTndrHWMgr::RefreshWhileInBootCode(QvTndrDevice& entry)
{
    u32 refreshes = 0;
    while (refreshes < kBootCodeRefreshes && (entry.fAttributes & kQvAttrBootCode) != 0) {
        QvClock::SleepMs(kBootCodeWaitMs);
        entry.RefreshFirmwareVersions();
        ++refreshes;
    }
    return refreshes;
}

void QvTndrHWMgr::ReconcileDeviceList()
{
    const auto matches = [](const QvTndrDevice& a, const QvTndrDevice& b) {
        return a.fInfo.deviceId == b.fInfo.deviceId && a.fInfo.esn == b.fInfo.esn;
    };
    QvLockHold hold(fListLock);
    // Each scanned entry claims at most one listed entry, so two devices
    // alike (no ESN) keep two entries, and one of them gone leaves one.
    std::vector<bool> claimed(fDevices.size(), false);
    std::vector<std::unique_ptr<QvTndrDevice>> fresh;
    for (std::unique_ptr<QvTndrDevice>& scanned : fScanList) {
        bool found = false;
        for (size_t i = 0; i < fDevices.size() && !found; ++i) {
            if (!claimed[i] && matches(*fDevices[i], *scanned)) {
                claimed[i] = true;
                found = true;
            }
        }
        if (!found)
            fresh.push_back(std::move(scanned));
    }
    fScanList.clear();
    std::vector<std::unique_ptr<QvTndrDevice>> kept;
    for (size_t i = 0; i < fDevices.size(); ++i) {
        if (claimed[i])
            kept.push_back(std::move(fDevices[i]));
    }
    for (std::unique_ptr<QvTndrDevice>& entry : fresh)
        kept.push_back(std::move(entry));
    fDevices.swap(kept);
    for (size_t i = 0; i < fDevices.size(); ++i)
        fDevices[i]->fInfo.index = static_cast<u32>(i);
}

u32 QvTndrHWMgr::GetNumDevices()
{
    QvLockHold hold(fListLock);
    return static_cast<u32>(fDevices.size());
}

bool QvTndrHWMgr::GetDeviceInfo(u32 index, QvTC_DEVICEINFO& info)
{
    QvTndrDevice* device = LockDevice(index);
    if (device == nullptr)
        return false;
    info = device->fInfo;
    UnlockDevice();
    return true;
}

QvTndrDevice* QvTndrHWMgr::LockDevice(u32 index)
{
    if (fListLock.Lock() != 0)
        return nullptr;
    if (index < fDevices.size())
        return fDevices[index].get();
    UnlockDevice();
    return nullptr;
}

void QvTndrHWMgr::UnlockDevice()
{
    if (fListLock.Unlock() != 0)
        std::abort();
}

void QvTndrHWMgr::ClearDeviceList()
{
    QvLockHold hold(fListLock);
    fDevices.clear();
}

void QvTndrHWMgr::PingServer(u32 esn, const char* text)
{
    QvTolvexSystem* tolvex = fCore != nullptr ? fCore->GetTolvex() : nullptr;
    if (tolvex == nullptr)
        return;
    const QvStringEx userId = fCore->GetAcctMgr().GetUserID();
    if (QvFailed(tolvex->TNDRPing2(userId, esn, text != nullptr ? text : "", nullptr, nullptr)))
        _Trace("Server ping not queued\n", 2);
}

void QvTndrHWMgr::Signal(u32 type, i32 code)
{
    if (fCore != nullptr)
        fCore->SignalEvent({type, code, 0, nullptr, nullptr});
}
