// What the running system and process tell about themselves: the kernel's
// release numbers and machine name (uname), and the path of the running
// executable. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qvsys {

struct ReleaseNumbers {
    int major = 0;
    int minor = 0;
    int patch = 0;
};

struct KernelVersion {
    ReleaseNumbers numbers;
    std::string release;  // as uname gives it: "6.1.0-18-amd64"
    std::string machine;  // "x86_64"
};

// Nothing when uname fails.
std::optional<KernelVersion> ReadKernelVersion();

// The leading dotted numbers of a release text ("6.1.0-18-amd64" gives 6, 1,
// 0). Reading stops at the first byte that does not continue the pattern;
// numbers not read are 0, numbers too large for an int are held at its
// largest value.
ReleaseNumbers ParseKernelRelease(std::string_view release);

// The running executable with every symbolic link resolved; empty when
// /proc/self/exe cannot be read.
std::string RunningExecutablePath();

}  // namespace qvsys
