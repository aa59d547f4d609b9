/*
 * Gives pointers 32-bit handles and turns handles back into pointers, counting the uses of each.
 * Two maps, one by handle and one by pointer, change together under one mutex, so a registered
 * pointer has exactly one handle. The public functions settle null and 0 themselves and pass the
 * rest to one shared table.
 */
#include "QvDrvMsgHandles.h"

#include <mutex>
#include <unordered_map>

namespace {

struct Entry {
    const void* pointer;
    u64 uses;
};

class HandleTable {
public:
    u32 Acquire(const void* pointer)
    {
        std::lock_guard guard(mutex);
        if (const auto known = handleOf.find(pointer); known != handleOf.end()) {
            ++entries.at(known->second).uses;
            return known->second;
        }
        // The search starts just past the last handle given and skips 0 and handles in use: after
        // 0xFFFFFFFF the counter wraps to 0, and with 1 still registered the next handle is 2.
        u32 handle = next;
        while (handle == 0 || entries.contains(handle))
            ++handle;
        next = handle + 1;
        entries.emplace(handle, Entry{pointer, 1});
        handleOf.emplace(pointer, handle);
        return handle;
    }

    void Release(u32 handle)
    {
        std::lock_guard guard(mutex);
        const auto entry = entries.find(handle);
        if (entry == entries.end() || --entry->second.uses > 0)
            return;
        // The pointer is read from the entry, so the entry goes last.
        handleOf.erase(entry->second.pointer);
        entries.erase(entry);
    }

    const void* Resolve(u32 handle)
    {
        std::lock_guard guard(mutex);
        const auto entry = entries.find(handle);
        return entry != entries.end() ? entry->second.pointer : nullptr;
    }

private:
    std::mutex mutex;
    std::unordered_map<u32, Entry> entries;
    std::unordered_map<const void*, u32> handleOf;
    u32 next = 1;
};

// Never destroyed, so that pipes released during the process's exit still
// find it.
HandleTable& Table()
{
    static HandleTable* const table = new HandleTable;
    return *table;
}

}  // namespace

u32 QvDrvMsgHandles::Acquire(const void* pointer)
{
    return pointer != nullptr ? Table().Acquire(pointer) : 0;
}

void QvDrvMsgHandles::Release(u32 handle)
{
    if (handle != 0)
        Table().Release(handle);
}

const void* QvDrvMsgHandles::Resolve(u32 handle)
{
    return handle != 0 ? Table().Resolve(handle) : nullptr;
}
