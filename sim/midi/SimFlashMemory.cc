/*
 * Keeps a separate image and a separate map of written ranges for each mode. Store checks the
 * bounds, copies the bytes and records the range through AddRange, which keeps the ranges sorted,
 * disjoint and never touching.
 */
#include "SimFlashMemory.h"

#include <algorithm>

const char* SimFlashModeName(SimFlashMode mode)
{
    return mode == SimFlashMode::kBoot ? "boot" : "normal";
}

SimFlashMemory::SimFlashMemory(u32 sizeIn, std::span<const u8> initialNormal, std::span<const u8> initialBoot)
    : size(sizeIn)
{
    for (const SimFlashMode mode : {SimFlashMode::kNormal, SimFlashMode::kBoot}) {
        const std::span<const u8> initial = mode == SimFlashMode::kBoot ? initialBoot : initialNormal;
        std::vector<u8>& image = images[Index(mode)];
        image.assign(size, 0xFF);
        // Longer initial content is cut at size; shorter content leaves 0xFF behind it.
        std::copy_n(initial.begin(), std::min<size_t>(initial.size(), size), image.begin());
    }
}

bool SimFlashMemory::Store(SimFlashMode mode, u32 address, std::span<const u8> bytes)
{
    // Testing address first keeps size - address from wrapping. With size 100 and address 90, 10
    // bytes fit and 11 are refused.
    if (address > size || bytes.size() > size - address)
        return false;
    // Returns before AddRange, so the map never gets an empty range.
    if (bytes.empty())
        return true;
    std::copy(bytes.begin(), bytes.end(), images[Index(mode)].begin() + address);
    AddRange(written[Index(mode)], address, address + u32(bytes.size()));
    return true;
}

void SimFlashMemory::FlipBit(SimFlashMode mode, u32 address)
{
    // Leaves the written ranges alone; an address outside the memory is ignored.
    if (address < size)
        images[Index(mode)][address] ^= 0x01;
}

void SimFlashMemory::AddRange(std::map<u32, u32>& ranges, u32 start, u32 end)
{
    // Swallow every range that overlaps or touches [start, end).
    auto at = ranges.upper_bound(start);
    // Only the one range before start can reach it, as stored ranges never touch. Adding [10, 20)
    // to [0, 10) and [20, 30) steps back to the first, swallows both and stores [0, 30).
    if (at != ranges.begin() && std::prev(at)->second >= start)
        --at;
    while (at != ranges.end() && at->first <= end) {
        start = std::min(start, at->first);
        end = std::max(end, at->second);
        at = ranges.erase(at);
    }
    ranges.emplace(start, end);
}
