/*
 * Lends one GtkEntry to successive text-edit sessions and tells a listener how each goes. Engage
 * restyles and places the entry, fills it and gives it the focus; GTK's signals then lead to the
 * listener, through OnChanged for edits and through End for Return, Escape and lost focus. The
 * engaged flag ties this together: End and Abandon clear it first, so late signals of a finished
 * session find nothing to do. Hiding waits for an idle callback, which a new Engage cancels. The
 * free functions turn a style into the CSS, length limit and alignment that GTK expects.
 */
#include "ZVEditBox.h"

#include <cstdio>
#include <cstring>

namespace {

// Higher limits are cut to this value before they reach the entry.
constexpr gint kLargestMaxLength = 65535;

const char* GenericFamily(i32 family)
{
    // Both fixed-width families share one fallback, and an unknown family number falls to
    // sans-serif, so the CSS list always ends in a generic name.
    switch (family) {
    case ZVFont::kFixedSerif:
    case ZVFont::kFixedSansSerif: return "monospace";
    case ZVFont::kSerif: return "serif";
    default: return "sans-serif";
    }
}

// A CSS string literal's body: quotes and backslashes escaped, control
// characters left out.
std::string CssQuoted(const char* text)
{
    std::string quoted;
    for (const char* at = text; *at != '\0'; ++at) {
        const unsigned char byte = static_cast<unsigned char>(*at);
        // Bytes of 0x80 and above pass unchanged, which keeps UTF-8 font names whole. The name a"b
        // comes out as a\"b and so cannot end the CSS string early.
        if (byte < 0x20 || byte == 0x7F)
            continue;
        if (byte == '"' || byte == '\\')
            quoted += '\\';
        quoted += static_cast<char>(byte);
    }
    return quoted;
}

std::string CssColour(const ZVColor& colour)
{
    char text[32];
    // Just red, green and blue are written, so the colour is opaque whatever else the struct
    // holds: 255, 0, 16 becomes rgb(255,0,16).
    std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", colour.red, colour.green, colour.blue);
    return text;
}

}  // namespace

std::string ZVEditBoxCss(const ZVEditBoxStyle& style)
{
    // The length is bounded by the array, so a name that fills it without a terminating zero is
    // not read past its end.
    std::string name(style.font.name, strnlen(style.font.name, sizeof style.font.name));
    std::string css = "entry { font-family: ";
    // An empty name is left out altogether, and the generic family then stands alone in the list.
    if (!name.empty())
        css += "\"" + CssQuoted(name.c_str()) + "\", ";
    css += GenericFamily(style.font.family);
    css += "; font-size: " + std::to_string(style.fontSize) + "px";
    css += (style.font.style & ZVFont::kBold) ? "; font-weight: bold" : "; font-weight: normal";
    css += (style.font.style & ZVFont::kItalic) ? "; font-style: italic" : "; font-style: normal";
    css += "; color: " + CssColour(style.textColour);
    css += "; background: " + CssColour(style.backColour);
    css += "; border: none; border-radius: 0; box-shadow: none; outline: none; padding: 0 1px; margin: 0;"
           " min-height: 0; }";
    return css;
}

gint ZVEditBoxMaxLength(i32 textLimit)
{
    // GTK reads a maximum of 0 as no limit, so negative limits are folded into it. A limit of
    // 70000 comes out as 65535.
    if (textLimit <= 0)
        return 0;
    return textLimit > kLargestMaxLength ? kLargestMaxLength : textLimit;
}

gfloat ZVEditBoxXAlign(u8 alignment)
{
    // The low four bits alone choose: 0x12 gives 2 and so 1.0, the right edge.
    switch (alignment & 0x0F) {
    case 1: return 0.5f;
    case 2: return 1.0f;
    default: return 0.0f;
    }
}

ZVEditBox::ZVEditBox(GtkOverlay* overlay, GtkWidget* focusHome, IListener& listener)
    : overlay(overlay), entry(GTK_ENTRY(gtk_entry_new())), focusHome(focusHome), listener(listener)
{
    // Own references: the window may destroy the overlay and its children
    // before this box goes, and the destructor still disconnects from both.
    g_object_ref_sink(entry);
    g_object_ref(overlay);
    gtk_entry_set_has_frame(entry, FALSE);
    GtkWidget* widget = GTK_WIDGET(entry);
    // A gtk_widget_show_all on the window must not reveal the entry between sessions; Engage shows
    // it explicitly.
    gtk_widget_set_no_show_all(widget, TRUE);
    g_signal_connect(entry, "changed", G_CALLBACK(OnChanged), this);
    g_signal_connect(entry, "activate", G_CALLBACK(OnActivate), this);
    g_signal_connect(entry, "notify::is-focus", G_CALLBACK(OnFocusMoved), this);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(OnKeyPress), this);
    g_signal_connect(overlay, "get-child-position", G_CALLBACK(OnChildPosition), this);
    gtk_overlay_add_overlay(overlay, widget);
}

gboolean ZVEditBox::OnChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer self)
{
    auto* box = static_cast<ZVEditBox*>(self);
    // FALSE for other children leaves their placing to the overlay's default handler.
    if (child != GTK_WIDGET(box->entry))
        return FALSE;
    *allocation = box->placed;
    return TRUE;
}

