#include "fs/QvFsFaults.h"

#include <atomic>

namespace qvfs {

namespace {

std::atomic<decltype(FaultHooks::beforeWrite)> gBeforeWrite{nullptr};
std::atomic<decltype(FaultHooks::beforeRename)> gBeforeRename{nullptr};

}  // namespace

void SetFaultHooks(const FaultHooks& hooks)
{
    gBeforeWrite.store(hooks.beforeWrite);
    gBeforeRename.store(hooks.beforeRename);
}

int WriteFault(int descriptor, std::size_t count, std::int64_t offset)
{
    const auto hook = gBeforeWrite.load(std::memory_order_relaxed);
    return hook != nullptr ? hook(descriptor, count, offset) : 0;
}

int RenameFault(const char* from, const char* to)
{
    const auto hook = gBeforeRename.load(std::memory_order_relaxed);
    return hook != nullptr ? hook(from, to) : 0;
}

}  // namespace qvfs
