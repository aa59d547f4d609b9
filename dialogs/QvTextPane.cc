/*
 * Turns a user pane into a scrolled GTK text view and serves it through tagged data and command
 * codes. Create stores one state object under the same key on the pane and on its view; the pane's
 * entry owns it, and the lookups from a pane, a focused widget or a clipboard answer go through
 * these entries. Text handed in passes through QvUtf8ForGtk before it reaches the buffer, and
 * offsets count characters, not bytes. The read-only flag limits the user's edits and the edit
 * commands, not text set by the program.
 */
#include "QvTextPane.h"

#include "QvPlatformString.h"
#include "QvUserPane.h"
#include "QvUtf8ForGtk.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

constexpr const char* kPaneKey = "qv-text-pane";
constexpr const char* kNoFocusRingClass = "qv-no-focus-ring";

constexpr u32 kTagText = QvFourCC("text");
constexpr u32 kTagString = QvFourCC("cfst");
constexpr u32 kTagSelectionString = QvFourCC("selt");
constexpr u32 kTagSelectionBytes = QvFourCC("selc");
constexpr u32 kTagSelectionRange = QvFourCC("tsel");
constexpr u32 kTagReadOnly = QvFourCC("rdpm");
constexpr u32 kTagDrawFocusRing = QvFourCC("fdrw");
constexpr u32 kTagTabMovesFocus = QvFourCC("ftab");
constexpr u32 kTagTabWidth = QvFourCC("tabs");
constexpr u32 kTagTextObject = QvFourCC("txob");

constexpr u32 kCommandClear = QvFourCC("clea");
constexpr u32 kCommandCopy = QvFourCC("copy");
constexpr u32 kCommandCut = QvFourCC("cut ");
constexpr u32 kCommandPaste = QvFourCC("past");
constexpr u32 kCommandRedo = QvFourCC("redo");
constexpr u32 kCommandSelectAll = QvFourCC("sall");
constexpr u32 kCommandUndo = QvFourCC("undo");

// Panes whose outline is off draw no focus outline, their view nor the frame.
void InstallFocusRingStyle()
{
    // One provider serves the whole screen, so it is added once. Without a screen the flag stays
    // false and the next pane tries again.
    static bool installed = false;
    GdkScreen* screen = gdk_screen_get_default();
    if (installed || screen == nullptr)
        return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, ".qv-no-focus-ring, .qv-no-focus-ring:focus { outline-style: none; }", -1,
                                    nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
    installed = true;
}

// The state goes with the view, when the pane is destroyed: a pane that
// someone still holds afterwards is no text pane any more.
void ForgetOnDestroy(GtkWidget* pane, gpointer)
{
    // The view's entry goes first, while the state can still name its view; clearing the pane's
    // entry deletes the state and would leave the view with a dangling pointer.
    if (QvTextPane* state = QvTextPane::FromPane(pane))
        g_object_set_data(G_OBJECT(state->GetView()), kPaneKey, nullptr);
    g_object_set_data(G_OBJECT(pane), kPaneKey, nullptr);  // frees the state
}

GtkTextBuffer* BufferOf(GtkTextView* view)
{
    return gtk_text_view_get_buffer(view);
}

std::string TextBetween(const GtkTextIter& start, const GtkTextIter& end)
{
    gchar* text = gtk_text_iter_get_text(&start, &end);
    std::string copy = text;
    g_free(text);
    return copy;
}

std::string WholeText(GtkTextView* view)
{
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(BufferOf(view), &start, &end);
    return TextBetween(start, end);
}

std::string SelectedText(GtkTextView* view)
{
    GtkTextIter start;
    GtkTextIter end;
    // Without a selection both iterators sit at the cursor, which gives an empty text.
    gtk_text_buffer_get_selection_bounds(BufferOf(view), &start, &end);
    return TextBetween(start, end);
}

GtkClipboard* ClipboardOf(GtkTextView* view)
{
    return gtk_widget_get_clipboard(GTK_WIDGET(view), GDK_SELECTION_CLIPBOARD);
}

i32 GetFlag(bool flag, void* buffer, size_t size)
{
    if (size != 1)
        return kQvPlatformErrParam;
    *static_cast<u8*>(buffer) = flag ? 1 : 0;
    return 0;
}

i32 GetBytes(const std::string& text, void* buffer, size_t size, size_t* fullSize)
{
    // A short buffer gets the leading bytes and the call still succeeds: ten bytes of text and a
    // buffer of four copy four and report ten in fullSize. No terminating zero is written, and the
    // cut can fall inside a UTF-8 character.
    const size_t count = std::min(size, text.size());
    if (count > 0)
        std::memcpy(buffer, text.data(), count);
    if (fullSize != nullptr)
        *fullSize = text.size();
    return 0;
}

