/*
 * Keeps the largest heap request seen in two process-wide atomics, fed either by sanitizer hooks
 * or by replacements for the C allocation functions. Both routes report the requested size to
 * Note, which ignores it unless a watch has raised the flag. The constructor installs the hooks,
 * clears the maximum and then raises the flag; the destructor lowers it. The state belongs to the
 * process and not to the object, so a second watch would clear the first one's maximum.
 */
#include "SIAllocationWatch.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<bool> watching{false};
std::atomic<size_t> largest{0};

void Note(size_t size)
{
    if (!watching.load(std::memory_order_relaxed))
        return;
    size_t seen = largest.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the stored maximum, so the loop ends once another thread
    // has recorded a size at least as large.
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
#define QV_WATCH_BY_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_WATCH_BY_SANITIZER 1
#endif
#endif

#ifdef QV_WATCH_BY_SANITIZER

#include <sanitizer/allocator_interface.h>

namespace {

void OnMalloc(const volatile void*, size_t size)
{
    Note(size);
}

void OnFree(const volatile void*) {}

void Install()
{
    // The function-local static runs the installation once per process, however many watches are
    // created.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
    static_cast<void>(installed);
}

}  // namespace

#else

// The C library's own entry points, which these forward to.
extern "C" {
void* __libc_malloc(size_t size) noexcept;
void* __libc_calloc(size_t count, size_t size) noexcept;
void* __libc_realloc(void* block, size_t size) noexcept;
void __libc_free(void* block) noexcept;

void* malloc(size_t size) noexcept
{
    Note(size);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size) noexcept
{
    Note(count * size);
    return __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) noexcept
{
    Note(size);
    return __libc_realloc(block, size);
}

void free(void* block) noexcept
{
    __libc_free(block);
}
}

namespace {

void Install() {}

}  // namespace

#endif

SIAllocationWatch::SIAllocationWatch()
{
    Install();
    largest = 0;
    watching = true;
}

SIAllocationWatch::~SIAllocationWatch()
{
    watching = false;
}

size_t SIAllocationWatch::Largest() const
{
    return largest.load();
}
