// RiDezavid: the network library's unit: a process-wide user count and the
// library's version. The first user makes broken connections harmless to
// the process (SIGPIPE ignored). Any thread.
#pragma once

#include "QvVersion.h"

class RiDezavid {
public:
    // One more user; answers 0.
    [[nodiscard]] static QvResult Init();
    // One user fewer, never below none; answers 0.
    [[nodiscard]] static QvResult Terminate();
    // 3.91.
    static QvVersion GetVersion();
    static u32 GetUserCount();
};
