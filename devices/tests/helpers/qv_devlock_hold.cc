// Test helper: qv_devlock_hold UNIQUEID SECONDS takes the device lock of the
// unique id, prints "held" and keeps it for SECONDS of clock time (scaled by
// QUORVEL_TIME_SCALE), or until its standard input ends or it is killed.
// Exit status 1 for wrong arguments, 2 when the lock file cannot be opened,
// 3 when the lock cannot be taken.
#include "QvClock.h"
#include "services/QvDeviceLock.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 1;
    const long seconds = std::strtol(argv[2], nullptr, 10);
    if (seconds < 0 || seconds > 100000)
        return 1;
    QvDeviceLock lock;
    if (QvFailed(lock.Open(argv[1])))
        return 2;
    if (QvFailed(lock.Wait(-1)))
        return 3;
    std::printf("held\n");
    std::fflush(stdout);

    const QvDeadline deadline = QvClock::After(u32(seconds * 1000));
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - QvDeadline::clock::now());
        if (left.count() <= 0)
            break;
        pollfd input{STDIN_FILENO, POLLIN, 0};
        const int ready = ::poll(&input, 1, int(std::min<long long>(left.count(), 1000)));
        char byte = 0;
        if (ready > 0 && ::read(STDIN_FILENO, &byte, 1) <= 0)
            break;  // the test closed our input
    }
    lock.Post();
    return 0;
}
