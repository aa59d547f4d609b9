/*
 * Controls one guitar interface and the single MIDI service it offers. The product id picks the
 * transport: driver messages or the interface's own pipes. SetDrvMsg and AcquireService may come
 * in either order, and the later one calls Hook to join the MIDI object to the driver's pipe. The
 * lock covers the service slots, the use counts and the pipe. The MIDI object holds on to the
 * pipe, so it is deleted before the pipe is given back.
 */
#include "QvLQControlMac.h"

#include "QvDeviceCodes.h"
#include "QvDrvMsgServiceMac.h"
#include "QvErrorTranslatorMac.h"
#include "QvIOUSB.h"
#include "QvLockHold.h"
#include "QvProductSet.h"
#include "QvZRAudioControlMac.h"
#include "services/QvDirectMidiMac_SPSI.h"

#include <variant>

namespace {

// Read through UsesDriverMessages by both AcquireService and SetDrvMsg, so the kind of MIDI object
// made and the decision to take a pipe always agree.
constexpr u16 kDriverMessageProducts[] = {0x414B, 0x414C, 0x414D, 0x4157, 0x4159, 0x415A};
constexpr char kNameSuffix[] = " Lyrant Interface";
constexpr char kUniqueIDSuffix[] = " LQ";

}  // namespace

bool QvLQControlMac::UsesDriverMessages(u16 productId)
{
    return QvProductSetHas(kDriverMessageProducts, productId);
}

QvLQControlMac::QvLQControlMac(std::shared_ptr<QvIORegistryEntry> interfaceService)
    : QvDeviceControlBaseMac(std::move(interfaceService))
{
}

QvLQControlMac::~QvLQControlMac()
{
    // The MIDI object may still refer to the driver's pipe, so the services go first.
    DeleteAllServices();
    ReleaseDriverPipe();
}

QvResult QvLQControlMac::Init()
{
    esn = 0;
    if (!service)
        return kQvDevErrNotOpen;
    std::shared_ptr<QvIOUSBInterface> made;
    const QvIOReturn io = QvIOUSBInterface::Create(service, made);
    if (io != kQvIOReturnSuccess)
        return QvErrorTranslatorMac(io, kQvDevErrNotOpen);
    // Set only after a successful creation. A later failure to read the unique id leaves the
    // interface and the name in place, though Init then returns that failure.
    interface = std::move(made);
    const std::shared_ptr<QvIORegistryEntry> usbDevice = interface->Device();
    name = QvDeviceTextJoin({}, usbDevice ? usbDevice->Name() : std::string(), kNameSuffix);
    return GetUniqueIDfromDevice();
}

QvResult QvLQControlMac::Destroy()
{
    {
        QvLockHold hold(lock);
        // A MIDI object still in use stays, and then the pipe stays with it. ReleaseDriverPipe
        // takes the lock again while it is held here, so the lock must allow re-entry by its own
        // thread.
        if (useCounts[kQvServiceDirectMidi] == 0)
            DeleteService(kQvServiceDirectMidi);
        if (!services[kQvServiceDirectMidi])
            ReleaseDriverPipe();
    }
    return QvDeviceControlBaseMac::Destroy();
}

u32 QvLQControlMac::GetUSBLocation()
{
    return AskUSB(interface, &QvIOUSBInterface::GetLocationID);
}

u16 QvLQControlMac::GetUSBVendorID()
{
    return AskUSB(interface, &QvIOUSBInterface::GetDeviceVendor);
}

u16 QvLQControlMac::GetUSBProductID()
{
    return AskUSB(interface, &QvIOUSBInterface::GetDeviceProduct);
}

bool QvLQControlMac::IsServiceSupported(u32 id)
{
    return id == kQvServiceDirectMidi;
}

