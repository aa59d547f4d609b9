/*
 * Turns registry notifications into attached device controls, on a thread with its own run loop.
 * Init starts that thread and sets up the watches there; an iterator that reports arrivals is
 * drained entry by entry, and an entry becomes an initialised control, is attached to the
 * description with its unique id, is paired if it is a driver or guitar control, and gets a
 * removal watch. The removal handler detaches the control again but leaves the description in
 * place. The lists of watches and pairings have no lock: they belong to the manager's thread, and
 * Destroy clears them after stopping it.
 */
#include "QvDeviceManagerMac.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlBaseMac.h"
#include "QvDeviceDescription.h"
#include "QvDeviceText.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvKextVersions.h"
#include "QvLQControlMac.h"
#include "QvMidiPlatform.h"
#include "QvRunLoop.h"
#include "QvTrace.h"
#include "QvUsbVendorId.h"
#include "QvZRAudioControlMac.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

constexpr u32 kGuitarInterfaceDeviceId = 0x00070000;
constexpr u64 kGuitarInterfaceConfiguration = 1;
constexpr u64 kGuitarInterfaceNumber = 1;

// Programs that watch neither the guitar box nor the guitar interfaces.
constexpr u32 kPlainUSBOnlyAppIds[] = {0x7D010001, 0x7D010004, 0x7D010009, 0x7D01000A};

bool WatchesOnlyPlainUSB(u32 appId)
{
    return std::find(std::begin(kPlainUSBOnlyAppIds), std::end(kPlainUSBOnlyAppIds), appId) !=
           std::end(kPlainUSBOnlyAppIds);
}

// The number a trace shows for a registry entry.
u32 ServiceNumber(const QvIORegistryEntry& service)
{
    // Keeps at most the low 32 bits of the entry id, enough for a trace but not for use as a key.
    return static_cast<u32>(service.EntryId());
}

const char* ArrivalName(QvDeviceArrival arrival)
{
    switch (arrival) {
    case QvDeviceArrival::kUSBDevice: return "Device";
    case QvDeviceArrival::kDriverInstance: return "Driver";
    case QvDeviceArrival::kGuitarInterface: return "Interface";
    }
    return "Device";
}

// The service's "idProduct"; a driver instance has it from the USB device
// above it.
bool GetProductID(const QvIORegistryEntry& service, u16& productId)
{
    const std::optional<QvIOPropertyValue> found = service.SearchProperty(kQvUSBProductID, QvIOSearch::kParents);
    // A property of another type counts as missing, since std::get would throw on it; productId is
    // left untouched in both cases.
    if (!found || !std::holds_alternative<std::uint64_t>(*found))
        return false;
    productId = static_cast<u16>(std::get<std::uint64_t>(*found));
    return true;
}

}  // namespace

QvDeviceManagerMac::QvDeviceManagerMac() : QvDeviceManagerMac(QvIORegistry::Get(), QvMidiPlatform::Get()) {}

QvDeviceManagerMac::QvDeviceManagerMac(QvIORegistry& registryIn, QvMidiPlatform& midiIn)
    : registry(registryIn), midi(midiIn)
{
}

QvDeviceManagerMac::~QvDeviceManagerMac()
{
    // The thread has to stop and the watches have to go before the members do, because the
    // notification handlers capture this.
    static_cast<void>(Destroy());  // always 0
}

QvResult QvDeviceManagerMac::Init(u32 appId)
{
    // A second Init on a running manager changes nothing, not even the app id.
    if (thread.IsStarted())
        return kQvOK;
    // Both are set before the thread starts, because InitCallbacks and Arrived read them on it.
    tagRelated = appId != kUntaggedAppId;
    threadAppId = appId;
    const QvResult result = thread.Open([this, appId](QvRunLoop&) { return InitCallbacks(appId); });
    if (QvFailed(result)) {
        // The text takes 41 characters and a terminator, so it fits the 64 bytes.
        char text[64];
        std::snprintf(text, sizeof text, "Device manager set-up failed: 0x%08X\n", static_cast<u32>(result));
        _Trace(text, 2);
    }
    return result;
}

