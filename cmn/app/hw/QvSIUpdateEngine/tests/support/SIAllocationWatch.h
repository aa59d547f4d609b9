// Test support: the largest single heap block the process asks for while a
// watch is alive (malloc, calloc, realloc, and operator new through them).
// Under AddressSanitizer through its allocation hooks, otherwise by standing
// in for the C library's allocation functions. One watch at a time.
#pragma once

#include <cstddef>

class SIAllocationWatch {
public:
    SIAllocationWatch();
    ~SIAllocationWatch();
    SIAllocationWatch(const SIAllocationWatch&) = delete;
    SIAllocationWatch& operator=(const SIAllocationWatch&) = delete;

    // The largest block asked for since the watch began.
    size_t Largest() const;
};
