// The seam through which tests make a semaphore's set-up fail. Production
// code never sets it. A test installs the hook before the set-up it drives
// and removes it afterwards; QvSemaphore::Init asks it on the calling thread
// before it opens anything.
#pragma once

// Answers true to make the Init fail, false to let it run.
using QvSemaphoreInitHook = bool (*)();

// Installs the hook; null removes it.
void QvSetSemaphoreInitHook(QvSemaphoreInitHook hook);
