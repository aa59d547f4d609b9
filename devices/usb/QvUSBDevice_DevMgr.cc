/*
 * Answers for a device served through a description: which interfaces its product offers, and one
 * shared interface object per type. Support is decided by product id tables alone; a query then
 * finds the type's record, creates an object over the fitting description if none is live, and
 * hands out a reference. The table mutex guards only the record lookup, and each record's own lock
 * guards its object, so making one interface does not hold up queries for another.
 */
#include "usb/QvUSBDevice_DevMgr.h"

#include "usb/QvUSBDescriptionBinding.h"
#include "usb/QvUSBRegistryLookup.h"

#include "QvDeviceDescription.h"
#include "QvDeviceMgrBase.h"
#include "QvUsbVendorId.h"

#include <algorithm>
#include <new>
#include <span>

namespace {

constexpr u16 kStelkoIds[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4149, 0x414A, 0x414B, 0x414C,
                              0x414D, 0x4150, 0x4151, 0x4152, 0x4153, 0x4156, 0x4157, 0x4159, 0x415A, 0x4250,
                              0x4252, 0x4642, 0x4650, 0x4750, 0x5044, 0x5050, 0x5057, 0x5058, 0x534D};
// The secure-element set without 0x5057, 0x5058 and 0x534D.
constexpr u16 kDriverIds[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4149, 0x414A, 0x414B,
                              0x414C, 0x414D, 0x4150, 0x4151, 0x4152, 0x4153, 0x4156, 0x4157, 0x4159,
                              0x415A, 0x4250, 0x4252, 0x4642, 0x4650, 0x4750, 0x5044, 0x5050};
constexpr u16 kSidemonIds[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147,
                               0x4149, 0x4150, 0x4151, 0x4152, 0x4153, 0x4750};
constexpr u16 kDirectMidiIds[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4149, 0x4150, 0x4151,
                                  0x4152, 0x4153, 0x4250, 0x4252, 0x4642, 0x4650, 0x4750, 0x5044, 0x5050};
constexpr u16 kGuitarMidiIds[] = {0x4149, 0x414B, 0x414C, 0x414D, 0x4157, 0x4159,
                                  0x415A, 0x4252, 0x4642, 0x4650, 0x5050, 0x534D};
constexpr u16 kKeyEventIds[] = {0x4142, 0x4143, 0x4149, 0x4151, 0x4152};

struct SupportRow {
    QvUSBDevice::eQvItfType type;
    std::span<const u16> productIds;
};

// Each type has one row, and HID has none, so a driver-served device refuses it. Four types share
// kDriverIds; an id added there enables the audio engine, driver message, ASIO and plug-in DSP
// interfaces together.
constexpr SupportRow kSupport[] = {
    {QvUSBDevice::kItfStelko, kStelkoIds},          {QvUSBDevice::kItfAudioEngine, kDriverIds},
    {QvUSBDevice::kItfSidemon, kSidemonIds},        {QvUSBDevice::kItfDriverMsg, kDriverIds},
    {QvUSBDevice::kItfASIO, kDriverIds},            {QvUSBDevice::kItfDirectMIDI, kDirectMidiIds},
    {QvUSBDevice::kItfGuitarDirectMIDI, kGuitarMidiIds}, {QvUSBDevice::kItfKernelEvent, kKeyEventIds},
    {QvUSBDevice::kItfPluginDSP, kDriverIds},
};

constexpr u32 kGuitarFamily = 7;

bool IsGuitarDescription(const QvDeviceDescription& description, const QvUSBINFO&)
{
    // The family is read from the seven bits above the 16-bit model: 0x00070003 shifts to 7 and
    // matches, and bits above those seven are masked off.
    return ((description.GetDeviceID() >> 16) & 0x7F) == kGuitarFamily;
}

}  // namespace

QvUSBDevice_DevMgr::QvUSBDevice_DevMgr(const QvUSBINFO& deviceInfo, QvDeviceDescription* descriptionIn)
    : QvUSBDevice(deviceInfo), description(descriptionIn)
{
}

bool QvUSBDevice_DevMgr::IsConnected()
{
    // The registry drops the device before the device manager hears of it on
    // its own thread, so the description alone may still answer connected
    // when the USB list reports the removal.
    return description != nullptr && description->IsConnected() && QvHasUSBDeviceEntry(info);
}

bool QvUSBDevice_DevMgr::ProductSupports(eQvItfType type, u16 productId)
{
    // For product 0x4151, the kernel event row contains the id and gives true, while the guitar
    // MIDI row does not and gives false.
    for (const SupportRow& row : kSupport) {
        if (row.type == type)
            return std::ranges::find(row.productIds, productId) != row.productIds.end();
    }
    return false;
}

bool QvUSBDevice_DevMgr::IsInterfaceSupported(eQvItfType type)
{
    // Connection plays no part here, so a supported type stays supported while the device is
    // unplugged.
    return info.vendorId == QvUSB_VENDOR_ID && ProductSupports(type, info.productId);
}

QvDeviceDescription* QvUSBDevice_DevMgr::FindLyrantDevice(QvDeviceDescription* own) const
{
    if (own == nullptr)
        return nullptr;
    QvDeviceMgrBase* manager = QvDeviceMgrBase::GetInstance();
    // The copy keeps this device's location but takes the ids of its own description, so the
    // search covers descriptions with those ids and prefers one connected in this port. The result
    // may be a different description from own, or null if none is of the guitar family.
    QvUSBINFO wanted = info;
    wanted.vendorId = own->GetVendorID();
    wanted.productId = own->GetProductID();
    return QvBindDescription(*manager, wanted, IsGuitarDescription);
}

std::shared_ptr<QvInterfaceInstance> QvUSBDevice_DevMgr::Record(eQvItfType type)
{
    std::lock_guard<std::mutex> lock(tableMutex);
    // The lookup creates an empty slot for a new type. If allocating the record then throws, the
    // slot stays empty and a later call fills it.
    std::shared_ptr<QvInterfaceInstance>& record = records[type];
    if (!record)
        record = std::make_shared<QvInterfaceInstance>();
    return record;
}

QvResult QvUSBDevice_DevMgr::QueryInterface(eQvItfType type, QvDeviceItf** out)
{
    if (out == nullptr)
        return kQvErrInvalidParameter;
    if (!IsInterfaceSupported(type)) {
        *out = nullptr;
        return kQvErrNotImplemented;
    }
    std::shared_ptr<QvInterfaceInstance> record;
    try {
        record = Record(type);
    } catch (const std::bad_alloc&) {
        return kQvErrOutOfMemory;
    }
    // Held from the count check to AddRef, so two simultaneous queries for one type cannot both
    // create an object.
    std::lock_guard<std::mutex> lock(record->lock);
    // A zero count means the stored pointer is not to be reused, and it is overwritten. With a
    // live object the description is not looked up again, so the object made earlier is shared as
    // it is.
    if (record->count.Get() == 0) {
        QvDeviceDescription* over = description;
        if (type == kItfGuitarDirectMIDI)
            over = FindLyrantDevice(description);
        if (over == nullptr) {
            *out = nullptr;
            return kQvErrNotImplemented;
        }
        record->itf = QvMakeDevMgrInterface(type, over, record);
    }
    *out = record->itf;
    // Every supported type has a maker, so only a failed allocation leaves none.
    if (*out == nullptr)
        return kQvErrOutOfMemory;
    (*out)->AddRef();
    return kQvOK;
}
