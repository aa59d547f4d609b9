// QvLQControlMac: the control of the modelling-guitar interface that several
// devices expose as USB interface 1 of configuration 1, made for that
// interface's registry entry. Its name is its USB device's followed by
// " Lyrant Interface", its unique id the device's "UniqueID" followed by
// " LQ". Its one service, 1, is the guitar's MIDI: over driver messages for
// the serial-interface products (through the pipe of the driver control
// given to SetDrvMsg; without one its sends fail), over the interface's pipes
// for the others. Threads as QvDeviceControlBaseMac; SetDrvMsg on the device
// manager's thread.
#pragma once

#include "QvDeviceControlBaseMac.h"

#include <memory>

class QvDirectMidiMac_SPSI;
class QvDrvMsgServiceMac;
class QvZRAudioControlMac;

class QvLQControlMac final : public QvDeviceControlBaseMac {
public:
    static constexpr u8 kMidiAlternateSetting = 1;

    // Guitar interfaces whose MIDI travels in driver messages.
    static bool UsesDriverMessages(u16 productId);

    explicit QvLQControlMac(std::shared_ptr<QvIORegistryEntry> interfaceService);
    // Deletes service 1, then gives back the driver's pipe.
    ~QvLQControlMac() override;

    // The USB interface, the name and the unique id: the unique id's result
    // (kQvDevErrNotOpen by default when the interface cannot be had).
    [[nodiscard]] QvResult Init() override;
    // Deletes service 1 when not in use, then the base's.
    [[nodiscard]] QvResult Destroy() override;

    // From the USB interface; 0 without one.
    u32 GetUSBLocation() override;
    u16 GetUSBVendorID() override;
    u16 GetUSBProductID() override;

    // Service 1 only.
    bool IsServiceSupported(u32 id) override;
    // Makes the MIDI object at its first use; kQvDevErrUnavailable when its
    // Init fails.
    QvBaseService* AcquireService(u32 id, QvResult* status) override;
    // Unhooks and deletes the MIDI object at its last release.
    [[nodiscard]] QvResult ReleaseService(u32 id) override;

    // For a product that uses driver messages: acquires service 11 of the
    // driver control (of the same USB device) and keeps both until this
    // control goes; a later MIDI object is hooked to that pipe. Other
    // products, a null control, or a pipe already set: nothing. A MIDI
    // object made before joins the pipe. 0, or the failure of the acquisition.
    [[nodiscard]] QvResult SetDrvMsg(std::shared_ptr<QvZRAudioControlMac> driverControl);
    // The pipe given by SetDrvMsg, or null.
    QvDrvMsgServiceMac* DrvMsg();

    // The device's "UniqueID" (searched from the USB device down) and
    // " LQ": 0; kQvDevErrNoDevice when missing; kQvDevErrDriverCall (or the
    // translated result) when the USB device cannot be reached.
    [[nodiscard]] QvResult GetUniqueIDfromDevice();

private:
    static constexpr char kUniqueIDProperty[] = "UniqueID";

    // With the lock held: the MIDI object sends and receives through drvMsg.
    void Hook(QvDirectMidiMac_SPSI& midi);
    // Gives service 11 back to the driver control and forgets both.
    void ReleaseDriverPipe();

    std::shared_ptr<QvZRAudioControlMac> driverControl;  // holds service 11 while set
    QvDrvMsgServiceMac* drvMsg = nullptr;
};
