// Socket error translation: the operating system's error numbers become the
// network library's result codes, each traced at level 2 with its text. Any
// thread.
#pragma once

#include "QvTypes.h"

class QvNetUtils {
public:
    static constexpr QvResult kUnknownSocketError = QvFailureCode(0x80002007u);

    // The code for an errno value; errors without a row give
    // kUnknownSocketError ("Sockets: Unknown error.\n").
    static QvResult SocketToQvResult(int error);
    // The same for the calling thread's errno.
    static QvResult GetLastSocketError();
};
