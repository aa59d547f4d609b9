// The transport objects an update engine is built with, as named pointers
// that default to null; each engine takes the ones it needs and owns none of
// them. An engine built with none serves only GetFileFilter.
#pragma once

#include "QvStringEx.h"

class IQvMIDIInPort;
class IQvMIDIOutPort;
class QvMIDIDeviceIO;
class QvSeaTandrelHW;
class QvStelkoHW;
class IQvTolvexClientApp;
class QvTolvexSystem;
class QvUSBDevice;

struct QvHWEngineTransports {
    QvMIDIDeviceIO* midiLink = nullptr;
    // The device's port slots, which the engine may change.
    IQvMIDIInPort** inPortSlot = nullptr;
    IQvMIDIOutPort** outPortSlot = nullptr;
    QvUSBDevice* usbDevice = nullptr;
    QvStelkoHW* secureElement = nullptr;
    QvSeaTandrelHW* usbInterface = nullptr;
    QvTolvexSystem* tolvexSession = nullptr;
    // The application the session reports to while a server-assisted engine is open.
    IQvTolvexClientApp* tolvexClientApp = nullptr;
    // The packed version of the newest USB firmware release for the device (0: none).
    unsigned newestUsbFirmware = 0;
    // The wireless engines' files: the program's resources folder (its own
    // MCU images) and the receiver controller's restore file.
    QvStringEx resourcesFolder;
    QvStringEx wirelessRestorePath;
};
