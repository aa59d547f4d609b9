// QvComboBoxData: the items of a GtkComboBoxText (a combo box with an entry
// or a pop-up) as a list of titles, each with an optional data pointer kept
// in the item's id column so it stays with the item across runs. Indexes
// outside the list are refused or ignored, never handed to GTK. Made by an
// adapter over its widget; UI thread.
#pragma once

#include "QvTypes.h"

#include <gtk/gtk.h>

#include <string>

class QvComboBoxData {
public:
    explicit QvComboBoxData(GtkComboBoxText* combo) : combo(combo) {}

    i32 Count() const;
    // An index from 0 to Count() inserts there; any other appends.
    void InsertItem(i32 index, const char* title, void* data);
    // False when index >= Count(); index < 0 removes every item.
    bool RemoveItem(i32 index);
    // Index of the first item titled title, -1 when none.
    i32 FindTitle(const char* title) const;
    // Index of the first item carrying data, -1 when none.
    i32 FindData(const void* data) const;
    // The title, "" outside the list.
    std::string Title(i32 index) const;
    // The data pointer, null outside the list or when the item has none.
    void* Data(i32 index) const;
    // Both ignore indexes outside the list.
    void SetTitle(i32 index, const char* title);
    void SetData(i32 index, void* data);

private:
    bool Iter(i32 index, GtkTreeIter& iter) const;
    GtkTreeModel* Model() const;

    GtkComboBoxText* combo;
};
