// Result codes of the update engines (facility 7, update group 0x72nn): what
// StartUpdate, the engines' Detect and ReadFlashBlock answer.
#pragma once

#include "QvTypes.h"

constexpr QvResult kQvHWErrNoFlashFile = QvFailureCode(0x80007201u);
constexpr QvResult kQvHWErrNotDetected = QvFailureCode(0x80007202u);  // the device did not answer detection
constexpr QvResult kQvHWErrOtherDevice = QvFailureCode(0x80007203u);  // the file is for another device id
// The device came back from its reboot into boot code outside update mode.
constexpr QvResult kQvHWErrUpdateModeFailed = QvFailureCode(0x80007204u);
constexpr QvResult kQvHWErrThreadStart = QvFailureCode(0x80007205u);  // the update thread could not start
constexpr QvResult kQvHWErrUnsupportedDevice = QvFailureCode(0x80007206u);  // Detect found a device of no use here
// An information record of the update file reaches past its payload.
constexpr QvResult kQvHWErrCorruptFile = QvFailureCode(0x80007207u);
