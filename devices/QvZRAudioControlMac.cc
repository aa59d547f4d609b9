/*
 * Turns the registry entries of a loaded kernel driver into use-counted service objects. Init must
 * run before services are asked for: the product id it records decides which of them exist, and
 * the unique id it reads is how the driver instance is found again. AcquireService then refreshes
 * the driver entry, looks up the sub-service by name below it and builds the matching object.
 * These steps call one another with the lock held, so it has to be re-entrant on the same thread.
 */
#include "QvZRAudioControlMac.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlChoice.h"
#include "QvDrvMsgServiceMac.h"
#include "QvIOUSB.h"
#include "QvLockHold.h"
#include "QvProductSet.h"
#include "services/QvCWAudioServiceMac.h"
#include "services/QvKDirectMidiServiceMac_ch.h"
#include "services/QvKEvServiceMac.h"
#include "services/QvKHBConfigSvcMac.h"
#include "services/QvKernelDSPServiceMac.h"
#include "services/QvKernelStelkoServiceMac.h"
#include "services/QvMeterSysServiceMac.h"
#include "services/QvSPFactoryServiceMac.h"

#include <functional>
#include <initializer_list>
#include <variant>

namespace {

// Ties a service number to the registry name its sub-service is looked up by. A service added here
// also needs a case in IsServiceSupported and one in MakeService; without either, AcquireService
// leaves its slot empty.
constexpr struct {
    u32 id;
    const char* name;
} kSubServices[] = {
    {kQvServiceSecureElement, "com_quorvel_driver_sharedzr"},
    {kQvServiceDirectMidi, "com_quorvel_driver_midi"},
    {kQvServiceAudioEngine, "com_quorvel_driver_cwaudio_stub"},
    {kQvServiceDSP, "com_quorvel_driver_kqvsp"},
    {kQvServiceRecordingConfig, "com_quorvel_driver_khbconfig"},
    {kQvServiceLevelMeters, "com_quorvel_driver_meter"},
    {kQvServiceKeyEvents, "com_quorvel_driver_kev"},
    {kQvServiceDSPFactory, "com_quorvel_driver_kqvspf"},
    {kQvServiceDriverMessages, "com_quorvel_driver_kqvdrvmsg"},
};

// The products each service of a driver-served device exists for (services
// 0, 7 and 11 exist for all, 4 by the capability record).
constexpr u16 kMidiProducts[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4148, 0x4149,
                                 0x4150, 0x4151, 0x4152, 0x4153, 0x4155, 0x4250, 0x4252, 0x4642,
                                 0x4650, 0x4750, 0x5044, 0x5050, 0x5057, 0x5058};
// Each id here is also in kMidiProducts, so a product with DSP and meters has MIDI too; 0x5044 is
// in the MIDI table alone and gets neither.
constexpr u16 kDspAndMeterProducts[] = {0x4141, 0x4142, 0x4143, 0x4144, 0x4145, 0x4147, 0x4148,
                                        0x4149, 0x4150, 0x4151, 0x4152, 0x4153, 0x4155, 0x4750};
// A subset of the DSP table: 0x4142 gets key events, DSP and meters, while 0x4141 gets DSP and
// meters without key events.
constexpr u16 kKeyEventProducts[] = {0x4142, 0x4143, 0x4148, 0x4149, 0x4151, 0x4152, 0x4155};

// Visits entry's descendants depth first, in order.
void Walk(const std::shared_ptr<QvIORegistryEntry>& entry,
          const std::function<void(const std::shared_ptr<QvIORegistryEntry>&)>& visit)
{
    // The starting entry itself is not passed to visit, and the callback has no way to end the
    // walk early.
    for (const std::shared_ptr<QvIORegistryEntry>& child : entry->Children()) {
        visit(child);
        Walk(child, visit);
    }
}

}  // namespace

const char* QvZRAudioControlMac::SubServiceName(u32 id)
{
    for (const auto& sub : kSubServices) {
        if (sub.id == id)
            return sub.name;
    }
    return nullptr;
}

QvZRAudioControlMac::QvZRAudioControlMac(std::shared_ptr<QvIORegistryEntry> driverService, u32 appIdIn)
    : QvDeviceControlBaseMac(std::move(driverService)), appId(appIdIn)
{
}

QvResult QvZRAudioControlMac::Init()
{
    const std::optional<std::string> productName = SearchText(kQvUSBProductName);
    // Comes before the name check, whose early return would otherwise leave IsServiceSupported
    // without this device's product id. An id missing from the registry arrives here as 0.
    factory.Init(GetUSBProductID());
    if (!productName)
        return kQvDevErrNoDevice;
    name = QvDeviceText(*productName);
    return GetUniqueIDfromDevice();
}

