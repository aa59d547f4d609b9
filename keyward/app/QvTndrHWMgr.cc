#include "QvTndrHWMgr.h"

#include "QvLockHold.h"
#include "QvTndrAcctMgr.h"
#include "QvTndrCore.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"

#include <algorithm>

QvTndrHWMgr::~QvTndrHWMgr()
{
    UnInit();
}

QvResult QvTndrHWMgr::Init(QvTndrCore* core)
{
    fCore = core;
    fWorker.AttachMessageMap(&QvTndrHWMgr::MessageMap, this);
    return fWorker.Start() ? kQvOK : kQvErrThread;
}

void QvTndrHWMgr::UnInit()
{
    if (!fWorker.Stop(kStopBoundMs))
        _Trace("Device worker did not stop in time\n", 2);
    ClearDeviceList();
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
    ReconcileDeviceList();
    Signal(kQvTC_EventDeviceScan, kQvTC_ScanFinished);
    _Trace("...finished detecting devices.\n", 0);
}

void QvTndrHWMgr::ReconcileDeviceList()
{
    const auto matches = [](const QvTndrDevice& a, const QvTndrDevice& b) {
        return a.fInfo.deviceId == b.fInfo.deviceId && a.fInfo.esn == b.fInfo.esn;
    };
    QvLockHold hold(fListLock);
    std::erase_if(fDevices, [&](const std::unique_ptr<QvTndrDevice>& listed) {
        return std::none_of(fScanList.begin(), fScanList.end(),
                            [&](const std::unique_ptr<QvTndrDevice>& scanned) { return matches(*listed, *scanned); });
    });
    for (std::unique_ptr<QvTndrDevice>& scanned : fScanList) {
        const bool listed = std::any_of(fDevices.begin(), fDevices.end(),
                                        [&](const std::unique_ptr<QvTndrDevice>& d) { return matches(*d, *scanned); });
        if (!listed)
            fDevices.push_back(std::move(scanned));
    }
    fScanList.clear();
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