i32 GetString(const std::string& text, void* buffer, size_t size)
{
    if (size != sizeof(QvPlatformString*))
        return kQvPlatformErrParam;
    // The buffer receives a pointer to a new string, not its characters. The string is neither
    // kept nor released here, so it passes to the caller.
    QvPlatformString* string = QvPlatformString::Create(text.data(), u32(text.size()));
    std::memcpy(buffer, &string, sizeof string);
    return 0;
}

}  // namespace

QvTextPane::QvTextPane(GtkTextView* textView) : view(textView) {}

void QvTextPane::Destroy(gpointer pane)
{
    delete static_cast<QvTextPane*>(pane);
}

i32 QvTextPane::Create(GtkWidget* pane)
{
    // A second Create on the same pane is refused, because storing a new state under the key would
    // free the first one while its view still points to it.
    if (pane == nullptr || !QV_IS_USER_PANE(pane) || FromPane(pane) != nullptr)
        return kQvPlatformErrParam;
    InstallFocusRingStyle();
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    // The vertical bar is always there and, with overlay scrolling off, takes its own space, so
    // the wrap width stays the same whether or not the text overflows.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_ALWAYS);
    gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller), FALSE);
    gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(scroller), GTK_SHADOW_IN);
    GtkWidget* textView = gtk_text_view_new();
    // Breaks inside a word too long for a line, which matters because there is no horizontal
    // scrolling to reach the rest.
    gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(textView), GTK_WRAP_WORD_CHAR);
    gtk_text_view_set_top_margin(GTK_TEXT_VIEW(textView), 2);
    gtk_text_view_set_left_margin(GTK_TEXT_VIEW(textView), 3);
    gtk_text_view_set_bottom_margin(GTK_TEXT_VIEW(textView), 2);
    gtk_text_view_set_right_margin(GTK_TEXT_VIEW(textView), 1);
    // Tab moves the focus until kTagTabMovesFocus is set to 0.
    gtk_text_view_set_accepts_tab(GTK_TEXT_VIEW(textView), FALSE);
    const GdkRGBA white = {1.0, 1.0, 1.0, 1.0};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_override_background_color(textView, GTK_STATE_FLAG_NORMAL, &white);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_container_add(GTK_CONTAINER(scroller), textView);
    gtk_box_pack_start(GTK_BOX(pane), scroller, TRUE, TRUE, 0);
    gtk_widget_show(textView);
    gtk_widget_show(scroller);

    auto* state = new QvTextPane(GTK_TEXT_VIEW(textView));
    // Only this entry carries a destroy function. Giving the view's entry one too would delete the
    // state twice.
    g_object_set_data_full(G_OBJECT(pane), kPaneKey, state, Destroy);
    g_object_set_data(G_OBJECT(textView), kPaneKey, state);
    g_signal_connect(pane, "destroy", G_CALLBACK(ForgetOnDestroy), nullptr);
    g_signal_connect(textView, "key-press-event", G_CALLBACK(OnKeyPress), state);
    return 0;
}

QvTextPane* QvTextPane::FromPane(GtkWidget* pane)
{
    // The view carries the same key, so the type test decides what counts as a pane: the inner
    // text view passed here answers null.
    if (pane == nullptr || !QV_IS_USER_PANE(pane))
        return nullptr;
    return static_cast<QvTextPane*>(g_object_get_data(G_OBJECT(pane), kPaneKey));
}

QvTextPane* QvTextPane::FocusedIn(GtkWindow* window)
{
    GtkWidget* focus = window != nullptr ? gtk_window_get_focus(window) : nullptr;
    // A text view that belongs to no pane has nothing under the key, so it answers null as well.
    if (focus == nullptr || !GTK_IS_TEXT_VIEW(focus))
        return nullptr;
    return static_cast<QvTextPane*>(g_object_get_data(G_OBJECT(focus), kPaneKey));
}

