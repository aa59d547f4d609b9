// PzFile: the documents library unit. The application starts it during
// start-up with the other library units (Init) and stops it at exit
// (Terminate); it counts its users. Any thread.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

class PzFile {
public:
    // One more user. Answers 0.
    [[nodiscard]] static QvResult Init();
    // One user fewer, never below none. Answers 0.
    [[nodiscard]] static QvResult Terminate();
    // The unit's version, 3.90.
    static QvVersion GetVersion();
    static u32 GetUserCount();
};
