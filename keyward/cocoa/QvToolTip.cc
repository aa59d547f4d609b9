/*
 * One popup window with a label, held in a function's static state, serves every owner in turn.
 * ShowForView makes the window on first use, records the owner, takes its text and places the tip;
 * later updates act only for the owner recorded last, so a control that has lost the tip cannot
 * change it. Hide keeps the window for the next show and forgets the owner.
 */
#include "QvToolTip.h"

#include "QvUtf8ForGtk.h"

namespace {

struct TipState {
    GtkWidget* window = nullptr;  // the popup, kept for the life of the program
    GtkWidget* label = nullptr;
    int cursorOffset = 0;  // how far below the pointer the tip hangs
    // Only compared, never dereferenced: texts are read from the owner the caller passes in.
    const QvToolTipOwner* owner = nullptr;
};

TipState& Tip()
{
    static TipState state;
    return state;
}

void MakeWindow(GtkWidget* view)
{
    TipState& tip = Tip();
    tip.window = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(tip.window), GDK_WINDOW_TYPE_HINT_TOOLTIP);
    gtk_window_set_accept_focus(GTK_WINDOW(tip.window), FALSE);
    gtk_window_set_focus_on_map(GTK_WINDOW(tip.window), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(tip.window), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(tip.window), GTK_STYLE_CLASS_TOOLTIP);
    tip.label = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(tip.label), 0.0F);
    gtk_label_set_selectable(GTK_LABEL(tip.label), FALSE);
    gtk_container_add(GTK_CONTAINER(tip.window), tip.label);
    gtk_widget_show(tip.label);
    // Read once, from the display of the view that first shows a tip.
    tip.cursorOffset = static_cast<int>(gdk_display_get_default_cursor_size(gtk_widget_get_display(view)));
}

// Where the tip's top left corner goes for (x, y) of view, on the screen.
void PlaceBelowPointer(GtkWidget* view, double x, double y)
{
    TipState& tip = Tip();
    GdkWindow* window = gtk_widget_get_window(view);
    // A view that is not realized has no window to measure from, so the tip stays where it is.
    if (window == nullptr)
        return;
    GtkAllocation allocation;
    gtk_widget_get_allocation(view, &allocation);
    double windowX = x;
    double windowY = y;
    // Such a view draws in an ancestor's window, where its allocation is its offset: with the
    // allocation at (20, 30), the point (5, 5) is (25, 35) there.
    if (!gtk_widget_get_has_window(view)) {
        windowX += allocation.x;
        windowY += allocation.y;
    }
    int rootX = 0;
    int rootY = 0;
    gdk_window_get_root_coords(window, static_cast<int>(windowX), static_cast<int>(windowY), &rootX, &rootY);
    gtk_window_move(GTK_WINDOW(tip.window), rootX, rootY + tip.cursorOffset);
}

void TakeText(const QvToolTipOwner& owner)
{
    TipState& tip = Tip();
    // The temporary strings live until the call returns, and the label keeps its own copy.
    gtk_label_set_text(GTK_LABEL(tip.label), QvUtf8ForGtk(owner.ToolTipString().c_str()).c_str());
    // The window shrinks to the label again when the text gets shorter.
    gtk_window_resize(GTK_WINDOW(tip.window), 1, 1);
}

}  // namespace

void QvToolTip::ShowForView(GtkWidget* view, double x, double y, QvToolTipOwner* owner)
{
    if (view == nullptr || owner == nullptr)
        return;
    TipState& tip = Tip();
    if (tip.window == nullptr)
        MakeWindow(view);
    gtk_window_set_screen(GTK_WINDOW(tip.window), gtk_widget_get_screen(view));
    tip.owner = owner;
    TakeText(*owner);
    // Placed once shown: GTK keeps a hidden popup's last place over a move.
    if (!gtk_widget_get_visible(tip.window))
        gtk_widget_show(tip.window);
    PlaceBelowPointer(view, x, y);
}

void QvToolTip::Hide()
{
    TipState& tip = Tip();
    if (tip.window != nullptr)
        gtk_widget_hide(tip.window);
    tip.owner = nullptr;
}

bool QvToolTip::IsVisible(const QvToolTipOwner* owner)
{
    const TipState& tip = Tip();
    return owner != nullptr && owner == tip.owner && tip.window != nullptr && gtk_widget_get_visible(tip.window);
}

void QvToolTip::UpdateText(const QvToolTipOwner* owner)
{
    if (IsVisible(owner))
        TakeText(*owner);
}

void QvToolTip::UpdatePosition(GtkWidget* view, double x, double y, const QvToolTipOwner* owner)
{
    const TipState& tip = Tip();
    // The null test matters because after Hide the recorded owner is null too and would match.
    // Unlike UpdateText, this does not ask whether the tip is visible.
    if (view != nullptr && owner != nullptr && owner == tip.owner && tip.window != nullptr)
        PlaceBelowPointer(view, x, y);
}

GtkWindow* QvToolTip::Window()
{
    return Tip().window != nullptr ? GTK_WINDOW(Tip().window) : nullptr;
}