QvResult QvDeviceManagerMac::Destroy()
{
    // Nothing runs on the manager's thread after this, and the notification
    // port drops what arrives late.
    thread.Stop();
    ReleaseWatches();
    // Removal handlers hold plain pointers to descriptions, so they are let go before the base's
    // Destroy ends the descriptions' lives.
    removalNotifications.clear();
    driverControls.clear();
    waitingGuitars.clear();
    const QvResult result = QvDeviceMgrBase::Destroy();
    StopTagging();
    return result;
}

void QvDeviceManagerMac::StopTagging()
{
    // An empty tagging means there is nothing to undo, so the failed set-up and Destroy may both
    // call this; after the reset a second call does nothing.
    if (tagging) {
        tagging->Tag(0);
        tagging.reset();
    }
}

void QvDeviceManagerMac::FillDriverVersionMap()
{
    DbgTrace(0, "Getting driver versions...\n");
    // Starting from an empty map keeps a repeated call from leaving an old version behind.
    ClearDriverVersions();
    for (const QvDriverIdRow& row : DriverIDStrTable)
        SetDriverVersion(row.productId, GetKextVersionFromBundleId(registry, row.kextId));
}

QvResult QvDeviceManagerMac::InitCallbacks(u32 appId)
{
    // The base goes first, because AddWatches already handles arrivals before it returns, and
    // these look up and add descriptions.
    static_cast<void>(QvDeviceMgrBase::Init(appId));  // always 0
    if (tagRelated)
        tagging.emplace(midi);
    TagRelatedMIDIDevices(1);
    const QvResult result = AddWatches(appId);
    // A manager that does not start leaves no device tagged in use.
    if (QvFailed(result))
        StopTagging();
    return result;
}

QvResult QvDeviceManagerMac::AddWatches(u32 appId)
{
    QvIORegistry::SetDetachableVendor(QvUSB_VENDOR_ID);
    if (!registry.HasBackend()) {
        DbgTrace(2, "Could not create master IOKit Port: 0x%08X (%s)\n", static_cast<u32>(kQvIOReturnNotFound),
                 registry.BackendProblem().c_str());
        return kQvDevErrIOFailed;
    }
    // The port is tied to the run loop of the calling thread, so this has to run on the manager's
    // thread; the handlers then run there too and can use the lists without a lock.
    port = QvIONotificationPort::Create(QvRunLoop::Current());
    if (!port)
        return kQvDevErrIOFailed;

    const bool plainOnly = WatchesOnlyPlainUSB(appId);
    // One slot for each watched product, so index i belongs to kWatchedProductIds[i]. Slot 0 stays
    // null for the plain-USB-only programs, and users of the list have to allow for null slots.
    deviceNotifications.assign(std::size(kWatchedProductIds), nullptr);
    for (std::size_t i = plainOnly ? 1 : 0; i < std::size(kWatchedProductIds); ++i) {
        if (QvFailed(AddMatching(QvDeviceArrival::kUSBDevice, kWatchedProductIds[i], deviceNotifications[i]))) {
            DbgTrace(2, "Could not create USB matching dictionary for IOUSBDevice.\n");
            ReleaseWatches();
            return kQvDevErrIOFailed;
        }
    }
    if (QvFailed(AddMatching(QvDeviceArrival::kDriverInstance, 0, driverNotification))) {
        DbgTrace(2, "Could not create USB matching dictionary for com_quorvel_audio.\n");
        ReleaseWatches();
        return kQvDevErrIOFailed;
    }
    // Drained before the device iterators below: a driver instance found here empties the device
    // slots from 1 up, and the later loop passes over them, so those devices do not get a plain
    // USB control as well.
    DriverAdded(driverNotification);
    if (!plainOnly) {
        for (const u16 productId : kGuitarInterfaceProductIds) {
            std::shared_ptr<QvIOIterator> interfaces;
            if (QvFailed(AddMatching(QvDeviceArrival::kGuitarInterface, productId, interfaces))) {
                DbgTrace(2, "Could not create USB matching dictionary for IOUSBInterface\n");
                ReleaseWatches();
                return kQvDevErrIOFailed;
            }
            // The iterator is kept because letting go of it ends the watch.
            interfaceNotifications.push_back(interfaces);
            InterfaceAdded(interfaces);
        }
        for (const std::shared_ptr<QvIOIterator>& devices : deviceNotifications) {
            if (devices)
                DeviceAdded(devices);
        }
    }
    return kQvOK;
}