ZVEditBox::~ZVEditBox()
{
    // The idle source holds a bare pointer to this box, so it must not fire after the box is gone.
    if (hideSource != 0)
        g_source_remove(hideSource);
    // The entry and overlay may live on through references held elsewhere, and their handlers
    // would then call into a deleted box.
    g_signal_handlers_disconnect_by_data(entry, this);
    g_signal_handlers_disconnect_by_data(overlay, this);
    if (provider != nullptr) {
        gtk_style_context_remove_provider(gtk_widget_get_style_context(GTK_WIDGET(entry)),
                                          GTK_STYLE_PROVIDER(provider));
        g_object_unref(provider);
    }
    g_object_unref(entry);
    g_object_unref(overlay);
}

bool ZVEditBox::Engage(const ZVEditBoxStyle& style)
{
    if (engaged)
        return false;
    engaged = true;
    // A hide left over from the session before would otherwise be pending under the new one. This
    // happens when the listener engages the box again from OnEditBoxEnded.
    if (hideSource != 0) {
        g_source_remove(hideSource);
        hideSource = 0;
    }
    GtkWidget* widget = GTK_WIDGET(entry);
    GtkStyleContext* styleContext = gtk_widget_get_style_context(widget);
    // The last session's provider goes before the new one is added, so styles do not pile up on
    // the entry.
    if (provider != nullptr) {
        gtk_style_context_remove_provider(styleContext, GTK_STYLE_PROVIDER(provider));
        g_object_unref(provider);
    }
    provider = gtk_css_provider_new();
    const std::string css = ZVEditBoxCss(style);
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    // One step above the application priority, so these rules win over providers the application
    // adds at the usual level.
    gtk_style_context_add_provider(styleContext, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);

    // A rectangle without width or height still gets one pixel: 0 x 18 is placed as 1 x 18.
    // OnChildPosition hands this rectangle to the overlay at the next layout, which the queued
    // resize brings about.
    placed = GdkRectangle{style.rect.left, style.rect.top, style.rect.Width() > 1 ? style.rect.Width() : 1,
                          style.rect.Height() > 1 ? style.rect.Height() : 1};
    gtk_widget_set_size_request(widget, placed.width, placed.height);
    gtk_widget_queue_resize(widget);
    gtk_entry_set_width_chars(entry, 1);
    gtk_entry_set_alignment(entry, ZVEditBoxXAlign(style.alignment));
    // The limit first, so that a longer text keeps what the box shows.
    gtk_entry_set_max_length(entry, ZVEditBoxMaxLength(style.textLimit));
    // Setting the text emits "changed"; the flag keeps OnChanged from reporting it as the user's
    // edit.
    settingText = true;
    gtk_entry_set_text(entry, style.text.c_str());
    settingText = false;
    gtk_widget_show(widget);
    gtk_widget_grab_focus(widget);
    return true;
}

void ZVEditBox::Abandon()
{
    if (!engaged)
        return;
    // Cleared before the hide, so the focus change that hiding causes finds no session in End and
    // commits nothing.
    engaged = false;
    ScheduleHide();
}

void ZVEditBox::OnChanged(GtkEditable*, gpointer self)
{
    auto* box = static_cast<ZVEditBox*>(self);
    if (box->engaged && !box->settingText)
        box->listener.OnEditBoxChanged(gtk_entry_get_text(box->entry));
}

void ZVEditBox::OnActivate(GtkEntry*, gpointer self)
{
    static_cast<ZVEditBox*>(self)->End(true);
}

// The window's focus moved to another widget: that commits. The window
// losing the keyboard to another one does not.
void ZVEditBox::OnFocusMoved(GObject*, GParamSpec*, gpointer self)
{
    auto* box = static_cast<ZVEditBox*>(self);
    // The signal also comes when the entry gains the focus, which ends nothing.
    if (!gtk_widget_is_focus(GTK_WIDGET(box->entry)))
        box->End(true);
}

gboolean ZVEditBox::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self)
{
    if (event->keyval != GDK_KEY_Escape)
        return FALSE;
    static_cast<ZVEditBox*>(self)->End(false);
    return TRUE;
}

void ZVEditBox::End(bool committed)
{
    // One session ends once: after Return the hide moves the focus, OnFocusMoved calls End again,
    // and it stops here.
    if (!engaged)
        return;
    // Both steps come before the listener is called, so that an Engage from inside it is accepted
    // and can cancel the hide.
    engaged = false;
    ScheduleHide();
    // The text is copied: the listener may engage the box again.
    const std::string text = gtk_entry_get_text(entry);
    // Nothing of the box may be used after this call: the listener can close the window, and the
    // view then deletes the box before the call returns.
    listener.OnEditBoxEnded(committed, text.c_str());
}

void ZVEditBox::ScheduleHide()
{
    if (hideSource == 0)
        hideSource = g_idle_add(OnHideIdle, this);
}

gboolean ZVEditBox::OnHideIdle(gpointer self)
{
    auto* box = static_cast<ZVEditBox*>(self);
    // Returning G_SOURCE_REMOVE ends the source, so its id is forgotten first and is not removed a
    // second time later.
    box->hideSource = 0;
    if (!box->engaged) {
        // Return, Escape and an abandoned edit leave the focus in the entry
        // and it goes back to the view; a focus the user moved elsewhere stays.
        const bool focusInEntry = gtk_widget_is_focus(GTK_WIDGET(box->entry));
        // Hiding takes the focus from the entry, so whether it had the focus had to be asked
        // before.
        gtk_widget_hide(GTK_WIDGET(box->entry));
        if (focusInEntry)
            gtk_widget_grab_focus(box->focusHome);
    }
    return G_SOURCE_REMOVE;
}
