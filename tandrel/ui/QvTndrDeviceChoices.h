// What the device-choice dialogs show, as pure functions tested without a
// display: the texts of one row of the device list, the maker's USB MIDI
// port names that the port choice leaves out, the dialogs' headings, and
// the models the no-device dialog and the port choice offer, sorted by
// name. UI thread (the model lists read the known-hardware list and the
// model-name table).
#pragma once

#include "QvArray.h"
#include "QvStringEx.h"
#include "QvTypes.h"

#include <cstddef>
#include <vector>

class QvTandrelDevice;

// How the port choice answers a failed inquiry: the question whether to go
// on without verification, or a message with the text.
struct QvTndrInquiryReport {
    bool askToProceed = false;
    QvStringEx text;  // the message; empty when asking
};

// What a row of the device list is made from.
struct QvTndrDeviceRowFacts {
    u32 deviceId = 0xFFFFFFFF;
    u32 brand = 0;
    u32 attributes = 0;
    bool hasUSBDevice = false;
    u16 usbProductId = 0;
    QvStringEx midiIn;  // the port names; empty when the port is missing
    QvStringEx midiOut;
};

struct QvTndrDeviceRowTexts {
    QvStringEx device;
    QvStringEx connection;
    QvStringEx midiIn;
    QvStringEx midiOut;
};

namespace QvTndrDeviceChoices {

QvTndrDeviceRowFacts FactsOf(const QvTandrelDevice& device);
QvTndrDeviceRowTexts RowTexts(const QvTndrDeviceRowFacts& facts);

// Whether name is, byte for byte, the MIDI port name of one of the maker's
// USB products that the updater finds by itself; the output list leaves out
// two products more than the input list.
bool IsMakerUSBPortName(const QvStringEx& name, bool outputPort);

// The answer to an inquiry over the chosen ports that failed with failure.
QvTndrInquiryReport InquiryFailureReport(QvResult failure);

// The device list's heading for count listed devices.
QvStringEx DeviceListHeading(size_t count);
// The no-device dialog's heading: it names the units the scan found but
// the program does not support (unsupportedIds, in the order found).
QvStringEx NoDeviceHeading(const std::vector<u32>& unsupportedIds);

// The known-hardware ids of the models that connect over USB, by model
// name without regard to case; the built-in table's when the list has none.
QvArray<u32> USBModels();
// The known-hardware ids of the models with a MIDI connection of their own
// (no USB-only and no wireless model), by model name without regard to case;
// the built-in table's when the list has none.
QvArray<u32> MIDIModels();

}  // namespace QvTndrDeviceChoices