QvResult QvDeviceManagerMac::AddMatching(QvDeviceArrival arrival, u16 productId,
                                         std::shared_ptr<QvIOIterator>& iterator)
{
    QvIOMatching matching;
    switch (arrival) {
    case QvDeviceArrival::kUSBDevice: matching = QvIOMatching::Class(kQvIOUSBDeviceClass); break;
    case QvDeviceArrival::kDriverInstance: matching = QvIOMatching::Class(QvZRAudioControlMac::kDriverClass); break;
    case QvDeviceArrival::kGuitarInterface:
        matching = QvIOMatching::Class(kQvIOUSBInterfaceClass)
                       .Set(kQvUSBConfigurationValue, kGuitarInterfaceConfiguration)
                       .Set(kQvUSBInterfaceNumber, kGuitarInterfaceNumber);
        break;
    }
    // Driver instances are matched by class alone, so the product id passed for them is not used
    // and the caller gives 0.
    if (arrival != QvDeviceArrival::kDriverInstance)
        matching.Set(kQvUSBVendorID, std::uint64_t{QvUSB_VENDOR_ID}).Set(kQvUSBProductID, std::uint64_t{productId});
    // Leads later arrivals to the same three methods that AddWatches calls for the first drain.
    // The arrival is captured by value, as the handler outlives this call.
    const auto handler = [this, arrival](const std::shared_ptr<QvIOIterator>& added) {
        switch (arrival) {
        case QvDeviceArrival::kUSBDevice: DeviceAdded(added); break;
        case QvDeviceArrival::kDriverInstance: DriverAdded(added); break;
        case QvDeviceArrival::kGuitarInterface: InterfaceAdded(added); break;
        }
    };
    return registry.AddMatchingNotification(port, matching, handler, iterator) == kQvIOReturnSuccess
               ? kQvOK
               : kQvDevErrIOFailed;
}

// Iterators go before the port they report through. Used by both a failed set-up and Destroy; a
// second call finds nothing left to release.
void QvDeviceManagerMac::ReleaseWatches()
{
    deviceNotifications.clear();
    driverNotification.reset();
    interfaceNotifications.clear();
    port.reset();
}

void QvDeviceManagerMac::TagRelatedMIDIDevices(i32 value)
{
    if (tagging)
        tagging->Tag(value);
}

void QvDeviceManagerMac::RemoveNonDriverNotifications()
{
    // Slot 0 is kept on purpose. With an empty list the loop does not run, and slots already null
    // stay so, which allows a call for each driver instance. Controls attached earlier are not
    // touched; GetDescription replaces one when the driver arrives with the same unique id.
    for (std::size_t i = 1; i < deviceNotifications.size(); ++i)
        deviceNotifications[i].reset();
}

void QvDeviceManagerMac::DeviceAdded(const std::shared_ptr<QvIOIterator>& iterator)
{
    TagRelatedMIDIDevices(1);
    Drain(QvDeviceArrival::kUSBDevice, iterator);
}

void QvDeviceManagerMac::DriverAdded(const std::shared_ptr<QvIOIterator>& iterator)
{
    Drain(QvDeviceArrival::kDriverInstance, iterator);
}

void QvDeviceManagerMac::InterfaceAdded(const std::shared_ptr<QvIOIterator>& iterator)
{
    Drain(QvDeviceArrival::kGuitarInterface, iterator);
}

void QvDeviceManagerMac::Drain(QvDeviceArrival arrival, const std::shared_ptr<QvIOIterator>& iterator)
{
    // Runs until the iterator is empty, because IOKit reports further arrivals only after that. An
    // entry that Arrived turns down does not end the loop.
    while (const std::shared_ptr<QvIORegistryEntry> service = iterator->Next()) {
        // Done before Arrived, so the device watches go even when the driver's control then fails
        // to initialise.
        if (arrival == QvDeviceArrival::kDriverInstance)
            RemoveNonDriverNotifications();
        Arrived(arrival, service);
    }
}

