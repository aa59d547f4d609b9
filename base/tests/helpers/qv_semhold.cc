// Test helper: takes one count of the named semaphore given as its argument,
// prints "held" and keeps it until its standard input ends or it is killed.
// Exit status 2 when the semaphore cannot be opened, 3 when it cannot be taken.
#include "QvSemaphore.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 1;
    QvSemaphore semaphore;
    if (!semaphore.Init(1, argv[1]))
        return 2;
    if (!semaphore.WaitSem())
        return 3;
    std::printf("held\n");
    std::fflush(stdout);
    char ignored;
    while (read(STDIN_FILENO, &ignored, 1) > 0) {
    }
    return 0;
}
