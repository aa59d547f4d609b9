// PzCore: the core library unit. Each program starts it once with its option
// flags (Init) and stops it at shut-down (Terminate); it counts its users and
// keeps the flags they gave. Any thread.
#pragma once

#include "QvTypes.h"
#include "QvVersion.h"

class PzCore {
public:
    // Option bit 0: special folders are computed from the user database's home
    // and the environment is ignored (see QvFileSystem::GetSpecialDir).
    static constexpr u32 kFolderDefaultsFromUserDatabase = 1;

    // One more user; flags are ORed into the flag word. Answers 0.
    [[nodiscard]] static QvResult Init(u32 flags);
    // One user fewer, never below none; when the last one leaves, the flag
    // word is cleared and the thread manager gives up its threads
    // (QvThreadManager::ExitInstance). Answers 0.
    [[nodiscard]] static QvResult Terminate();
    // The unit's version, 3.93.
    static QvVersion GetVersion();

    static u32 GetInitFlags();
    static u32 GetUserCount();
};