void QvDeviceManagerMac::Arrived(QvDeviceArrival arrival, const std::shared_ptr<QvIORegistryEntry>& service)
{
    DbgTrace(1, "%s added: 0x%08X\n", ArrivalName(arrival), ServiceNumber(*service));
    u16 productId = 0;
    if (!GetProductID(*service, productId)) {
        DbgTrace(2, "Failed to get device ID\n");
        return;
    }
    std::shared_ptr<QvDeviceControlBaseMac> control = QvMakeDeviceControl(arrival, productId, service, threadAppId);
    if (!control) {
        DbgTrace(2, "Failed to create controller for device\n");
        return;
    }
    // GetDescription reads the unique id, name and USB ids from the control, so Init has to
    // succeed first. On a failure here no description has been touched.
    const QvResult initialised = control->Init();
    if (QvFailed(initialised)) {
        DbgTrace(2, "Device controller failed to initialize: 0x%08X\n", static_cast<u32>(initialised));
        return;
    }
    QvDeviceDescription* description = GetDescription(*control);
    // Replaces the id derived from the product, also on a description that existed before, so
    // guitar interfaces report 0x00070000 whatever their product.
    if (arrival == QvDeviceArrival::kGuitarInterface)
        description->SetDeviceID(kGuitarInterfaceDeviceId);
    // Attached before the pairing, since a pairing counts only while its description still has
    // that control.
    description->SetDeviceControl(control);
    // The casts hold because QvMakeDeviceControl builds exactly these types for these two
    // arrivals; a change there has to be followed here.
    if (arrival == QvDeviceArrival::kDriverInstance)
        PairWithGuitars(std::static_pointer_cast<QvZRAudioControlMac>(control), description);
    else if (arrival == QvDeviceArrival::kGuitarInterface)
        PairWithDriver(std::static_pointer_cast<QvLQControlMac>(control), description);
    WatchRemoval(arrival, service, description);
    // Comes last, so listeners meet a device whose control is attached and whose pairing has been
    // tried.
    DeviceChangeNotice(description, true);
}

QvDeviceDescription* QvDeviceManagerMac::GetDescription(QvDeviceControlBaseMac& control)
{
    // A device plugged in again gets its old record back, so pointers users kept to it stay of
    // use.
    if (QvDeviceDescription* found = FindDescription(control.UniqueID())) {
        DbgTrace(1, "Found matching device description: %s\n", static_cast<const char*>(found->GetUniqueID()));
        // Happens, for example, when an entry arrives for a unique id that already has a control.
        // Listeners hear of the departure while the old control is still attached. Its removal
        // watch is erased too; otherwise the end of the old entry would later detach the new
        // control.
        if (found->IsConnected()) {
            DbgTrace(0, "Found device is already in use, destroying.\n");
            DeviceChangeNotice(found, false);
            found->SetDeviceControl(nullptr);
            removalNotifications.erase(found);
        }
        return found;
    }
    DbgTrace(0, "Couldn't find a device descriptor...thats ok, creating one.\n");
    QvDeviceDescription::Identity identity;
    identity.name = control.DeviceName();
    identity.uniqueId = control.UniqueID();
    identity.vendorId = control.GetUSBVendorID();
    identity.productId = control.GetUSBProductID();
    identity.deviceId = USBDeviceToTargetDevInterface(identity.productId);
    if (identity.vendorId == QvUSB_VENDOR_ID)
        static_cast<void>(FindDriverVersion(identity.productId, identity.driverVersion));  // 0 when unknown
    char version[QvVersion::kTextSize] = {};
    identity.driverVersion.GetVersion(version, 0);
    DbgTrace(1, "Created device description: VID=0x%04X PID=0x%04X Name=%s UID=%s DriverVer=%s\n", identity.vendorId,
             identity.productId, static_cast<const char*>(identity.name), static_cast<const char*>(identity.uniqueId),
             version);
    // The move comes after the trace, which still reads the name and the unique id.
    return AddDescription(std::make_unique<QvDeviceDescription>(std::move(identity)));
}

