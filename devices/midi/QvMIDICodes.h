// The result codes of the MIDI facility (9) and the positive busy status of a
// platform out port. The MIDI layer answers the codes marked below; the
// others are answered by the updater core, the update engines and the USB
// device objects, and live here so that every layer names them the same way.
#pragma once

#include "QvTypes.h"

constexpr QvResult kQvMIDIErrUnknown = QvFailureCode(0x80009000u);
constexpr QvResult kQvMIDIErrPortNotFound = QvFailureCode(0x80009001u);      // answered here
constexpr QvResult kQvMIDIErrOpenFailed = QvFailureCode(0x80009002u);        // answered here
constexpr QvResult kQvMIDIErrCloseFailed = QvFailureCode(0x80009003u);       // answered here
constexpr QvResult kQvMIDIErrDeviceBusy = QvFailureCode(0x80009004u);
constexpr QvResult kQvMIDIErrDeviceBusyAgain = QvFailureCode(0x80009005u);   // the second "device busy"
constexpr QvResult kQvMIDIErrInvalidParameter = QvFailureCode(0x80009006u);  // answered here
constexpr QvResult kQvMIDIErrOutOfMemory = QvFailureCode(0x80009007u);
constexpr QvResult kQvMIDIErrPortsUnavailable = QvFailureCode(0x80009008u);  // answered here
constexpr QvResult kQvMIDIErrSysExOverflow = QvFailureCode(0x80009009u);     // answered here
constexpr QvResult kQvMIDIErrNotOpen = QvFailureCode(0x8000900Au);           // answered here
constexpr QvResult kQvMIDIErrSendFailed = QvFailureCode(0x8000900Bu);        // answered here
constexpr QvResult kQvMIDIErrTimeout = QvFailureCode(0x8000900Cu);           // answered here
constexpr QvResult kQvMIDIErrInquirySignature = QvFailureCode(0x8000900Du);
constexpr QvResult kQvMIDIErrUSBUnsupported = QvFailureCode(0x8000900Eu);
constexpr QvResult kQvMIDIErrPortInUse = QvFailureCode(0x8000900Fu);

// A platform out port still has a SysEx in flight: a status, not a failure;
// the caller tries again.
constexpr QvResult kQvMIDIBusy = 0x9000;