i32 QvTextPane::SetData(u32 tag, const void* data, size_t size)
{
    // Null with size 0 is accepted and empties the text or the selection. The remaining tags then
    // fail their own size check before they read data.
    if (data == nullptr && size != 0)
        return kQvPlatformErrParam;
    switch (tag) {
    case kTagText:
    case kTagSelectionBytes: ReplaceText(static_cast<const char*>(data), size, tag == kTagSelectionBytes); return 0;
    case kTagString:
    case kTagSelectionString: {
        if (size != sizeof(QvPlatformString*))
            return kQvPlatformErrParam;
        // The data is the pointer itself, copied out bytewise because a void pointer promises no
        // alignment. The string is only read.
        const QvPlatformString* string = nullptr;
        std::memcpy(&string, data, sizeof string);
        if (string == nullptr)
            return kQvPlatformErrParam;
        ReplaceText(string->Text(), string->Length(), tag == kTagSelectionString);
        return 0;
    }
    case kTagSelectionRange: {
        if (size != 2 * sizeof(u32))
            return kQvPlatformErrParam;
        u32 offsets[2];
        std::memcpy(offsets, data, sizeof offsets);
        GtkTextBuffer* buffer = BufferOf(view);
        const u32 length = u32(gtk_text_buffer_get_char_count(buffer));
        GtkTextIter start;
        GtkTextIter end;
        // Offsets past the end are cut to the text's length: in a text of 5 characters, 2 and 9
        // select from 2 to 5. The cursor goes to the first offset, so the scroll below brings that
        // end into view.
        gtk_text_buffer_get_iter_at_offset(buffer, &start, gint(std::min(offsets[0], length)));
        gtk_text_buffer_get_iter_at_offset(buffer, &end, gint(std::min(offsets[1], length)));
        gtk_text_buffer_select_range(buffer, &start, &end);
        gtk_text_view_scroll_mark_onscreen(view, gtk_text_buffer_get_insert(buffer));
        return 0;
    }
    case kTagReadOnly:
    case kTagDrawFocusRing:
    case kTagTabMovesFocus: {
        if (size != 1)
            return kQvPlatformErrParam;
        const bool flag = *static_cast<const u8*>(data) != 0;
        if (tag == kTagReadOnly) {
            readOnly = flag;
            // Stops the user's typing only; ReplaceText still changes a read-only pane.
            gtk_text_view_set_editable(view, !flag);
            gtk_text_view_set_cursor_visible(view, !flag);
        } else if (tag == kTagDrawFocusRing) {
            SetDrawFocusRing(flag);
        } else {
            tabMovesFocus = flag;
            // The view's setting is the reverse of the flag: 1 lets Tab leave the pane, 0 lets it
            // type a tab. OnKeyPress also looks at the flag.
            gtk_text_view_set_accepts_tab(view, !flag);
        }
        return 0;
    }
    case kTagTabWidth: {
        if (size != sizeof(u16))
            return kQvPlatformErrParam;
        std::memcpy(&tabWidth, data, sizeof tabWidth);
        // A single stop in pixels is enough, since Pango repeats the last interval: a width of 40
        // gives stops at 40, 80, 120 and so on. The view copies the array, so it is freed here.
        PangoTabArray* tabs = pango_tab_array_new_with_positions(1, TRUE, PANGO_TAB_LEFT, gint(tabWidth));
        gtk_text_view_set_tabs(view, tabs);
        pango_tab_array_free(tabs);
        return 0;
    }
    default: return kQvPlatformErrDataNotSupported;
    }
}

i32 QvTextPane::GetData(u32 tag, void* buffer, size_t size, size_t* fullSize) const
{
    if (buffer == nullptr && size != 0)
        return kQvPlatformErrParam;
    // Only the two byte tags fill in fullSize; the others have a fixed size, demand it exactly and
    // leave fullSize untouched.
    switch (tag) {
    case kTagText: return GetBytes(WholeText(view), buffer, size, fullSize);
    case kTagSelectionBytes: return GetBytes(SelectedText(view), buffer, size, fullSize);
    case kTagString: return GetString(WholeText(view), buffer, size);
    case kTagSelectionString: return GetString(SelectedText(view), buffer, size);
    case kTagSelectionRange: {
        if (size != 2 * sizeof(u32))
            return kQvPlatformErrParam;
        GtkTextIter start;
        GtkTextIter end;
        // The bounds come in ascending order wherever the cursor is, so a range set as 9 and 2 in
        // a long enough text reads back as 2 and 9.
        gtk_text_buffer_get_selection_bounds(BufferOf(view), &start, &end);
        const u32 offsets[2] = {u32(gtk_text_iter_get_offset(&start)), u32(gtk_text_iter_get_offset(&end))};
        std::memcpy(buffer, offsets, sizeof offsets);
        return 0;
    }
    case kTagReadOnly: return GetFlag(readOnly, buffer, size);
    case kTagDrawFocusRing: return GetFlag(drawFocusRing, buffer, size);
    case kTagTabMovesFocus: return GetFlag(tabMovesFocus, buffer, size);
    case kTagTabWidth:
        if (size != sizeof(u16))
            return kQvPlatformErrParam;
        std::memcpy(buffer, &tabWidth, sizeof tabWidth);
        return 0;
    case kTagTextObject:
        if (size != sizeof(GtkTextView*))
            return kQvPlatformErrParam;
        // Hands out the view without adding a reference, so the pointer is good only as long as
        // the view lives.
        std::memcpy(buffer, &view, sizeof view);
        return 0;
    default: return kQvPlatformErrDataNotSupported;
    }
}