void QvDeviceManagerMac::PairWithDriver(const std::shared_ptr<QvLQControlMac>& guitar, QvDeviceDescription* description)
{
    if (!QvLQControlMac::UsesDriverMessages(guitar->GetUSBProductID()))
        return;
    const u32 location = guitar->GetUSBLocation();
    std::erase_if(driverControls, [](const auto& held) { return held.control.expired(); });
    for (const Pairing<QvZRAudioControlMac>& held : driverControls) {
        const std::shared_ptr<QvZRAudioControlMac> driver = held.control.lock();
        // A live control is not proof of a plugged device, as acquired services may hold it after
        // removal, so the description must still have it as current. Location 0 means not known
        // and pairs with nothing.
        if (driver && location != 0 && held.location == location && held.description->GetDeviceControl() == driver) {
            if (QvFailed(guitar->SetDrvMsg(driver)))
                DbgTrace(2, "Guitar interface got no driver messages\n");
            return;
        }
    }
    // The guitar came before its driver and waits here for PairWithGuitars. The list holds weak
    // references, so waiting does not keep a control alive, and expired ones are swept out first.
    std::erase_if(waitingGuitars, [](const auto& held) { return held.control.expired(); });
    waitingGuitars.push_back({guitar, description, location});
}

void QvDeviceManagerMac::PairWithGuitars(const std::shared_ptr<QvZRAudioControlMac>& driver,
                                         QvDeviceDescription* description)
{
    if (!QvLQControlMac::UsesDriverMessages(driver->GetUSBProductID()))
        return;
    const u32 location = driver->GetUSBLocation();
    std::erase_if(driverControls, [](const auto& held) { return held.control.expired(); });
    // Listed whether or not a guitar is waiting, so that PairWithDriver finds it for a guitar that
    // comes later.
    driverControls.push_back({driver, description, location});
    // The answer true takes a guitar off the list: one that has expired, or one at the driver's
    // location that has now been offered the driver, even if SetDrvMsg failed. A guitar at another
    // location stays; with several matching guitars, each is offered this driver.
    std::erase_if(waitingGuitars, [&](const Pairing<QvLQControlMac>& held) {
        const std::shared_ptr<QvLQControlMac> guitar = held.control.lock();
        if (!guitar)
            return true;
        if (location == 0 || held.location != location || held.description->GetDeviceControl() != guitar)
            return false;
        if (QvFailed(guitar->SetDrvMsg(driver)))
            DbgTrace(2, "Guitar interface got no driver messages\n");
        return true;
    });
}

void QvDeviceManagerMac::WatchRemoval(QvDeviceArrival arrival, const std::shared_ptr<QvIORegistryEntry>& service,
                                      QvDeviceDescription* description)
{
    std::shared_ptr<QvIONotification> notification;
    // The handler captures the plain description pointer, which holds because descriptions do not
    // move and Destroy clears these notifications before the base ends.
    const QvIOReturn result = registry.AddInterestNotification(
        port, service,
        [this, description](const std::shared_ptr<QvIORegistryEntry>& gone, std::uint32_t message) {
            DeviceNotification(description, *gone, message);
        },
        notification);
    if (result != kQvIOReturnSuccess) {
        DbgTrace(2, "Add notification failed: %s0x%08X\n", arrival == QvDeviceArrival::kUSBDevice ? ": " : "",
                 static_cast<u32>(result));
        // Arrived carries on and announces the device; just an older watch for this description,
        // if there is one, is dropped.
        removalNotifications.erase(description);
        return;
    }
    removalNotifications[description] = std::move(notification);
}

void QvDeviceManagerMac::DeviceNotification(QvDeviceDescription* description, const QvIORegistryEntry& service,
                                            u32 messageType)
{
    // Interest notifications also carry other messages about the service, and those must not
    // detach the control.
    if (messageType != kQvIOMessageServiceIsTerminated)
        return;
    DbgTrace(1, "Got device removal notification: 0x%08X ID=%s\n", ServiceNumber(service),
             static_cast<const char*>(description->GetUniqueID()));
    // Detached before the notice, so a listener that asks IsConnected gets false. Services still
    // acquired keep the control alive through the description.
    description->SetDeviceControl(nullptr);
    DeviceChangeNotice(description, false);
    // Erased last, since this lets go of the notification whose handler is making this call.
    removalNotifications.erase(description);
}
