// PzBrowser: the browser module's unit. Init reads the major version of the
// system's WebKit; before it CreateBrowserInstance gives no window, so a
// program that never initialises the unit never shows a web page itself.
// User-interface thread only.
#pragma once

#include "AQvBrowserWindow.h"
#include "QvTypes.h"

class PzBrowser {
public:
    static QvResult Init(const char* name);
    static QvResult Terminate();
    static bool IsInitialized();
    // WebKit's major version as Init read it; 0 before.
    static u32 GetWebKitMajorVersion();
    // A new window, or null before Init.
    static AQvBrowserWindow* CreateBrowserInstance();
    static void DestroyBrowserInstance(AQvBrowserWindow* window);
    static const char* GetVersion() { return "3.90"; }
};
