// The result codes of the MIDI facility (9) and the positive busy status of a
// platform out port. Every layer names them from here, also those that other
// layers answer (the updater core, the update engines, the USB device objects).
#pragma once

#include "QvTypes.h"

// Answered by the MIDI layer.
constexpr QvResult kQvMIDIErrPortNotFound = QvFailureCode(0x80009001u);
constexpr QvResult kQvMIDIErrOpenFailed = QvFailureCode(0x80009002u);
constexpr QvResult kQvMIDIErrCloseFailed = QvFailureCode(0x80009003u);
constexpr QvResult kQvMIDIErrInvalidParameter = QvFailureCode(0x80009006u);
constexpr QvResult kQvMIDIErrPortsUnavailable = QvFailureCode(0x80009008u);  // in and/or out port missing
constexpr QvResult kQvMIDIErrSysExOverflow = QvFailureCode(0x80009009u);
constexpr QvResult kQvMIDIErrNotOpen = QvFailureCode(0x8000900Au);
constexpr QvResult kQvMIDIErrSendFailed = QvFailureCode(0x8000900Bu);
constexpr QvResult kQvMIDIErrTimeout = QvFailureCode(0x8000900Cu);  // no response in time

// Answered by other layers.
constexpr QvResult kQvMIDIErrUnknown = QvFailureCode(0x80009000u);
constexpr QvResult kQvMIDIErrDeviceBusy = QvFailureCode(0x80009004u);
constexpr QvResult kQvMIDIErrDeviceBusyAgain = QvFailureCode(0x80009005u);  // a second "device busy"
constexpr QvResult kQvMIDIErrOutOfMemory = QvFailureCode(0x80009007u);
constexpr QvResult kQvMIDIErrInquirySignature = QvFailureCode(0x8000900Du);
constexpr QvResult kQvMIDIErrUSBUnsupported = QvFailureCode(0x8000900Eu);
constexpr QvResult kQvMIDIErrPortInUse = QvFailureCode(0x8000900Fu);  // by another application

// A platform out port still has a SysEx in flight: a status, not a failure;
// the caller tries again.
constexpr QvResult kQvMIDIBusy = 0x9000;
