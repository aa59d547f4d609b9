/*
 * Reads and edits combo box items straight in the widget's own tree model, keeping no copy of the
 * list. Lookups go from an index through Iter to a row, and the searches call Title or Data for
 * one index after another until a match. A data pointer is written into the id column as prefixed
 * hex text and parsed back on reading, so the pointed-to object is neither owned nor touched here.
 */
#include "QvComboBoxData.h"

#include "QvUtf8ForGtk.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kDataPrefix = "qv-data:";

// Null gives an empty string, which the callers store as no id at all; on a usual platform the
// pointer 0x1000 becomes "qv-data:1000".
std::string EncodeData(void* data)
{
    if (data == nullptr)
        return {};
    char text[48];
    std::snprintf(text, sizeof text, "%s%" PRIxPTR, kDataPrefix, reinterpret_cast<uintptr_t>(data));
    return text;
}

void* DecodeData(const char* id)
{
    const size_t prefix = std::strlen(kDataPrefix);
    // An id without the prefix was not written by EncodeData, so it is not read as a pointer.
    if (id == nullptr || std::strncmp(id, kDataPrefix, prefix) != 0)
        return nullptr;
    uintptr_t value = 0;
    if (std::sscanf(id + prefix, "%" SCNxPTR, &value) != 1)
        return nullptr;
    return reinterpret_cast<void*>(value);
}

}  // namespace

i32 QvComboBoxData::Count() const
{
    return gtk_tree_model_iter_n_children(Model(), nullptr);
}

void QvComboBoxData::InsertItem(i32 index, const char* title, void* data)
{
    // With three items, index 3 is valid and appends, while -1 or 7 is turned into 3.
    if (index < 0 || index > Count())
        index = Count();
    const std::string id = EncodeData(data);
    gtk_combo_box_text_insert(combo, index, id.empty() ? nullptr : id.c_str(),
                              QvUtf8ForGtk(title != nullptr ? title : "").c_str());
}

bool QvComboBoxData::RemoveItem(i32 index)
{
    if (index >= Count())
        return false;
    if (index < 0)
        gtk_combo_box_text_remove_all(combo);
    else
        gtk_combo_box_text_remove(combo, index);
    return true;
}

i32 QvComboBoxData::FindTitle(const char* title) const
{
    if (title == nullptr)
        return -1;
    for (i32 index = 0, count = Count(); index < count; ++index)
        if (Title(index) == title)
            return index;
    return -1;
}

i32 QvComboBoxData::FindData(const void* data) const
{
    // Searching for null finds the first item without data, since Data gives null for it.
    for (i32 index = 0, count = Count(); index < count; ++index)
        if (Data(index) == data)
            return index;
    return -1;
}

std::string QvComboBoxData::Title(i32 index) const
{
    GtkTreeIter iter;
    if (!Iter(index, iter))
        return {};
    gchar* text = nullptr;
    gtk_tree_model_get(Model(), &iter, gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(combo)), &text, -1);
    std::string title = text != nullptr ? text : "";
    // gtk_tree_model_get returned a newly allocated copy, which must be freed here.
    g_free(text);
    return title;
}

void* QvComboBoxData::Data(i32 index) const
{
    GtkTreeIter iter;
    if (!Iter(index, iter))
        return nullptr;
    gchar* id = nullptr;
    gtk_tree_model_get(Model(), &iter, gtk_combo_box_get_id_column(GTK_COMBO_BOX(combo)), &id, -1);
    void* data = DecodeData(id);
    g_free(id);
    return data;
}

void QvComboBoxData::SetTitle(i32 index, const char* title)
{
    GtkTreeIter iter;
    // The cast relies on the list store that GtkComboBoxText creates as its model.
    if (Iter(index, iter))
        gtk_list_store_set(GTK_LIST_STORE(Model()), &iter, gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(combo)),
                           QvUtf8ForGtk(title != nullptr ? title : "").c_str(), -1);
}

void QvComboBoxData::SetData(i32 index, void* data)
{
    GtkTreeIter iter;
    if (!Iter(index, iter))
        return;
    const std::string id = EncodeData(data);
    gtk_list_store_set(GTK_LIST_STORE(Model()), &iter, gtk_combo_box_get_id_column(GTK_COMBO_BOX(combo)),
                       id.empty() ? nullptr : id.c_str(), -1);
}

bool QvComboBoxData::Iter(i32 index, GtkTreeIter& iter) const
{
    return index >= 0 && gtk_tree_model_iter_nth_child(Model(), &iter, nullptr, index);
}

GtkTreeModel* QvComboBoxData::Model() const
{
    return gtk_combo_box_get_model(GTK_COMBO_BOX(combo));
}
