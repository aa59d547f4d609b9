// Translation of errno values into the result codes of the two file families:
// facility 1 (0x80001xxx) for byte streams and facility 6 (0x80006xxx) for
// file-system operations. Pure functions; any thread.
#pragma once

#include <cstdint>

namespace qvfs {

// The stream step an error came from: EIO reads differently in each.
enum class StreamStep { kRead, kWrite, kOther };

// 0 stays 0; an errno value outside the table gives 0x80000000.
[[nodiscard]] std::int32_t StreamResultFromErrno(int error, StreamStep step);

// 0 stays 0; an errno value outside the table gives 0x80006000. writingCopy
// marks an error met while writing the copy of a move across file systems.
[[nodiscard]] std::int32_t FileSystemResultFromErrno(int error, bool writingCopy = false);

}  // namespace qvfs
