/*
 * Keeps the switches in a map under one mutex, so setting, reading and using up a count cannot
 * interleave. A kind missing from the map is a fault that is off.
 */
#include "SimFaultSwitches.h"

void SimFaultSwitches::Set(const std::string& kind, u32 value)
{
    std::lock_guard<std::mutex> lock(mutex);
    switches[kind] = value;
}

void SimFaultSwitches::Clear(const std::string& kind)
{
    std::lock_guard<std::mutex> lock(mutex);
    switches.erase(kind);
}

std::optional<u32> SimFaultSwitches::Value(std::string_view kind) const
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = switches.find(kind);
    if (found == switches.end())
        return std::nullopt;
    return found->second;
}

bool SimFaultSwitches::TakeCounted(std::string_view kind)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = switches.find(kind);
    if (found == switches.end())
        return false;
    // A value of 2 applies to two calls, the second of which erases it; 0 skips the decrement and
    // stays until cleared or set anew.
    if (found->second > 0 && --found->second == 0)
        switches.erase(found);
    return true;
}
