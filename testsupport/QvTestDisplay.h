// The display a window test runs on. script/test exports DISPLAY for the
// whole run; a window test run by hand without one gets a private Xvfb that
// lives as long as the test program. Called from the test's main thread, which
// becomes GTK's thread.
#pragma once

#include <string>

// Gives the process a display and initialises GTK once. Uses DISPLAY when set;
// otherwise starts a private Xvfb (`Xvfb -displayfd <fd> -screen 0
// 1280x1024x24 -nolisten tcp`, argument vector, no shell), exports DISPLAY and
// stops it at exit (and when the test program dies). Sets GDK_BACKEND=x11,
// NO_AT_BRIDGE=1 and GTK_IM_MODULE=gtk-im-context-simple (typed keys reach a
// field at once, not through an input-method daemon) before GTK starts. False,
// with a reason, when no display can be had (tests then GTEST_SKIP with that
// reason). Later calls answer as the first did.
bool QvStartTestDisplay(std::string* reason = nullptr);
