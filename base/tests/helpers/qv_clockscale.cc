// Test helper: prints the time scale the clock started with, as read from the
// environment.
#include "QvClock.h"

#include <cstdio>

int main()
{
    std::printf("%.17g\n", QvClock::GetTimeScale());
    return 0;
}