void QvTextPane::ReplaceText(const char* bytes, size_t length, bool selectionOnly)
{
    // SetData lets a null pointer through only with length 0, so the empty literal is never read
    // past its end. Going through c_str() ends the text at its first zero byte.
    const std::string text = QvUtf8ForGtk(std::string(bytes != nullptr ? bytes : "", length).c_str());
    GtkTextBuffer* buffer = BufferOf(view);
    GtkTextIter start;
    if (selectionOnly) {
        // The user action makes the deletion and the insertion one edit for whoever listens to the
        // buffer. With nothing selected, the text is simply inserted at the cursor.
        gtk_text_buffer_begin_user_action(buffer);
        gtk_text_buffer_delete_selection(buffer, FALSE, TRUE);
        gtk_text_buffer_insert_at_cursor(buffer, text.data(), gint(text.size()));
        gtk_text_buffer_end_user_action(buffer);
    } else {
        gtk_text_buffer_set_text(buffer, text.data(), gint(text.size()));
        // Setting the text leaves the cursor at its end; it moves to the start to agree with the
        // scroll position below.
        gtk_text_buffer_get_start_iter(buffer, &start);
        gtk_text_buffer_place_cursor(buffer, &start);
    }
    gtk_text_buffer_get_start_iter(buffer, &start);
    // Line heights may not be known yet after a change, and scrolling to a mark waits for them
    // where scrolling to an iterator would not. The view queues its own copy of the mark, so this
    // one can be deleted at once. A replaced selection scrolls to the top as well.
    GtkTextMark* top = gtk_text_buffer_create_mark(buffer, nullptr, &start, TRUE);
    gtk_text_view_scroll_to_mark(view, top, 0.0, TRUE, 0.0, 0.0);
    gtk_text_buffer_delete_mark(buffer, top);
    // Without the theme's animations the queued scroll can stop a few pixels
    // short of the start; the first line shows whole from the top.
    GtkAdjustment* vertical = gtk_scrollable_get_vadjustment(GTK_SCROLLABLE(view));
    gtk_adjustment_set_value(vertical, gtk_adjustment_get_lower(vertical));
}

void QvTextPane::SetDrawFocusRing(bool draw)
{
    drawFocusRing = draw;
    // The parent is the scroller, which draws the frame. Both need the class, since the style rule
    // matches by class alone.
    for (GtkWidget* widget : {GTK_WIDGET(view), gtk_widget_get_parent(GTK_WIDGET(view))}) {
        GtkStyleContext* style = gtk_widget_get_style_context(widget);
        if (draw)
            gtk_style_context_remove_class(style, kNoFocusRingClass);
        else
            gtk_style_context_add_class(style, kNoFocusRingClass);
    }
}

void QvTextPane::SelectAll()
{
    GtkTextBuffer* buffer = BufferOf(view);
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // The first iterator takes the cursor, so the scroll shows the start of the text, not its end.
    gtk_text_buffer_select_range(buffer, &start, &end);
    gtk_text_view_scroll_mark_onscreen(view, gtk_text_buffer_get_insert(buffer));
}

// The list must agree with ProcessCommand and CommandStatus, which know the same seven codes.
bool QvTextPane::IsPaneCommand(u32 command)
{
    switch (command) {
    case kCommandClear:
    case kCommandCopy:
    case kCommandCut:
    case kCommandPaste:
    case kCommandRedo:
    case kCommandSelectAll:
    case kCommandUndo: return true;
    default: return false;
    }
}

