// PzApp: the application library unit. Each program starts it once (Init)
// and stops it at shut-down (Terminate); it only counts its users. Any thread.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

class PzApp {
public:
    // One more user. Answers 0.
    [[nodiscard]] static QvResult Init();
    // One user fewer, never below none. Answers 0.
    [[nodiscard]] static QvResult Terminate();
    // The unit's version, 3.90.
    static QvVersion GetVersion();

    static u32 GetUserCount();
};
