/*
 * Wraps a one-column GTK list store. Texts go in through QvUtf8ForGtk and are read back by a
 * 1-based position, while cell editors use the same store as their model.
 */
#include "QvLVMenu.h"

#include "QvUtf8ForGtk.h"

QvLVMenu::QvLVMenu() : items(gtk_list_store_new(1, G_TYPE_STRING)) {}

QvLVMenu::~QvLVMenu()
{
    g_object_unref(items);
}

void QvLVMenu::AddItem(const QvStringEx& text)
{
    gtk_list_store_insert_with_values(items, nullptr, -1, 0, QvUtf8ForGtk(text).c_str(), -1);
}

void QvLVMenu::DeleteAllItems()
{
    gtk_list_store_clear(items);
}

u32 QvLVMenu::GetCount() const
{
    return static_cast<u32>(gtk_tree_model_iter_n_children(Model(), nullptr));
}

bool QvLVMenu::GetItemText(u32 position, QvStringEx& text) const
{
    GtkTreeIter item;
    // Position 1 is store row 0; 0 is refused before the subtraction could wrap.
    if (position == 0 || !gtk_tree_model_iter_nth_child(Model(), &item, nullptr, static_cast<gint>(position - 1)))
        return false;
    gchar* stored = nullptr;
    gtk_tree_model_get(Model(), &item, 0, &stored, -1);
    text = stored;
    g_free(stored);
    return true;
}
