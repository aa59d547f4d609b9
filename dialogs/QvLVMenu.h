// QvLVMenu: the items of a list view's popup cell, in order, as a one-column
// GtkListStore of texts that the cell's editor offers. The dialog that fills
// a popup column owns its menus and keeps each alive while a cell names it.
// UI thread.
#pragma once

#include "QvStringEx.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

class QvLVMenu {
public:
    QvLVMenu();
    ~QvLVMenu();
    QvLVMenu(const QvLVMenu&) = delete;
    QvLVMenu& operator=(const QvLVMenu&) = delete;

    // Appends an item; the text is shown as plain text.
    void AddItem(const QvStringEx& text);
    void DeleteAllItems();
    u32 GetCount() const;
    // The text of item position (1-based); false, text unchanged, when there
    // is no such item.
    [[nodiscard]] bool GetItemText(u32 position, QvStringEx& text) const;

    // The store the cell editor shows: column 0 holds the texts.
    GtkTreeModel* Model() const { return GTK_TREE_MODEL(items); }

private:
    GtkListStore* items;  // owned
};