QvBaseService* QvLQControlMac::AcquireService(u32 id, QvResult* status)
{
    QvLockHold hold(lock);
    // At a use count of zero the object is made afresh. If its Init fails the slot stays empty,
    // and the base call below finds no service to hand out.
    if (id == kQvServiceDirectMidi && useCounts[id] == 0 && interface) {
        DeleteService(id);
        if (UsesDriverMessages(GetUSBProductID())) {
            auto midi = std::make_unique<QvDirectMidiMac_SPSI>(interface.get());
            if (QvSucceeded(midi->Init())) {
                // Without a pipe yet, the object is still stored; SetDrvMsg hooks it later.
                if (drvMsg != nullptr)
                    Hook(*midi);
                services[id] = std::move(midi);
            }
        } else {
            auto midi = std::make_unique<QvSTDirectMidiMac>(interface.get(), kMidiAlternateSetting);
            if (QvSucceeded(midi->Init()))
                services[id] = std::move(midi);
        }
    }
    return QvDeviceControlBaseMac::AcquireService(id, status);
}

QvResult QvLQControlMac::ReleaseService(u32 id)
{
    QvLockHold hold(lock);
    // A release without a matching acquire is refused before the count is touched.
    if (!HasUse(id))
        return kQvDevErrUnavailable;
    if (DropUse(id) && id == kQvServiceDirectMidi) {
        // The pipe is told to forget the MIDI object before that object is deleted; in the other
        // order it would be left with a dangling pointer.
        if (drvMsg != nullptr)
            drvMsg->SetLyrantDirectMidi(nullptr);
        DeleteService(id);
    }
    return kQvOK;
}

QvResult QvLQControlMac::SetDrvMsg(std::shared_ptr<QvZRAudioControlMac> driver)
{
    if (!driver || !UsesDriverMessages(GetUSBProductID()))
        return kQvOK;
    QvLockHold hold(lock);
    if (drvMsg != nullptr)
        return kQvOK;
    // Preset to a failure, so that an acquisition that returns null without setting a status is
    // not reported as success.
    QvResult status = kQvErrFailure;
    auto* pipe = static_cast<QvDrvMsgServiceMac*>(driver->AcquireService(kQvServiceDriverMessages, &status));
    if (pipe == nullptr)
        return status;
    // drvMsg is a plain pointer to a service of the driver control; holding the shared pointer
    // beside it keeps that control alive.
    driverControl = std::move(driver);
    drvMsg = pipe;
    // A MIDI object made before the pipe was known joins it now.
    if (auto* midi = dynamic_cast<QvDirectMidiMac_SPSI*>(services[kQvServiceDirectMidi].get()))
        Hook(*midi);
    return kQvOK;
}

QvDrvMsgServiceMac* QvLQControlMac::DrvMsg()
{
    QvLockHold hold(lock);
    return drvMsg;
}

QvResult QvLQControlMac::GetUniqueIDfromDevice()
{
    const std::shared_ptr<QvIORegistryEntry> usbDevice = interface ? interface->Device() : nullptr;
    if (!usbDevice)
        return kQvDevErrDriverCall;
    const std::optional<QvIOPropertyValue> found = usbDevice->SearchProperty(kUniqueIDProperty, QvIOSearch::kChildren);
    // The pointer refers into found, which must outlive its use. A property that is not a string
    // counts as missing.
    const std::string* text = found ? std::get_if<std::string>(&*found) : nullptr;
    if (text == nullptr)
        return kQvDevErrNoDevice;
    uniqueId = QvDeviceTextJoin({}, *text, kUniqueIDSuffix);
    return kQvOK;
}

void QvLQControlMac::Hook(QvDirectMidiMac_SPSI& midi)
{
    // A pipe that does not open is kept: sends through it then fail.
    static_cast<void>(midi.InitDrvMsg(drvMsg));
    drvMsg->SetLyrantDirectMidi(&midi);
}

void QvLQControlMac::ReleaseDriverPipe()
{
    QvLockHold hold(lock);
    // The service is released while driverControl still holds its owner; only then are both
    // pointers dropped, so a second call does nothing.
    if (driverControl)
        static_cast<void>(driverControl->ReleaseService(kQvServiceDriverMessages));
    driverControl.reset();
    drvMsg = nullptr;
}
