/*
 * Connects one handler to a list's selection and counts holds; a change signalled while the count
 * is above zero is dropped, not queued.
 */
#include "QvTndrSelectionFollower.h"

#include <utility>

QvTndrSelectionFollower::QvTndrSelectionFollower(std::function<void()> refresh) : refresh(std::move(refresh)) {}

void QvTndrSelectionFollower::Follow(GtkTreeView* list)
{
    Stop();
    // GTK lends the selection, so the extra reference keeps it valid for Stop even after the list
    // is destroyed.
    selection = GTK_TREE_SELECTION(g_object_ref(gtk_tree_view_get_selection(list)));
    handler = g_signal_connect(selection, "changed", G_CALLBACK(&QvTndrSelectionFollower::OnChanged), this);
}

void QvTndrSelectionFollower::Stop()
{
    if (selection == nullptr)
        return;
    g_signal_handler_disconnect(selection, handler);
    g_object_unref(selection);
    selection = nullptr;
    handler = 0;
}

void QvTndrSelectionFollower::OnChanged(GtkTreeSelection* /*selection*/, gpointer self)
{
    auto& follower = *static_cast<QvTndrSelectionFollower*>(self);
    if (follower.holds > 0)
        return;
    const Hold refreshing(follower);
    follower.refresh();
}
