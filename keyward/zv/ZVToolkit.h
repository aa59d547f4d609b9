// The toolkit's entry functions: start-up and shutdown counting with the
// option flags, the version, and the one clock every widget reads. Ticks of
// the window's timer pass ZVGetCurrentTime too, so times a widget stores in
// a tick and compares in an event handler come from the same clock. Any
// thread may read the time; ZVInit and ZVTerminate run on the user-interface
// thread.
#pragma once

#include "QvTypes.h"

enum eZVOptionFlag : u32 {
    // Root widgets made by the view functions refuse key events.
    kZVOptionNoKeyEvents = 2,
};

// Counts up; the first call stores the flags and starts the clock. True.
bool ZVInit(void* platformData, u32 optionFlags);
// Counts down (nothing at 0); the call that reaches 0 frees the image database.
void ZVTerminate();
u32 ZVGetVersion();
// The flags of the first ZVInit, 0 before it.
u32 ZVGetOptionFlags();
// Milliseconds of QvClock since the first ZVInit (since the first call when
// ZVInit never ran), wrapping as u32.
u32 ZVGetCurrentTime();
// The platform's double-click interval in milliseconds, or 500 when the
// platform offers none (also before a window layer has registered its source).
u32 ZVGetDelayClickEditTime();

// The window layer tells where the double-click interval comes from: the
// source answers false when the platform has no setting. Null removes it.
using ZVDoubleClickTimeSource = bool (*)(i64* milliseconds);
void ZVSetDoubleClickTimeSource(ZVDoubleClickTimeSource source);
