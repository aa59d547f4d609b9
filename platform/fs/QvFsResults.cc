/*
 * Maps errno values to signed 32-bit result codes through two separate tables, one for streams and
 * one for file-system operations. Both are plain switches that fold related errno values into one
 * code. Only EIO needs more than the number: one table takes the stream step, the other the
 * writingCopy flag.
 */
#include "fs/QvFsResults.h"

#include <cerrno>

namespace qvfs {

namespace {

// Keeps the bits and reads them as signed: 0x80001000 becomes -2147479552, so each failure code is
// negative.
[[nodiscard]] constexpr std::int32_t Code(std::uint32_t pattern) { return static_cast<std::int32_t>(pattern); }

}  // namespace

std::int32_t StreamResultFromErrno(int error, StreamStep step)
{
    switch (error) {
    case 0: return 0;
    case ENOENT: return Code(0x80001000u);
    case ENOTDIR: return Code(0x80001002u);
    case EACCES:
    case EPERM: return Code(0x80001003u);
    case EEXIST: return Code(0x80001004u);
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Code(0x80001005u);
    case ENOMEM: return Code(0x80001006u);
    case EROFS:
    case ETXTBSY: return Code(0x80001007u);
    case EIO:
        switch (step) {
        case StreamStep::kRead: return Code(0x80001008u);
        case StreamStep::kWrite: return Code(0x80001009u);
        case StreamStep::kOther: return Code(0x8000100Bu);
        }
        // Reached by a step outside the three enumerators; without it EIO would run on into the
        // EMFILE case.
        return Code(0x8000100Bu);
    case EMFILE:
    case ENFILE: return Code(0x8000100Eu);
    case EBADF: return Code(0x8000100Fu);
    case ESPIPE:
    case EOVERFLOW: return Code(0x80001011u);
    case ENXIO:
    case ENODEV: return Code(0x80001012u);
    case EBUSY:
    case EAGAIN: return Code(0x80001013u);
    case ENOSYS:
    case EOPNOTSUPP: return Code(0x80001015u);
    case ENAMETOOLONG:
    case ELOOP: return Code(0x80001017u);
    case EINVAL: return Code(0x80000002u);
    default: return Code(0x80000000u);
    }
}

std::int32_t FileSystemResultFromErrno(int error, bool writingCopy)
{
    switch (error) {
    case 0: return 0;
    case ENOENT: return Code(0x80006000u);
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return Code(0x80006001u);
    case EUCLEAN: return Code(0x80006003u);
    case EACCES:
    case EPERM:
    // EROFS shares the code of EACCES here, while the stream table puts it with ETXTBSY.
    case EROFS: return Code(0x80006004u);
    case EEXIST: return Code(0x80006005u);
    case EIO: return writingCopy ? Code(0x80006007u) : Code(0x80006006u);
    case ENOSPC:
    case EDQUOT: return Code(0x80006008u);
    case ENOTEMPTY: return Code(0x8000600Au);
    case EXDEV: return Code(0x8000600Bu);
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM:
    case ESTALE: return Code(0x8000600Eu);
    case ENOMEM:
    case EMFILE:
    case ENFILE: return Code(0x80000001u);
    case EINVAL: return Code(0x80000002u);
    case EBUSY:
    case ETXTBSY:
    case EAGAIN: return Code(0x80000006u);
    // The same code as ENOENT's, so the two cannot be told apart afterwards.
    default: return Code(0x80006000u);
    }
}

}  // namespace qvfs
