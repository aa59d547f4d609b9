// Whole-count reads and writes of a descriptor, at a file offset or at its
// own position. They loop over short counts and EINTR, so a count comes back
// short only at the end of the file or with an error. Any thread; the
// descriptor's owner serialises.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvfs {

struct Transfer {
    std::size_t bytes = 0;  // bytes moved
    int error = 0;          // errno of the call that failed, 0 when none did
};

// Reads until count bytes, the end of the file or an error.
[[nodiscard]] Transfer ReadAt(int descriptor, void* buffer, std::size_t count, std::int64_t offset);

// Writes until count bytes or an error; every write call passes the fault seam.
[[nodiscard]] Transfer WriteAt(int descriptor, const void* data, std::size_t count, std::int64_t offset);

// Writes until count bytes or an error at the descriptor's own position
// (a pipe, a socket, the console). It passes no fault seam, takes no lock and
// allocates nothing, so a forked child may call it.
Transfer WriteAll(int descriptor, const void* data, std::size_t count);

}  // namespace qvfs
