// The codes of the updater's dialog layer: dialog results, the result codes
// of its failures, the event ids it raises and the commands it handles.
#pragma once

#include "QvTypes.h"

// Dialog results.
constexpr i32 kQvDlgResultOK = 0x5001;
constexpr i32 kQvDlgResultCancel = 0x5002;
constexpr i32 kQvDlgResultNo = 0x5003;

// Failures (facility 5). A full event queue answers kQvErrFailure.
constexpr QvResult kQvErrNoDlgImpl = QvFailureCode(0x80005002u);  // no window implementation
constexpr QvResult kQvErrNoControl = QvFailureCode(0x80005004u);  // no control with that number
// The dialog core's control adapter does not support the operation.
constexpr QvResult kQvErrCtrlNotSupported = QvFailureCode(0x80005005u);
constexpr QvResult kQvErrCtrlRead = QvFailureCode(0x80005006u);   // a text or title could not be read
constexpr QvResult kQvErrCtrlStore = QvFailureCode(0x80005007u);  // a text, title or flag was not stored
constexpr QvResult kQvErrNotAttached = QvFailureCode(0x80005008u);  // a wrapper without a control
constexpr QvResult kQvErrCtrlRefused = QvFailureCode(0x80005009u);  // a menu, list or image refused

// Events the layer raises: a1 the window handle, a2 the control number, a3 for
// the focus event 1 gained or 0 lost.
constexpr u32 kQvEventControlUsed = 0x80010019u;
constexpr u32 kQvEventControlFocus = 0x8001001Au;

// Commands carried by buttons and menu items.
constexpr u32 kQvCommandOK = QvFourCC("ok  ");
constexpr u32 kQvCommandCancel = QvFourCC("not!");
constexpr u32 kQvCommandQuit = QvFourCC("quit");
constexpr u32 kQvCommandClose = QvFourCC("clos");
constexpr u32 kQvCommandNo = QvFourCC("7DNO");
// The same three endings as the ids of the second program's push buttons.
constexpr u32 kQvCommandIdOK = 0x10000;
constexpr u32 kQvCommandIdCancel = 0x10001;
constexpr u32 kQvCommandIdNo = 0x10002;
