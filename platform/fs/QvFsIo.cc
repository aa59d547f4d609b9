#include "fs/QvFsIo.h"

#include "fs/QvFsFaults.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <unistd.h>

namespace qvfs {

namespace {

// One call moves at most this much, below every kernel's per-call cap.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// With an offset each call writes at its place in the file and passes the
// fault seam first; without one the descriptor's own position advances.
Transfer WriteWhole(int descriptor, const void* data, std::size_t count, std::optional<std::int64_t> offset)
{
    Transfer result;
    const auto* bytes = static_cast<const char*>(data);
    while (result.bytes < count) {
        const std::size_t piece = std::min(count - result.bytes, kMaxPiece);
        ssize_t n = 0;
        if (offset) {
            const std::int64_t at = *offset + static_cast<std::int64_t>(result.bytes);
            if (const int injected = WriteFault(descriptor, piece, at); injected != 0) {
                result.error = injected;
                break;
            }
            n = ::pwrite(descriptor, bytes + result.bytes, piece, static_cast<off_t>(at));
        } else {
            n = ::write(descriptor, bytes + result.bytes, piece);
        }
        if (n > 0) {
            result.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // A write never takes nothing without an error; do not spin.
            result.error = EIO;
            break;
        } else if (errno != EINTR) {
            result.error = errno;
            break;
        }
    }
    return result;
}

}  // namespace

Transfer ReadAt(int descriptor, void* buffer, std::size_t count, std::int64_t offset)
{
    Transfer result;
    auto* bytes = static_cast<char*>(buffer);
    while (result.bytes < count) {
        const std::size_t piece = std::min(count - result.bytes, kMaxPiece);
        const ssize_t n = ::pread(descriptor, bytes + result.bytes, piece,
                                  static_cast<off_t>(offset + static_cast<std::int64_t>(result.bytes)));
        if (n > 0) {
            result.bytes += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result.error = errno;
            break;
        }
    }
    return result;
}

Transfer WriteAt(int descriptor, const void* data, std::size_t count, std::int64_t offset)
{
    return WriteWhole(descriptor, data, count, offset);
}

Transfer WriteAll(int descriptor, const void* data, std::size_t count)
{
    return WriteWhole(descriptor, data, count, std::nullopt);
}

}  // namespace qvfs
