// QvTextPane: the multi-line text area that a "QvTX" user pane becomes: a
// scrolling, word-wrapping GtkTextView inside the pane, read and written
// through four-character data tags, with the clipboard commands of the Edit
// menu and its own keys. The pane owns it: it goes when the pane is
// destroyed. UI thread.
//
// Data tags (size in bytes; a wrong size answers kQvPlatformErrParam):
//   "text" any   the whole text as UTF-8 bytes
//   "cfst" ptr   the whole text as a QvPlatformString* (a get gives a new one)
//   "selt" ptr   the selection as a QvPlatformString* (a get gives a new one)
//   "selc" any   the selection as UTF-8 bytes
//   "tsel" 8     selection start and end, two u32 character offsets
//   "rdpm" 1     read-only
//   "fdrw" 1     the focus outline is drawn
//   "ftab" 1     Tab moves the focus (cleared: Tab types a tab character)
//   "tabs" 2     tab width in pixels (u16)
//   "txob" ptr   the GtkTextView* (get only)
// Setting a text replaces it in one buffer operation and shows the start.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <functional>
#include <optional>

// The platform's statuses that the data tags answer.
constexpr i32 kQvPlatformErrParam = -50;
constexpr i32 kQvPlatformErrDataNotSupported = -30583;

class QvTextPane {
public:
    // Builds the text area inside pane, a user pane without one yet: 0, or
    // kQvPlatformErrParam for another widget (which is left as it was).
    [[nodiscard]] static i32 Create(GtkWidget* pane);
    // The text pane that pane became; null for another widget.
    static QvTextPane* FromPane(GtkWidget* pane);
    // The text pane that holds window's focus; null when none does.
    static QvTextPane* FocusedIn(GtkWindow* window);

    [[nodiscard]] i32 SetData(u32 tag, const void* data, size_t size);
    // Writes into buffer of size bytes; for "text" and "selc" the bytes are
    // cut to the buffer and *fullSize receives the whole length.
    [[nodiscard]] i32 GetData(u32 tag, void* buffer, size_t size, size_t* fullSize = nullptr) const;

    // The Edit menu's commands: 'clea', 'copy', 'cut ', 'past', 'redo',
    // 'sall', 'undo'.
    static bool IsPaneCommand(u32 command);
    // Carries out a pane command; false for any other.
    [[nodiscard]] bool ProcessCommand(u32 command);
    // Whether a pane command can act now; none for any other. 'undo' and
    // 'redo' never can: the text view keeps no history. For 'past' it is
    // whether the pane takes a paste at all; whether the clipboard holds
    // text comes from RequestPasteStatus.
    std::optional<bool> CommandStatus(u32 command) const;
    // Asks the clipboard whether it holds text, without waiting for the
    // answer (no nested main loop runs); done then gets whether Paste can
    // act, on the UI thread, unless the pane has ended by then.
    void RequestPasteStatus(std::function<void(bool canPaste)> done) const;

    GtkTextView* GetView() const { return view; }

    QvTextPane(const QvTextPane&) = delete;
    QvTextPane& operator=(const QvTextPane&) = delete;

private:
    explicit QvTextPane(GtkTextView* view);
    ~QvTextPane() = default;
    struct PasteRequest;

    static void Destroy(gpointer pane);
    static void OnClipboardTargets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer request);
    static gboolean OnKeyPress(GtkWidget* view, GdkEventKey* event, gpointer pane);

    void ReplaceText(const char* utf8, size_t length, bool selectionOnly);
    void SetDrawFocusRing(bool draw);
    void SelectAll();

    GtkTextView* view;
    bool readOnly = false;
    bool drawFocusRing = true;
    bool tabMovesFocus = true;
    u16 tabWidth = 0;
};
