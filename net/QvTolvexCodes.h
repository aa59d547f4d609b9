// Event and result codes of the Tolvex client and session (facility 3), and
// the mapping of the result bytes that answers carry into result codes.
#pragma once

#include "QvTypes.h"

// Events the Tolvex client raises for a good answer packet.
constexpr i32 kQvTolvexEvtHump = 0x3000;          // data: a QvTolvexHump*, first pass
constexpr i32 kQvTolvexEvtHumpProcess = 0x3001;   // data: a QvTolvexHump*, deleted after the callback
constexpr i32 kQvTolvexEvtPacketEnd = 0x3002;     // data: the packet result byte

constexpr QvResult kQvTolvexErrNoClient = QvFailureCode(0x80003000u);
constexpr QvResult kQvTolvexErrBadPacket = QvFailureCode(0x80003003u);
constexpr QvResult kQvTolvexErrUnreadable = QvFailureCode(0x80003004u);  // event: the refused bytes
constexpr QvResult kQvTolvexErrNotInitialized = QvFailureCode(0x80003005u);
constexpr QvResult kQvTolvexErrBadAttribute = QvFailureCode(0x80003006u);
constexpr QvResult kQvTolvexErrDeviceRead = QvFailureCode(0x80003009u);
constexpr QvResult kQvTolvexErrNoHeadRequest = QvFailureCode(0x8000300Bu);
constexpr QvResult kQvTolvexErrNoCookie = QvFailureCode(0x8000300Cu);
constexpr QvResult kQvTolvexErrBadHump = QvFailureCode(0x8000300Du);
constexpr QvResult kQvTolvexErrNoResult = QvFailureCode(0x8000300Fu);
constexpr QvResult kQvTolvexErrAuthInProgress = QvFailureCode(0x80003012u);
constexpr QvResult kQvTolvexErrSessionExpired = QvFailureCode(0x8000302Fu);  // result byte 254
// The devices' first code: no device is bound (or it is not present).
constexpr QvResult kQvTolvexErrNoDevice = QvFailureCode(0x80007000u);

// Authentication and server firmware access.
constexpr QvResult kQvTolvexErrDeviceWrite = QvFailureCode(0x80003008u);
constexpr QvResult kQvTolvexErrNoVersion = QvFailureCode(0x8000300Au);
constexpr QvResult kQvTolvexErrSecondOperation = QvFailureCode(0x80003011u);  // one runs already
constexpr QvResult kQvTolvexErrAuthRefused = QvFailureCode(0x8000302Eu);      // result byte 253
constexpr QvResult kQvTolvexErrInvalidSerial = QvFailureCode(0x80003036u);
constexpr QvResult kQvTolvexErrAuthRefusedWithText = QvFailureCode(0x80003037u);  // the server said why
constexpr QvResult kQvTolvexErrNoAccessRequest = QvFailureCode(0x8000204Eu);  // none came in time
constexpr QvResult kQvTolvexErrDeviceLock = QvFailureCode(0x80007102u);       // held elsewhere

// A hump or packet result byte as a result code: 0 for 0, else a failure.
QvResult TolvexResponseToQvResult(u8 response);
