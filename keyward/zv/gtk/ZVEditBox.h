// ZVEditBox: the view's edit box, a frameless GtkEntry laid over the drawing
// area in its overlay and lent to one text-edit widget at a time. Each
// engagement styles it through its own CSS provider (font, colours), sets
// its alignment and character limit, and reports every change and the end
// of the session to its listener: Return and moving the focus away commit,
// Escape cancels. The entry is hidden from an idle callback, never inside its
// own handlers, and the drawing area then takes the focus back. Owned by the
// view; user-interface thread only.
#pragma once

#include "QvTypes.h"
#include "ZVTypes.h"

#include <gtk/gtk.h>

#include <string>

// What one engagement shows: where (view pixels), the text and its look.
struct ZVEditBoxStyle {
    ZVRect rect;
    std::string text;
    ZVFont font;
    u32 fontSize = 12;
    ZVColor textColour;
    ZVColor backColour{255, 255, 255, 255};
    u8 alignment = 0;   // the text cell's: 1 centred, 2 right, else left
    i32 textLimit = 0;  // characters; 0 or less for none
};

// The entry's CSS for the style: font family (with the family's generic
// fallback), size in pixels, weight, slant, opaque colours, no frame.
std::string ZVEditBoxCss(const ZVEditBoxStyle& style);
// The entry's max-length for a limit in characters: 0 (none) for a limit of
// 0 or less, at most GTK's largest.
gint ZVEditBoxMaxLength(i32 textLimit);
// The entry's xalign for the cell's alignment.
gfloat ZVEditBoxXAlign(u8 alignment);

class ZVEditBox {
public:
    class IListener {
    public:
        virtual ~IListener() = default;
        virtual void OnEditBoxChanged(const char* text) = 0;
        // committed is false when the session was cancelled.
        virtual void OnEditBoxEnded(bool committed, const char* text) = 0;
    };

    // Adds the hidden entry to the overlay; focus returns to focusHome.
    ZVEditBox(GtkOverlay* overlay, GtkWidget* focusHome, IListener& listener);
    ~ZVEditBox();
    ZVEditBox(const ZVEditBox&) = delete;
    ZVEditBox& operator=(const ZVEditBox&) = delete;

    // Shows the entry with the style and gives it the focus; false while a
    // session runs.
    bool Engage(const ZVEditBoxStyle& style);
    // Ends the running session without telling the listener.
    void Abandon();
    bool IsEngaged() const { return engaged; }
    GtkEntry* GetEntry() const { return entry; }

private:
    static void OnChanged(GtkEditable* editable, gpointer self);
    static void OnActivate(GtkEntry* entry, gpointer self);
    static void OnFocusMoved(GObject* entry, GParamSpec* property, gpointer self);
    static gboolean OnKeyPress(GtkWidget* widget, GdkEventKey* event, gpointer self);
    static gboolean OnHideIdle(gpointer self);
    static gboolean OnChildPosition(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation, gpointer self);

    void End(bool committed);
    void ScheduleHide();

    GtkOverlay* overlay;
    GtkEntry* entry;
    GtkWidget* focusHome;
    GdkRectangle placed{0, 0, 1, 1};  // in the overlay
    IListener& listener;
    GtkCssProvider* provider = nullptr;
    bool engaged = false;
    bool settingText = false;
    guint hideSource = 0;
};