QvResult QvZRAudioControlMac::Open()
{
    return kQvOK;
}

QvResult QvZRAudioControlMac::Close()
{
    return kQvOK;
}

QvResult QvZRAudioControlMac::Destroy()
{
    return kQvOK;
}

u32 QvZRAudioControlMac::GetUSBLocation()
{
    return u32(SearchNumber(kQvUSBLocationID));
}

u16 QvZRAudioControlMac::GetUSBVendorID()
{
    // Only the low 16 bits of the registry number are kept, so 0x13F2A would come out as 0x3F2A.
    return u16(SearchNumber(kQvUSBVendorID));
}

u16 QvZRAudioControlMac::GetUSBProductID()
{
    return u16(SearchNumber(kQvUSBProductID));
}

bool QvZRAudioControlMac::IsServiceSupported(u32 id)
{
    const u16 productId = factory.ProductId();
    switch (id) {
    case kQvServiceSecureElement:
    case kQvServiceDSPFactory:
    case kQvServiceDriverMessages: return true;
    case kQvServiceDirectMidi: return QvProductSetHas(kMidiProducts, productId);
    case kQvServiceAudioEngine: return QvIsDriverProduct(productId);
    case kQvServiceDSP:
    case kQvServiceLevelMeters: return QvProductSetHas(kDspAndMeterProducts, productId);
    case kQvServiceRecordingConfig: return factory.HasRecordingConfig();
    case kQvServiceKeyEvents: return QvProductSetHas(kKeyEventProducts, productId);
    default: return false;
    }
}

QvBaseService* QvZRAudioControlMac::AcquireService(u32 id, QvResult* status)
{
    // Held across the lookup, the construction and the base call, so two threads can't both find
    // the slot empty and build the service twice. Building service 1 re-enters this method for
    // service 11.
    QvLockHold hold(lock);
    // Only the recording configuration outlives its last release: it is used again.
    if (id < kQvServiceSlots && useCounts[id] == 0 && !services[id] && IsServiceSupported(id)) {
        // The sub-service is searched for below the control's entry, so that entry is first moved
        // to the instance now carrying this unique id. If no instance matches, the search runs
        // below the old entry.
        FindDriverService();
        if (const std::shared_ptr<QvIORegistryEntry> subService = FindServiceNamed(SubServiceName(id)))
            services[id] = MakeService(id, subService);
    }
    return QvDeviceControlBaseMac::AcquireService(id, status);
}

QvResult QvZRAudioControlMac::ReleaseService(u32 id)
{
    QvLockHold hold(lock);
    if (!HasUse(id))
        return kQvDevErrUnavailable;
    // The recording configuration stays until the control goes.
    if (!DropUse(id) || id == kQvServiceRecordingConfig)
        return kQvOK;
    // The MIDI object goes first and its use of the message pipe second, so the pipe handed to it
    // in MakeKernelMidi outlives it. If a caller has also acquired service 11, its count is 2;
    // releasing service 1 brings it to 1, and the pipe stays until the caller's own release.
    DeleteService(id);
    if (id == kQvServiceDirectMidi && midiHoldsDriverMessages) {
        midiHoldsDriverMessages = false;
        static_cast<void>(ReleaseService(kQvServiceDriverMessages));
    }
    return kQvOK;
}

QvDrvMsgServiceMac* QvZRAudioControlMac::GetDrvMsgService()
{
    QvBaseService* service = AcquireService(kQvServiceDriverMessages, nullptr);
    // MakeService fills slot 11 with this type alone, which makes the downcast valid; a null
    // service stays null.
    return static_cast<QvDrvMsgServiceMac*>(service);
}

void QvZRAudioControlMac::FindDriverService()
{
    std::shared_ptr<QvIOIterator> drivers;
    if (QvIORegistry::Get().GetMatchingServices(QvIOMatching::Class(kDriverClass), drivers) != kQvIOReturnSuccess)
        return;
    QvLockHold hold(lock);
    while (std::shared_ptr<QvIORegistryEntry> driver = drivers->Next()) {
        const std::optional<QvIOPropertyValue> found = driver->SearchProperty(kUniqueIDProperty, QvIOSearch::kParents);
        // A missing property, or one that isn't text, gives null here and the loop goes on to the
        // next instance.
        const std::string* text = found ? std::get_if<std::string>(&*found) : nullptr;
        if (text != nullptr && QvDeviceText(*text) == uniqueId) {
            service = driver;
            return;
        }
    }
}

