/*
 * Asks the system about its kernel and the running executable. ReadKernelVersion hands uname's
 * release text to ParseKernelRelease, which also works alone on any text.
 */
#include "system/QvSysInfo.h"

#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/utsname.h>

namespace qvsys {

std::optional<KernelVersion> ReadKernelVersion()
{
    struct utsname names {};
    if (::uname(&names) != 0)
        return std::nullopt;
    KernelVersion version;
    version.release = names.release;
    version.machine = names.machine;
    version.numbers = ParseKernelRelease(version.release);
    return version;
}

ReleaseNumbers ParseKernelRelease(std::string_view release)
{
    ReleaseNumbers numbers;
    int* const targets[] = {&numbers.major, &numbers.minor, &numbers.patch};
    std::size_t at = 0;
    for (int* target : targets) {
        if (at >= release.size() || release[at] < '0' || release[at] > '9')
            break;
        long long value = 0;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
            // Once past INT_MAX the value stops growing, so it cannot overflow a long long, while
            // the remaining digits are still skipped.
            if (value <= INT_MAX)
                value = value * 10 + (release[at] - '0');
            ++at;
        }
        *target = value > INT_MAX ? INT_MAX : static_cast<int>(value);
        // "5.15-rc1" stops here after 15, which leaves patch at 0.
        if (at >= release.size() || release[at] != '.')
            break;
        ++at;
    }
    return numbers;
}

std::string RunningExecutablePath()
{
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath("/proc/self/exe", nullptr), &std::free);
    return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace qvsys
