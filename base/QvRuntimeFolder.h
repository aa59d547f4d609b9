// The per-user runtime folder of the maker's programs, where the registry's
// sockets and the devices' lock files live: $XDG_RUNTIME_DIR/quorvel when
// that variable is an absolute path, else /tmp/quorvel-<uid>. Any thread;
// it reads the environment at every call.
#pragma once

#include "QvStringEx.h"

// Makes the folder (0700) when it is missing and answers true with its path
// when it is a real folder (not a link) of this user without group or other
// permissions. Otherwise false, folder untouched, and one level-2 trace line
// says why; such a folder is never used.
[[nodiscard]] bool QvGetRuntimeFolder(QvStringEx& folder);