// True means that the command belongs to the pane, not that it changed anything: a cut in a
// read-only pane also answers true.
bool QvTextPane::ProcessCommand(u32 command)
{
    GtkTextBuffer* buffer = BufferOf(view);
    // Passed as the default editability, which makes the buffer itself refuse to delete or paste
    // in a read-only pane, while copying needs no such check.
    const gboolean editable = readOnly ? FALSE : TRUE;
    switch (command) {
    case kCommandClear: static_cast<void>(gtk_text_buffer_delete_selection(buffer, TRUE, editable)); return true;
    case kCommandCopy: gtk_text_buffer_copy_clipboard(buffer, ClipboardOf(view)); return true;
    case kCommandCut: gtk_text_buffer_cut_clipboard(buffer, ClipboardOf(view), editable); return true;
    case kCommandPaste: gtk_text_buffer_paste_clipboard(buffer, ClipboardOf(view), nullptr, editable); return true;
    case kCommandSelectAll: SelectAll(); return true;
    case kCommandUndo:
    case kCommandRedo: return true;
    default: return false;
    }
}

// None says the command is not the pane's; false says it is, but cannot act now.
std::optional<bool> QvTextPane::CommandStatus(u32 command) const
{
    GtkTextBuffer* buffer = BufferOf(view);
    const bool selection = gtk_text_buffer_get_has_selection(buffer) != FALSE;
    switch (command) {
    case kCommandCopy: return selection;
    case kCommandClear:
    case kCommandCut: return selection && !readOnly;
    // Goes by the flag alone, because the clipboard's content is only known through a callback;
    // RequestPasteStatus adds that part.
    case kCommandPaste: return !readOnly;
    case kCommandSelectAll: return gtk_text_buffer_get_char_count(buffer) > 0;
    case kCommandUndo:
    case kCommandRedo: return false;
    default: return std::nullopt;
    }
}

// One clipboard question: the view is held weakly, and its pane looked up
// again when the answer comes, so a pane that ended meanwhile is left alone.
struct QvTextPane::PasteRequest {
    explicit PasteRequest(GtkTextView* view, std::function<void(bool)> doneWith) : done(std::move(doneWith))
    {
        g_weak_ref_init(&viewRef, view);
    }
    ~PasteRequest() { g_weak_ref_clear(&viewRef); }
    // GLib remembers the address of viewRef, so a request must stay where it was made.
    PasteRequest(const PasteRequest&) = delete;
    PasteRequest& operator=(const PasteRequest&) = delete;

    GWeakRef viewRef;
    std::function<void(bool)> done;
};

void QvTextPane::RequestPasteStatus(std::function<void(bool canPaste)> done) const
{
    // Ownership of the request passes to the callback, which GTK also calls when the clipboard
    // offers nothing.
    gtk_clipboard_request_targets(ClipboardOf(view), OnClipboardTargets, new PasteRequest(view, std::move(done)));
}

void QvTextPane::OnClipboardTargets(GtkClipboard*, GdkAtom* targets, gint count, gpointer data)
{
    // Frees the request on each way out. When the view or its pane has gone, done is not called,
    // so a caller must not wait for it.
    const std::unique_ptr<PasteRequest> request(static_cast<PasteRequest*>(data));
    gpointer view = g_weak_ref_get(&request->viewRef);
    if (view == nullptr)
        return;
    // ForgetOnDestroy clears this entry, so a view that someone still holds after its pane ended
    // gives null here.
    const auto* pane = static_cast<const QvTextPane*>(g_object_get_data(G_OBJECT(view), kPaneKey));
    g_object_unref(view);
    if (pane == nullptr)
        return;
    const bool text = targets != nullptr && gtk_targets_include_text(targets, count) != FALSE;
    // The flag is read now, not when the question was asked, so a change to read-only in between
    // counts.
    request->done(!pane->readOnly && text);
}

gboolean QvTextPane::OnKeyPress(GtkWidget*, GdkEventKey* event, gpointer self)
{
    auto* pane = static_cast<QvTextPane*>(self);
    // The mask leaves out Caps Lock and Num Lock, which would otherwise spoil the exact comparison
    // with Control below.
    const guint modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    // While Tab types into the text, and for keys without Control, everything is left to the
    // view's own handling.
    if (!pane->tabMovesFocus || (modifiers & GDK_CONTROL_MASK) == 0)
        return FALSE;
    // Shift or Caps Lock turns the key value into a capital. Lowered, Control+Shift+Z is caught
    // along with Control+Z, while select all demands Control alone.
    const guint key = gdk_keyval_to_lower(event->keyval);
    if (key == GDK_KEY_a && modifiers == GDK_CONTROL_MASK) {
        pane->SelectAll();
        return TRUE;
    }
    // Undo and redo have no history to act on; the keys are taken so that
    // they type nothing.
    return key == GDK_KEY_z ? TRUE : FALSE;
}