std::shared_ptr<QvIORegistryEntry> QvZRAudioControlMac::FindServiceNamed(const char* serviceName)
{
    std::shared_ptr<QvIORegistryEntry> found;
    const std::shared_ptr<QvIORegistryEntry> top = Service();
    if (serviceName == nullptr || !top)
        return found;
    // Each match replaces the previous one, so of two entries with the same name the one visited
    // later wins.
    Walk(top, [&](const std::shared_ptr<QvIORegistryEntry>& entry) {
        if (entry->Name() == serviceName)
            found = entry;
    });
    return found;
}

QvResult QvZRAudioControlMac::GetUniqueIDfromDevice()
{
    const std::optional<std::string> text = SearchText(kUniqueIDProperty);
    uniqueId = text ? QvDeviceText(*text) : QvStringEx();
    return text ? kQvOK : kQvDevErrNoDevice;
}

std::optional<std::string> QvZRAudioControlMac::SearchText(const char* key)
{
    const std::shared_ptr<QvIORegistryEntry> entry = Service();
    if (!entry)
        return std::nullopt;
    std::optional<QvIOPropertyValue> found = entry->SearchProperty(key, QvIOSearch::kParents);
    if (!found || !std::holds_alternative<std::string>(*found))
        return std::nullopt;
    return std::get<std::string>(std::move(*found));
}

u64 QvZRAudioControlMac::SearchNumber(const char* key)
{
    const std::shared_ptr<QvIORegistryEntry> entry = Service();
    if (!entry)
        return 0;
    const std::optional<QvIOPropertyValue> found = entry->SearchProperty(key, QvIOSearch::kParents);
    // A value of another type also gives null, so text under this key counts as absent. Callers
    // can't tell either case from a stored 0.
    const u64* number = found ? std::get_if<std::uint64_t>(&*found) : nullptr;
    return number != nullptr ? *number : 0;
}

std::unique_ptr<QvBaseService> QvZRAudioControlMac::MakeService(u32 id,
                                                                const std::shared_ptr<QvIORegistryEntry>& subService)
{
    // Where a case calls Init, the object is handed out only if that succeeds; otherwise the local
    // unique_ptr destroys it on return and the slot stays empty.
    switch (id) {
    case kQvServiceSecureElement: return std::make_unique<QvKernelStelkoServiceMac>(subService, uniqueId);
    case kQvServiceDirectMidi: return MakeKernelMidi(subService);
    case kQvServiceAudioEngine: {
        auto audio = std::make_unique<QvCWAudioServiceMac>(subService);
        return audio->Init() == kQvOK ? std::move(audio) : nullptr;
    }
    case kQvServiceDSP: return std::make_unique<QvKernelDSPServiceMac>(subService);
    case kQvServiceRecordingConfig:
        return factory.HasRecordingConfig() ? std::make_unique<QvKHBConfigSvcMac>(subService) : nullptr;
    case kQvServiceLevelMeters: {
        auto meters = std::make_unique<QvMeterSysServiceMac>(subService);
        return meters->Init() == kQvOK ? std::move(meters) : nullptr;
    }
    case kQvServiceKeyEvents: {
        auto keyEvents = std::make_unique<QvKEvServiceMac>(subService);
        return keyEvents->Init(factory.ProductId()) == kQvOK ? std::move(keyEvents) : nullptr;
    }
    case kQvServiceDSPFactory: return std::make_unique<QvSPFactoryServiceMac>(subService);
    case kQvServiceDriverMessages: {
        auto pipe = std::make_unique<QvDrvMsgServiceMac>(subService, appId);
        return pipe->Init(factory.ProductId()) == kQvOK ? std::move(pipe) : nullptr;
    }
    default: return nullptr;
    }
}

std::unique_ptr<QvBaseService> QvZRAudioControlMac::MakeKernelMidi(const std::shared_ptr<QvIORegistryEntry>& subService)
{
    auto midi = std::make_unique<QvKDirectMidiServiceMac_ch>(subService, appId);
    // The use of service 11 taken here belongs to the MIDI object, and midiHoldsDriverMessages
    // tells ReleaseService to give it back. Without a pipe the MIDI object is still returned,
    // unwired, and the flag stays false so that no use is released that wasn't taken.
    if (QvDrvMsgServiceMac* pipe = GetDrvMsgService()) {
        midi->InitDrvMsg(pipe);
        pipe->SetKernelDirectMidi(midi.get());
        midiHoldsDriverMessages = true;
    }
    return midi;
}
