/*
 * Holds one vector of wrappers per widget in a single function-local map; an entry exists only
 * while it has at least one wrapper, which lets First call front() unchecked.
 */
#include "QvDlgCtrlMap.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

std::map<GtkWidget*, std::vector<QvDlgCtrl*>>& Entries()
{
    // Built on the first call, so no other static initializer can reach it too early.
    static std::map<GtkWidget*, std::vector<QvDlgCtrl*>> entries;
    return entries;
}

}  // namespace

void QvDlgCtrlMap::Add(GtkWidget* control, QvDlgCtrl* wrapper)
{
    std::vector<QvDlgCtrl*>& wrappers = Entries()[control];
    if (std::find(wrappers.begin(), wrappers.end(), wrapper) == wrappers.end())
        wrappers.push_back(wrapper);
}

void QvDlgCtrlMap::Remove(GtkWidget* control, QvDlgCtrl* wrapper)
{
    auto entry = Entries().find(control);
    if (entry == Entries().end())
        return;
    std::erase(entry->second, wrapper);
    // An empty vector left here would make front() in First undefined.
    if (entry->second.empty())
        Entries().erase(entry);
}

QvDlgCtrl* QvDlgCtrlMap::First(GtkWidget* control)
{
    auto entry = Entries().find(control);
    return entry == Entries().end() ? nullptr : entry->second.front();
}

size_t QvDlgCtrlMap::Count(GtkWidget* control)
{
    auto entry = Entries().find(control);
    return entry == Entries().end() ? 0 : entry->second.size();
}
