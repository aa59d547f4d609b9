// Event and result codes of the network library (facility 2) and the plain
// result codes its clients answer with. Events of 0 or above are progress,
// negative ones are failures; every client raises them through its callback.
#pragma once

#include "QvTypes.h"

// Progress events.
constexpr i32 kQvNetEvtFileDone = 0;
constexpr i32 kQvNetEvtResolving = 0x2000;
constexpr i32 kQvNetEvtConnecting = 0x2001;
constexpr i32 kQvNetEvtConnected = 0x2002;
constexpr i32 kQvNetEvtData = 0x2003;
constexpr i32 kQvNetEvtIdle = 0x2004;
constexpr i32 kQvNetEvtSecure = 0x2005;
constexpr i32 kQvNetEvtHttpComplete = 0x201B;

// TLS read and write statuses that are not failures.
constexpr i32 kQvNetSslErrorNone = 0x201C;
constexpr i32 kQvNetSslWantRead = 0x201D;
constexpr i32 kQvNetSslWantWrite = 0x201E;
constexpr i32 kQvNetSslWantLookup = 0x201F;

// Failures.
constexpr QvResult kQvNetErrNoNetwork = QvFailureCode(0x80002000u);
constexpr QvResult kQvNetErrChainNotVerified = QvFailureCode(0x80002003u);
constexpr QvResult kQvNetErrHostMismatch = QvFailureCode(0x80002004u);
constexpr QvResult kQvNetErrOffline = QvFailureCode(0x80002005u);
constexpr QvResult kQvNetErrResolve = QvFailureCode(0x80002006u);
constexpr QvResult kQvNetErrNetwork = QvFailureCode(0x80002007u);
constexpr QvResult kQvNetErrDisconnected = QvFailureCode(0x80002008u);
constexpr QvResult kQvNetErrHandshake = QvFailureCode(0x8000200Bu);
constexpr QvResult kQvNetErrSslSetup = QvFailureCode(0x8000200Du);
constexpr QvResult kQvNetErrNoClient = QvFailureCode(0x8000200Eu);
constexpr QvResult kQvNetErrNoBuffer = QvFailureCode(0x80002010u);
constexpr QvResult kQvNetErrClosed = QvFailureCode(0x80002011u);
constexpr QvResult kQvNetErrStillConnecting = QvFailureCode(0x80002012u);
constexpr QvResult kQvNetErrSslClosed = QvFailureCode(0x80002031u);
constexpr QvResult kQvNetErrSslSyscall = QvFailureCode(0x80002032u);
constexpr QvResult kQvNetErrSslOther = QvFailureCode(0x80002033u);

// The file client's read failure.
constexpr QvResult kQvNetErrFileRead = QvFailureCode(0x80001000u);
