// QvTndrEngineMaker: the program's engine maker. It builds the engines of
// the engine table (QvHWEngineFactory), limited for flash updates to the
// device ids the flash flow updates, and fills their transports from the
// site and the application: the MIDI link, the device's port slots, USB
// device, secure element and USB-interface hardware, the server session with
// the application as its client, the newest USB firmware, the resources
// folder and the wireless restore file. UI thread.
#pragma once

#include "IQvTndrEngineMaker.h"
#include "QvHWEngineTransports.h"

class TandrelApp;

class QvTndrEngineMaker : public IQvTndrEngineMaker {
public:
    explicit QvTndrEngineMaker(TandrelApp& application) : application(application) {}

    std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32 deviceID, const QvTndrEngineSite* site) override;
    std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool firmwareFromServer, u16 usbProductID,
                                                            const QvTndrEngineSite* site) override;
    // The engine of the bundle device table's row: the ZR-generation flash
    // engines on the MIDI link, the SI engine on the USB device.
    std::unique_ptr<QvHWUpdateEngine> MakeBundleEngine(u32 deviceID, const QvTndrEngineSite* site) override;

    // The transports of a site; none without one.
    QvHWEngineTransports TransportsOf(const QvTndrEngineSite* site) const;

private:
    TandrelApp& application;
};
