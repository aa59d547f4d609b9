// IQvTndrEngineMaker: where the main window's flows get their update engines.
// The flows never name an engine class: they ask the installed maker, which
// in the program builds engines over the window's MIDI link and the current
// device (QvTndrEngineMaker), and in tests hands out scripted engines. A
// maker answers null for a device it has no engine for. UI thread.
#pragma once

#include "QvTypes.h"

#include <memory>

class QvHWUpdateEngine;
class QvMIDIDeviceIO;
class QvTandrelDevice;

// What an engine is built on. Passing no site builds an engine without
// transports, which serves only GetFileFilter.
struct QvTndrEngineSite {
    QvMIDIDeviceIO* midiLink = nullptr;  // the main window's link
    QvTandrelDevice* device = nullptr;   // the current device; its port slots may change
    // The packed version of the newest USB firmware release (0: none).
    u32 newestUsbFirmware = 0;
};

class IQvTndrEngineMaker {
public:
    virtual ~IQvTndrEngineMaker() = default;
    // The flash engine of the device id, for the ids the flash flow updates.
    virtual std::unique_ptr<QvHWUpdateEngine> MakeFlashEngine(u32 deviceID, const QvTndrEngineSite* site) = 0;
    // The USB firmware engine: the server-driven one when the device's USB
    // firmware comes from the server, else by the USB product id.
    virtual std::unique_ptr<QvHWUpdateEngine> MakeUsbFirmwareEngine(bool firmwareFromServer, u16 usbProductID,
                                                                    const QvTndrEngineSite* site) = 0;
    // The engine of the device id and software type (2 USB firmware, 3
    // flash) by the engine table, built without transports only to be asked
    // for its file filter; null for a pair without one.
    virtual std::unique_ptr<QvHWUpdateEngine> MakeFilterEngine(u32 deviceID, u32 softwareType);
    // The engine that saves and loads the device's tones for the bundle
    // flows. A maker without bundle engines answers null, which the flows
    // take as a device without bundles.
    virtual std::unique_ptr<QvHWUpdateEngine> MakeBundleEngine(u32 deviceID, const QvTndrEngineSite* site);
};

// The maker the flows use instead of the window's own; null (the start)
// leaves the window's own. The caller keeps it alive while installed.
void QvTndrSetEngineMaker(IQvTndrEngineMaker* maker);
IQvTndrEngineMaker* QvTndrGetEngineMaker();
