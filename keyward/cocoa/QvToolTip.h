// QvToolTip: the one floating tip that shows a short text just below the
// pointer while a control (its owner) asks for it, as a slider shows its value
// during a drag. The tip window is made on first use and kept for the life of
// the program; it never takes the focus and stays above the dialogs. UI thread.
#pragma once

#include "QvToolTipOwner.h"

#include <gtk/gtk.h>

class QvToolTip {
public:
    QvToolTip() = delete;

    // Shows owner's text with its top left corner below (x, y) of view (in
    // view's allocation) by the cursor's size; owner becomes the current one.
    // A tip already visible only moves.
    static void ShowForView(GtkWidget* view, double x, double y, QvToolTipOwner* owner);
    // Hides a visible tip and forgets its owner.
    static void Hide();
    // True only for the current owner while the tip is visible.
    static bool IsVisible(const QvToolTipOwner* owner);
    // Takes owner's text again (its size follows): only for the current owner
    // while the tip is visible.
    static void UpdateText(const QvToolTipOwner* owner);
    // Moves the tip as ShowForView places it: only for the current owner.
    static void UpdatePosition(GtkWidget* view, double x, double y, const QvToolTipOwner* owner);

    // The tip window, null before first use (for tests).
    static GtkWindow* Window();
};
