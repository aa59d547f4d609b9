// The toolkit's clock and click timing. Timer ticks carry ZVGetCurrentTime,
// so widgets compare times of one clock only. The platform layer restarts
// the clock at start-up and sets the edit delay from its settings. Any
// thread may read them; the platform layer sets them on the UI thread.
#pragma once

#include "QvTypes.h"

// QvClock milliseconds since ZVStartClock (or the first use), wrapping at 2^32.
u32 ZVGetCurrentTime();
void ZVStartClock();

// How long a click on a selected row waits before editing it: the platform's
// double-click interval, 500 ms until the platform sets one.
u32 ZVGetDelayClickEditTime();
// 0 restores the default.
void ZVSetDelayClickEditTime(u32 ms);
