// The server command table: one read-only row per system and command tag
// pair the server may send, naming the session's handler for it. The session
// looks every hump of an answer up here (ProcessHump, on the socket read
// thread); the tags are compared as 32-bit words, nothing is allocated.
#pragma once

#include "QvTolvexSystem.h"

struct QvTolvexSystem::TOLVEXCOMMAND {
    u32 system;   // four tag characters as one word (QvFourCC)
    u32 command;
    CommandHandler handler;  // null: the hump is accepted and nothing done
};
