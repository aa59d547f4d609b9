// qvfs::DescriptorGuard: owns one open file descriptor of any kind (file,
// folder, socket, eventfd) and closes it on every path out of the scope,
// unless released to a new owner first. Lives on the stack of the thread
// that opened the descriptor.
#pragma once

#include <cerrno>
#include <unistd.h>
#include <utility>

namespace qvfs {

class DescriptorGuard {
public:
    // Owns descriptor; a negative value (a failed open) is held as none.
    explicit DescriptorGuard(int descriptor) : descriptor(descriptor) {}
    ~DescriptorGuard() { Reset(-1); }
    DescriptorGuard(const DescriptorGuard&) = delete;
    DescriptorGuard& operator=(const DescriptorGuard&) = delete;

    int Get() const { return descriptor; }
    // Hands the descriptor over to the caller, who closes it; -1 is held.
    int Release() { return std::exchange(descriptor, -1); }
    // Closes the descriptor held, if any, and owns newDescriptor instead.
    void Reset(int newDescriptor)
    {
        if (descriptor >= 0)
            ::close(descriptor);
        descriptor = newDescriptor;
    }
    // Closes now, for a caller that must know whether the close (and with it
    // the last flush of a file) succeeded: 0 or close's errno. EINTR counts
    // as closed, since the descriptor is gone either way on Linux.
    int Close()
    {
        const int result = ::close(std::exchange(descriptor, -1));
        return result == 0 || errno == EINTR ? 0 : errno;
    }

private:
    int descriptor;
};

}  // namespace qvfs
