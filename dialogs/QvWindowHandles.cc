#include "QvWindowHandles.h"

#include "QvLock.h"
#include "QvLockHold.h"

#include <cstdlib>
#include <unordered_map>

namespace {

struct Table {
    QvLock lock;
    u32 last = 0;
    std::unordered_map<u32, GtkWindow*> windows;
};

// Kept to the very end of the process, for windows destroyed during exit.
Table& TheTable()
{
    static Table& table = *new Table;
    return table;
}

}  // namespace

u32 QvWindowHandles::Add(GtkWindow* window)
{
    Table& table = TheTable();
    const QvLockHold hold(table.lock);
    // Four thousand million windows in one process: a handle must never be
    // given out twice, so the program stops rather than wrap.
    if (table.last == UINT32_MAX)
        std::abort();
    table.windows.emplace(++table.last, window);
    return table.last;
}

void QvWindowHandles::Remove(u32 handle)
{
    Table& table = TheTable();
    const QvLockHold hold(table.lock);
    table.windows.erase(handle);
}

GtkWindow* QvWindowHandles::Find(u32 handle)
{
    Table& table = TheTable();
    const QvLockHold hold(table.lock);
    const auto found = table.windows.find(handle);
    return found != table.windows.end() ? found->second : nullptr;
}
