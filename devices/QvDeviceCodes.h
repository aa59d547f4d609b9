// Result codes of the device library (facility 7): what device objects,
// their interfaces and the IOKit translation answer.
#pragma once

#include "QvTypes.h"

constexpr QvResult kQvDevErrDriverCall = QvFailureCode(0x80007000u);   // a secure-element or configuration call
constexpr QvResult kQvDevErrIOFailed = QvFailureCode(0x80007002u);     // a USB or kernel call, by default
constexpr QvResult kQvDevErrNoDevice = QvFailureCode(0x80007004u);     // gone, not responding, or none matches
constexpr QvResult kQvDevErrNotOpen = QvFailureCode(0x80007008u);      // also: no user client
constexpr QvResult kQvDevErrLockTimeout = QvFailureCode(0x80007102u);  // the device's lock stayed taken
constexpr QvResult kQvDevErrReadRefused = QvFailureCode(0x80007103u);  // the secure element stayed busy or refused
constexpr QvResult kQvDevErrReportNotSent = QvFailureCode(0x80007104u);
// The same code from the secure element: it stayed busy around a write, or
// the write failed.
constexpr QvResult kQvDevErrWriteRefused = kQvDevErrReportNotSent;
constexpr QvResult kQvDevErrNoMidiPipe = QvFailureCode(0x80007108u);   // the interface has no interrupt MIDI pipe
constexpr QvResult kQvDevErrUnavailable = QvFailureCode(0x80007301u);  // held by another, or not provided
