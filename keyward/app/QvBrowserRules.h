// The browser window's decisions that need no web view: texts cut to their
// fields, the address length protocol, the origin a page must share with the
// home address to reach the external functions, the keys the window reports
// and the context menu items it keeps. Pure functions, any thread.
#pragma once

#include "QvTypes.h"

#include <webkit2/webkit2.h>

#include <cstddef>
#include <string>

// The longest prefix of text (length bytes) of at most maxBytes that does not
// end inside a UTF-8 character.
size_t QvBrowserCutBytes(const char* text, size_t length, size_t maxBytes);

// Copies text and its NUL into buffer when *length is enough; else sets
// *length to the bytes needed and answers false, the buffer untouched.
bool QvBrowserCopyOut(const std::string& text, char* buffer, u32* length);

// "scheme://host[:port]" of an address, lower case, the port left out when it
// is the scheme's own (as a page's location gives it); "" when the address has
// no host.
std::string QvBrowserOrigin(const char* address);

// What a key event in the page becomes.
struct QvBrowserKey {
    enum Action { kPass, kKeystroke, kSpacebar };
    Action action = kPass;
    i32 key = 0;
    i32 kind = 0;
};
QvBrowserKey QvBrowserMapKey(guint keyval, bool control, bool press, bool repeat);

// Whether a context menu item of that stock action stays under the permissions.
bool QvBrowserKeepMenuItem(WebKitContextMenuAction action, u32 permissions);
