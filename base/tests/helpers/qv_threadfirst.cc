// Test helper: 16 threads, released together, make the process's first calls
// of QvThreadManager::GetInstance and each start one thread. Prints the
// number of distinct instances they saw, then the 16 ids in order, on one
// line; collects the threads and exits 0.
#include "QvClock.h"
#include "QvThreadManager.h"

#include <algorithm>
#include <cstdio>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace {

constexpr int kCallers = 16;

i32 ReturnAtOnce(void*)
{
    return 0;
}

}  // namespace

int main()
{
    std::vector<QvThreadManager*> instances(kCallers, nullptr);
    std::vector<u32> ids(kCallers, 0);
    std::latch go(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&, i] {
            go.arrive_and_wait();
            instances[i] = QvThreadManager::GetInstance();
            if (instances[i]->StartThread(ReturnAtOnce, nullptr, &ids[i]) != kQvOK)
                ids[i] = 0;
        });
    }
    for (std::thread& caller : callers)
        caller.join();

    std::sort(ids.begin(), ids.end());
    std::printf("%zu", std::set<QvThreadManager*>(instances.begin(), instances.end()).size());
    for (const u32 id : ids)
        std::printf(" %u", id);
    std::printf("\n");
    std::fflush(stdout);
    for (const u32 id : ids) {
        if (QvThreadManager::GetInstance()->WaitForThreadExit(id, QvClock::kForever) != 0)
            return 1;
    }
    return 0;
}
