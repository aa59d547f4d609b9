// The seam through which tests make the platform refuse to create a thread.
// Production code never sets it. A test installs the hook before the start it
// drives and removes it afterwards; every thread table (so both thread
// managers) asks it on the starting thread, just before creating the
// platform thread.
#pragma once

// Answers an errno value to make the creation fail with it, 0 to let it run.
using QvThreadCreateHook = int (*)();

// Installs the hook; null removes it.
void QvSetThreadCreateHook(QvThreadCreateHook hook);
