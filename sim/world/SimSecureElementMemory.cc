/*
 * Keeps a secure element's 64 KiB either in a vector or in an image file, chosen once in Open by
 * whether the scenario names an image. InitialImage composes the starting bytes for both: Open
 * stores them in the vector, or has CreateImage write them when the file does not exist, while an
 * existing file keeps its contents. Read and Write then check the range, take the mutex and branch
 * on fd, where a negative value means the vector.
 */
#include "SimSecureElementMemory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr u32 kEsnAt = 0x80D0;
constexpr u32 kVersionAt = 0xFF00;
constexpr u32 kStatusAt = 0xFF02;

bool WriteAll(int fd, const u8* bytes, size_t length, off_t at)
{
    // pwrite may take fewer bytes than asked; pointer and offset then move on by that much.
    while (length > 0) {
        const ssize_t put = ::pwrite(fd, bytes, length, at);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        length -= size_t(put);
        at += put;
    }
    return true;
}

// Writes the image beside path under a temporary name and renames it into place.
bool CreateImage(const std::string& path, const std::vector<u8>& image, std::string& error)
{
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    // The bytes are synced before the rename, so that the final name does not come to stand for a
    // half-written image.
    const bool written = ::fchmod(fd, 0600) == 0 && WriteAll(fd, image.data(), image.size(), 0) && ::fsync(fd) == 0;
    if (!written)
        error = std::strerror(errno);
    ::close(fd);
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    if (written)
        error = std::strerror(errno);
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

std::vector<u8> SimSecureElementMemory::InitialImage(const SimSecureElementEntry& entry, u16 productId)
{
    std::vector<u8> image(kSize, 0xFF);
    // Lowest byte first: ESN 0x12345678 becomes 78 56 34 12 at 0x80D0 to 0x80D3.
    for (u32 i = 0; i < 4; ++i)
        image[kEsnAt + i] = u8(entry.esn >> (8 * i));
    if (productId == kSimGuitarBoxProductId) {
        image[kVersionAt] = entry.version.major;
        // Two decimal digits share the byte: tens 1 and units 2 give 0x12.
        image[kVersionAt + 1] = u8(entry.version.minorTens << 4 | entry.version.minorUnits);
        image[kStatusAt] = entry.status;
    }
    // Runs go last and in scenario order, so one may replace the ESN, the version or an earlier
    // run.
    for (const SimBytesRun& run : entry.bytes)
        std::memcpy(image.data() + run.at, run.bytes.data(), run.bytes.size());
    return image;
}

std::unique_ptr<SimSecureElementMemory> SimSecureElementMemory::Open(const SimSecureElementEntry& entry,
                                                                     u16 productId, std::string& error)
{
    std::unique_ptr<SimSecureElementMemory> memory(new SimSecureElementMemory);
    if (entry.image.empty()) {
        memory->inMemory = InitialImage(entry, productId);
        return memory;
    }
    const std::string& path = entry.image;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT) {
        if (!CreateImage(path, InitialImage(entry, productId), error)) {
            error = path + ": cannot be created: " + error;
            return nullptr;
        }
        fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        error = path + ": cannot be opened: " + std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != kSize) {
        error = path + ": a secure-element image holds 65536 bytes";
        ::close(fd);
        return nullptr;
    }
    memory->fd = fd;
    return memory;
}

SimSecureElementMemory::~SimSecureElementMemory()
{
    if (fd >= 0)
        ::close(fd);
}

bool SimSecureElementMemory::Read(u32 at, u8* bytes, u32 length) const
{
    // Subtracting instead of adding keeps u32 from wrapping: at 0xFFF0 only 0x10 bytes remain, so
    // a length of 0x20 is refused.
    if (at > kSize || length > kSize - at)
        return false;
    const std::lock_guard<std::mutex> hold(mutex);
    if (fd < 0) {
        std::memcpy(bytes, inMemory.data() + at, length);
        return true;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(fd, bytes + done, length - done, off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes means the file ends early, as when it was cut short after Open checked
        // its size.
        if (got <= 0)
            return false;
        done += size_t(got);
    }
    return true;
}

bool SimSecureElementMemory::Write(u32 at, const u8* bytes, u32 length)
{
    if (at > kSize || length > kSize - at)
        return false;
    const std::lock_guard<std::mutex> hold(mutex);
    if (fd < 0) {
        std::memcpy(inMemory.data() + at, bytes, length);
        return true;
    }
    return WriteAll(fd, bytes, length, off_t(at));
}
