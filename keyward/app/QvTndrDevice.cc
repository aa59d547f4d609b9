#include "QvTndrDevice.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

bool InRange(u32 id, u32 first, u32 last)
{
    return id >= first && id <= last;
}

bool InList(u32 id, std::initializer_list<u32> ids)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool InESNSet(u32 id)
{
    return InList(id, {0x30002, 0x30005, 0x30006, 0x30007, 0x3000A, 0x3000B}) || InRange(id, 0x80001, 0x8000E) ||
           InRange(id, 0xC0000, 0xC0002) || InRange(id, 0x140002, 0x140006);
}

bool UsesACPower(u32 id)
{
    return !(InRange(id, 0x80001, 0x80008) || InRange(id, 0x8000A, 0x8000D) ||
             InList(id, {0x110001, 0x110002, 0x700001}));
}

bool SupportsAutoReboot(u32 id)
{
    return (id & 0x7F0000) == 0x70000 || InList(id, {0x80009, 0x8000E, 0x110001, 0x110002, 0xE0001, 0xE0002}) ||
           InRange(id, 0x120000, 0x120008) || InRange(id, 0x140000, 0x140001) || InRange(id, 0x150000, 0x150004);
}

bool SupportsPatchBundles(u32 id, QvVersion second)
{
    return InList(id, {0x30002, 0x30003, 0x30005, 0x3000A, 0xC0002}) ||
           ((id & 0xFF0000) == 0xC0000 && second.GetVersion() > 0x340000);
}

bool SupportsFlashOverUSB(u32 id)
{
    return InList(id, {0x80004, 0x80007, 0x80009, 0x8000C, 0x8000E}) || InRange(id, 0xC0000, 0xC0002) ||
           InRange(id, 0x140002, 0x140006);
}

std::vector<u32> MakeLocalTable()
{
    std::vector<u32> ids = {0x80000, 0x80001, 0x80002,  0x80003, 0x30002, 0x30005,  0x3000A, 0x30006, 0x30007,
                            0x3000B, 0x30009, 0x30008,  0x30003, 0x30001, 0x30004,  0x70000, 0x70001, 0x70002,
                            0x70004, 0x70006, 0x700001, 0x100,   0x300,   0x200,    0x400,   0x500,   0x600,
                            0x80004, 0x80005, 0x80006,  0x80007, 0x80008, 0x80009,  0xC0000, 0xC0001, 0xC0002,
                            0x8000A, 0x8000B, 0x8000C,  0x8000D, 0x8000E, 0x110001, 0x110002};
    for (u32 id = 0x120000; id <= 0x120008; ++id)
        ids.push_back(id);
    ids.insert(ids.end(), {0xE0001, 0x70005});
    for (u32 id = 0x140000; id <= 0x140006; ++id)
        ids.push_back(id);
    ids.insert(ids.end(), {0x150000, 0x150001, 0xE0002, 0x150002});
    return ids;
}

// The supported list, read by the device worker while the release list
// reader replaces it.
std::mutex gSupportedLock;
std::vector<u32> gSupportedDevices;

bool IsLocal(u32 id)
{
    const std::vector<u32>& local = QvTndrDevice::LocalSupportedDevices();
    return std::find(local.begin(), local.end(), id) != local.end();
}

void AddLocked(u32 id)
{
    if (IsLocal(id) && std::find(gSupportedDevices.begin(), gSupportedDevices.end(), id) == gSupportedDevices.end())
        gSupportedDevices.push_back(id);
}

}  // namespace

QvResult QvGetComputerName(char (&name)[256])
{
    std::memset(name, 0, sizeof name);
    if (gethostname(name, sizeof name - 1) != 0)
        name[0] = 0;
    name[sizeof name - 1] = 0;
    if (char* dot = std::strchr(name, '.'))
        *dot = 0;
    return kQvOK;
}

QvTndrDevice::QvTndrDevice(u32 index)
{
    fInfo.index = index;
    fInfo.deviceId = kQvTC_ComputerDeviceId;
    static_cast<void>(QvGetComputerName(fInfo.name));
    InitAttrFlags(false);
}

void QvTndrDevice::InitAttrFlags(bool forced)
{
    const u32 id = fInfo.deviceId;
    const bool midiKnown = fMIDIDeviceId != kQvTC_NoDeviceId;
    u32 flags = forced ? u32{kQvAttrForced} : 0u;
    if (fHasDescription)
        flags |= kQvAttrUSB;
    if (!fHasDescription && fBothMIDIPorts && (midiKnown || (forced && id != kQvTC_NoDeviceId)))
        flags |= kQvAttrDINMIDI;
    if (fHasDescription && fBothMIDIPorts && midiKnown)
        flags |= kQvAttrUSBMIDI;
    if (fUpdateMode)
        flags |= kQvAttrBootCode;
    if (UsesACPower(id))
        flags |= kQvAttrACPower;
    if (fHasDescription && InESNSet(fUSBProductMIDIId))
        flags |= kQvAttrServerUSBFirmware;
    if (SupportsAutoReboot(id))
        flags |= kQvAttrAutoReboot;
    if (InESNSet(id))
        flags |= kQvAttrHasESN;
    if (SupportsPatchBundles(id, fInfo.fwVersion2))
        flags |= kQvAttrPatchBundles;
    if (fHasDescription && fUSBProductMIDIId != kQvTC_NoDeviceId && IsLocal(fUSBProductMIDIId) &&
        fUSBProductMIDIId != id)
        flags |= kQvAttrAlternateDevice;
    if (SupportsFlashOverUSB(id))
        flags |= kQvAttrFlashOverUSB;
    fAttributes = flags;
}

bool QvTndrDevice::IsSupported() const
{
    return fInfo.deviceId == kQvTC_ComputerDeviceId || IsDeviceSupported(fInfo.deviceId);
}

const std::vector<u32>& QvTndrDevice::LocalSupportedDevices()
{
    static const std::vector<u32> table = MakeLocalTable();
    return table;
}

void QvTndrDevice::AddSupportedDevice(u32 id)
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    AddLocked(id);
}

bool QvTndrDevice::IsDeviceSupported(u32 id)
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    return std::find(gSupportedDevices.begin(), gSupportedDevices.end(), id) != gSupportedDevices.end();
}

u32 QvTndrDevice::GetSupportedDevice(u32 index)
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    return index < gSupportedDevices.size() ? gSupportedDevices[index] : kQvTC_NoDeviceId;
}

u32 QvTndrDevice::GetSupportedDeviceCount()
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    return static_cast<u32>(gSupportedDevices.size());
}

void QvTndrDevice::ClearSupportedDevices()
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    gSupportedDevices.clear();
}

void QvTndrDevice::ReplaceSupportedDevices(const std::vector<u32>& ids)
{
    std::lock_guard<std::mutex> hold(gSupportedLock);
    gSupportedDevices.clear();
    for (u32 id : ids)
        AddLocked(id);
}
