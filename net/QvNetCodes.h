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
constexpr i32 kQvNetEvtProxyReached = 0x2006;

// HTTP status events, one per status; the data is the status line.
constexpr i32 kQvNetEvtHttpContinue = 0x2007;            // 100
constexpr i32 kQvNetEvtHttpSwitchingProtocols = 0x2008;  // 101
constexpr i32 kQvNetEvtHttpOk = 0x200A;                  // 200
constexpr i32 kQvNetEvtHttpCreated = 0x200B;             // 201
constexpr i32 kQvNetEvtHttpAccepted = 0x200C;            // 202
constexpr i32 kQvNetEvtHttpNonAuthoritative = 0x200D;    // 203
constexpr i32 kQvNetEvtHttpNoContent = 0x200E;           // 204
constexpr i32 kQvNetEvtHttpResetContent = 0x200F;        // 205
constexpr i32 kQvNetEvtHttpPartialContent = 0x2010;      // 206
constexpr i32 kQvNetEvtHttpMultipleChoices = 0x2012;     // 300
constexpr i32 kQvNetEvtHttpMovedPermanently = 0x2013;    // 301
constexpr i32 kQvNetEvtHttpFound = 0x2014;               // 302
constexpr i32 kQvNetEvtHttpSeeOther = 0x2015;            // 303
constexpr i32 kQvNetEvtHttpNotModified = 0x2016;         // 304
constexpr i32 kQvNetEvtHttpUseProxy = 0x2017;            // 305
constexpr i32 kQvNetEvtHttpTemporaryRedirect = 0x2018;   // 307
// Other HTTP response events.
constexpr i32 kQvNetEvtHttpLength = 0x2019;  // data: the announced u32 body length, length 4
constexpr i32 kQvNetEvtHttpHeader = 0x201A;  // data: one header line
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
constexpr QvResult kQvNetErrProxy = QvFailureCode(0x8000200Cu);
constexpr QvResult kQvNetErrSslSetup = QvFailureCode(0x8000200Du);
constexpr QvResult kQvNetErrNoClient = QvFailureCode(0x8000200Eu);
constexpr QvResult kQvNetErrBadResponse = QvFailureCode(0x8000200Fu);
constexpr QvResult kQvNetErrNoBuffer = QvFailureCode(0x80002010u);
constexpr QvResult kQvNetErrClosed = QvFailureCode(0x80002011u);
constexpr QvResult kQvNetErrStillConnecting = QvFailureCode(0x80002012u);
constexpr QvResult kQvNetErrUnsupportedScheme = QvFailureCode(0x80002014u);
constexpr QvResult kQvNetErrRedirectLimit = QvFailureCode(0x80002015u);
// A redirect from https to plain http, refused; the data is kQvNetInsecureRedirectText.
constexpr QvResult kQvNetErrInsecureRedirect = QvFailureCode(0x80002034u);
constexpr const char* kQvNetInsecureRedirectText = "Refused a redirect from https to plain http";
// HTTP error statuses; the data is the status line.
constexpr QvResult kQvNetErrHttpUnusedRedirect = QvFailureCode(0x80002016u);        // 306
constexpr QvResult kQvNetErrHttpBadRequest = QvFailureCode(0x80002017u);            // 400, first of 400-417
constexpr QvResult kQvNetErrHttpUnauthorized = QvFailureCode(0x80002018u);          // 401
constexpr QvResult kQvNetErrHttpForbidden = QvFailureCode(0x8000201Au);             // 403
constexpr QvResult kQvNetErrHttpNotFound = QvFailureCode(0x8000201Bu);              // 404
constexpr QvResult kQvNetErrHttpProxyAuthRequired = QvFailureCode(0x8000201Eu);     // 407
constexpr QvResult kQvNetErrHttpExpectationFailed = QvFailureCode(0x80002028u);     // 417, last of 400-417
constexpr QvResult kQvNetErrHttpInternalServerError = QvFailureCode(0x8000202Au);   // 500, first of 500-505
constexpr QvResult kQvNetErrHttpVersionNotSupported = QvFailureCode(0x8000202Fu);   // 505, last of 500-505
constexpr QvResult kQvNetErrSslClosed = QvFailureCode(0x80002031u);
constexpr QvResult kQvNetErrSslSyscall = QvFailureCode(0x80002032u);
constexpr QvResult kQvNetErrSslOther = QvFailureCode(0x80002033u);
constexpr QvResult kQvNetErrMustResend = QvFailureCode(0x80002059u);       // the connection is ending
constexpr QvResult kQvNetErrTolvexResponse = QvFailureCode(0x8000205Au);   // a "TolvexResponse" header came

// The file client's read failure.
constexpr QvResult kQvNetErrFileRead = QvFailureCode(0x80001000u);
