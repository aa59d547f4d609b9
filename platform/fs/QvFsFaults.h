// The seam through which tests make the disk fill up or a rename cross file
// systems. Production code never sets it. A test sets the hooks before the
// operation it drives and clears them afterwards, while no other thread does
// file work; the file code asks the hooks on whatever thread it runs.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvfs {

struct FaultHooks {
    // Asked before each write call with its descriptor, byte count and file
    // offset; an errno value makes that call fail with it, 0 lets it run.
    int (*beforeWrite)(int descriptor, std::size_t count, std::int64_t offset) = nullptr;
    // Asked before each no-replace rename and before the replacing rename of
    // ReplaceFile; an errno value makes the system's rename fail with it, and
    // what follows such a failure (a copy for EXDEV, the link fallback for
    // EINVAL) still runs.
    int (*beforeRename)(const char* from, const char* to) = nullptr;
};

// Installs the hooks; FaultHooks{} removes them.
void SetFaultHooks(const FaultHooks& hooks);

// What the file code asks: the errno value to fail with, or 0.
[[nodiscard]] int WriteFault(int descriptor, std::size_t count, std::int64_t offset);
[[nodiscard]] int RenameFault(const char* from, const char* to);

}  // namespace qvfs
