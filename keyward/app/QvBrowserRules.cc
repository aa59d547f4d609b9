/*
 * Decides how text is cut and copied out, which origin an address has, what a key event means and
 * which context menu items stay. The functions keep no state and work from their arguments alone,
 * so they can be called in any order. Refusals come back as plain values: false, an empty string
 * or a key result left at its defaults.
 */
#include "QvBrowserRules.h"

#include "AQvBrowserWindow.h"

#include <cstring>

size_t QvBrowserCutBytes(const char* text, size_t length, size_t maxBytes)
{
    if (length <= maxBytes)
        return length;
    // The text is longer than the limit here, so text[cut] can be read. With "aé" (61 C3 A9) and a
    // limit of 2, byte 2 is a continuation byte, so the cut moves to 1 and leaves "a".
    size_t cut = maxBytes;
    // Step back over continuation bytes to the lead byte of the character
    // the limit falls in, which then lies wholly after the cut.
    while (cut > 0 && (static_cast<u8>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

bool QvBrowserCopyOut(const std::string& text, char* buffer, u32* length)
{
    if (length == nullptr)
        return false;
    // The count includes the ending null: "abc" needs 4. A null or short buffer gets nothing
    // written, but the length then tells the caller what to allocate; on success it is left
    // unchanged.
    const size_t needed = text.size() + 1;
    if (buffer == nullptr || *length < needed) {
        *length = needed > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(needed);
        return false;
    }
    std::memcpy(buffer, text.c_str(), needed);
    return true;
}

std::string QvBrowserOrigin(const char* address)
{
    if (address == nullptr)
        return {};
    GUri* uri = g_uri_parse(address, G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr)
        return {};
    std::string origin;
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    if (scheme != nullptr && host != nullptr && *host != '\0') {
        gchar* lowerScheme = g_ascii_strdown(scheme, -1);
        gchar* lowerHost = g_ascii_strdown(host, -1);
        origin = std::string(lowerScheme) + "://" + lowerHost;
        const gint port = g_uri_get_port(uri);
        const gint own = std::strcmp(lowerScheme, "https") == 0 ? 443 : std::strcmp(lowerScheme, "http") == 0 ? 80 : -1;
        if (port != -1 && port != own)
            origin += ":" + std::to_string(port);
        g_free(lowerScheme);
        g_free(lowerHost);
    }
    g_uri_unref(uri);
    return origin;
}

QvBrowserKey QvBrowserMapKey(guint keyval, bool control, bool press, bool repeat)
{
    QvBrowserKey result;
    // Tested before the press check below, because function keys alone report releases and
    // repeats.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F24) {
        result.action = QvBrowserKey::kKeystroke;
        result.key = kQvBrwsKeyF1 + static_cast<i32>(keyval - GDK_KEY_F1);
        result.kind = !press ? kQvBrwsFnRelease : repeat ? kQvBrwsFnRepeat : kQvBrwsFnPress;
        return result;
    }
    if (!press)
        return result;
    auto keystroke = [&result](i32 key, i32 kind) {
        result.action = QvBrowserKey::kKeystroke;
        result.key = key;
        result.kind = kind;
        return result;
    };
    switch (keyval) {
    case GDK_KEY_Insert:
    case GDK_KEY_KP_Insert: return keystroke(kQvBrwsKeyInsert, kQvBrwsInsert);
    case GDK_KEY_Delete:
    case GDK_KEY_KP_Delete: return keystroke(kQvBrwsKeyDelete, kQvBrwsDelete);
    case GDK_KEY_Tab:
    // Shift+Tab arrives under this key value.
    case GDK_KEY_ISO_Left_Tab: return keystroke(kQvBrwsKeyTab, kQvBrwsTab);
    default: break;
    }
    const gunichar character = gdk_keyval_to_unicode(keyval);
    // Upper-casing makes Control+c and Control+C the same key, 67. Space is printable, so
    // Control+space is reported here and not as the spacebar.
    if (control && character != 0 && g_unichar_isprint(character))
        return keystroke(static_cast<i32>(g_unichar_toupper(character)), kQvBrwsControlChar);
    if (keyval == GDK_KEY_space && !control)
        result.action = QvBrowserKey::kSpacebar;
    return result;
}

bool QvBrowserKeepMenuItem(WebKitContextMenuAction action, u32 permissions)
{
    // Only listed actions can stay, so one added to WebKitGTK later is dropped until it gets a
    // case.
    switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD: return (permissions & AQvBrowserWindow::kPermitCopy) != 0;
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
        return (permissions & AQvBrowserWindow::kPermitNewWindows) != 0;
    case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
    case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
    case WEBKIT_CONTEXT_MENU_ACTION_STOP:
    case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: return true;
    default:
        // Downloads, frames in new windows, separators and the rest.
        return false;
    }
}
