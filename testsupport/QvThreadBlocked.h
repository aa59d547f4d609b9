// Whether another thread of this process is asleep in the kernel (a blocking
// wait), read from /proc: how a test learns that a thread has entered a wait
// instead of sleeping for a guessed while. Linux; any thread.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

// The calling thread's kernel id, for QvThreadIsBlocked.
inline pid_t QvThisThreadId()
{
    return static_cast<pid_t>(syscall(SYS_gettid));
}

// True while the thread sleeps in the kernel (state S or D); false when it
// runs, is runnable, or is no thread of this process.
inline bool QvThreadIsBlocked(pid_t threadId)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(threadId) + "/stat");
    const std::string text{std::istreambuf_iterator<char>(stat), std::istreambuf_iterator<char>()};
    // "<id> (<name>) <state> ...": the name may hold spaces and parentheses.
    const size_t nameEnd = text.rfind(')');
    if (nameEnd == std::string::npos || nameEnd + 2 >= text.size())
        return false;
    const char state = text[nameEnd + 2];
    return state == 'S' || state == 'D';
}
