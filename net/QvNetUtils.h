// Small helpers of the network library: socket error translation (the
// operating system's error numbers become the library's result codes, each
// traced at level 2 with its text), the check that keeps control characters
// and blanks out of request heads and host names, the characters no host
// holds, and which URL schemes run over TLS. Any thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

class QvNetUtils {
public:
    static constexpr QvResult kUnknownSocketError = QvFailureCode(0x80002007u);

    // The code for an errno value; errors without a row give
    // kUnknownSocketError ("Sockets: Unknown error.\n").
    [[nodiscard]] static QvResult SocketToQvResult(int error);
    // The same for the calling thread's errno.
    [[nodiscard]] static QvResult GetLastSocketError();

    // True when text holds a control character, a blank or DEL: such a text
    // would end or split a line of a request head, and names no host.
    static bool HasControlOrBlank(const QvStringEx& text);
    // True when text holds a byte that no host name holds and that a URL
    // reads as the end of its host: a control character, a blank, DEL, "/",
    // a backslash, "?", "#" or "@". A URL written with such a host names
    // another.
    static bool HoldsNonHostCharacter(const QvStringEx& text);
    // True for the schemes whose connections are TLS ("https", "tolvexs"), in
    // any letter case.
    static bool IsTlsScheme(const QvStringEx& scheme);
};
