// Test helper: qv_product_lock_hold PRODUCT SECONDS [--shared] takes the
// per-product secure-element lock of the USB product id PRODUCT (hexadecimal,
// "0x" optional), exclusive or with --shared as a plain access takes it,
// prints "held" and keeps it for SECONDS of clock time (scaled by
// QUORVEL_TIME_SCALE), or until its standard input ends or it is killed.
// Both programs' suites run it. Exit status 1 for wrong arguments, 2 when
// the lock file cannot be opened, 3 when the lock cannot be taken.
#include "QvClock.h"
#include "services/QvDeviceLock.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <unistd.h>

namespace {

// Until the deadline passes or the standard input ends.
void HoldUntil(QvDeadline deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - QvDeadline::clock::now());
        if (left.count() <= 0)
            return;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, int(std::min<long long>(left.count(), 1000)));
        char byte = 0;
        if (ready > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0)
            return;  // the test closed our input
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const bool shared = argc == 4 && std::strcmp(argv[3], "--shared") == 0;
    if (argc != 3 && !shared)
        return 1;
    char* end = nullptr;
    const unsigned long product = std::strtoul(argv[1], &end, 16);
    const long seconds = std::strtol(argv[2], nullptr, 10);
    if (*argv[1] == 0 || *end != 0 || product > 0xFFFF || seconds < 0 || seconds > 100000)
        return 1;
    QvDeviceLock lock;
    if (QvFailed(lock.OpenForProduct(u16(product))))
        return 2;
    if (QvFailed(lock.Wait(-1, shared ? QvDeviceLock::Mode::kShared : QvDeviceLock::Mode::kExclusive)))
        return 3;
    std::printf("held\n");
    std::fflush(stdout);
    HoldUntil(QvClock::After(u32(seconds * 1000)));
    lock.Post();
    return 0;
}
