/*
 * Keeps a bounded call history under one mutex and hands out copies, so a reader's list is
 * unaffected by later calls.
 */
#include "SimDriverCallLog.h"

void SimDriverCallLog::Add(const SimDriverCall& call)
{
    std::lock_guard<std::mutex> lock(mutex);
    // The oldest call leaves before the new one enters, so the 4097th call drops the first.
    if (calls.size() == kMaxCalls)
        calls.pop_front();
    calls.push_back(call);
}

std::vector<SimDriverCall> SimDriverCallLog::Calls() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return {calls.begin(), calls.end()};
}

std::vector<SimDriverCall> SimDriverCallLog::Calls(u32 service) const
{
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<SimDriverCall> found;
    for (const SimDriverCall& call : calls) {
        if (call.service == service)
            found.push_back(call);
    }
    return found;
}

void SimDriverCallLog::Clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    calls.clear();
}
