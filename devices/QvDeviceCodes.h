// Result codes of the device library (facility 7): what device objects,
// their interfaces and the IOKit translation answer.
#pragma once

#include "QvTypes.h"

constexpr QvResult kQvDevErrFailed = QvFailureCode(0x80007000u);      // a device call failed
constexpr QvResult kQvDevErrCallFailed = QvFailureCode(0x80007002u);  // a driver or USB request failed
constexpr QvResult kQvDevErrNoDevice = QvFailureCode(0x80007004u);  // gone, not responding, or none matches
constexpr QvResult kQvDevErrNotOpen = QvFailureCode(0x80007008u);
constexpr QvResult kQvDevErrReportNotSent = QvFailureCode(0x80007104u);
constexpr QvResult kQvDevErrUnavailable = QvFailureCode(0x80007301u);  // held by another, or not provided
