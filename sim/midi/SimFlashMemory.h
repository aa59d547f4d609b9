// The flash of a simulated MIDI flash device: one image per operating mode
// (boot code, normal operation), each starting from its initial content,
// and the address ranges written in each mode. A data message
// changes only the image of the mode it came in, so a write in the wrong
// mode stays apart and shows in the dump. Owned by the device; its one
// thread (the world's MIDI server thread, then the stopping thread).
#pragma once

#include "QvTypes.h"

#include <map>
#include <span>
#include <string>
#include <vector>

enum class SimFlashMode { kNormal, kBoot };

const char* SimFlashModeName(SimFlashMode mode);

class SimFlashMemory {
public:
    // size bytes of 0xFF in each mode, its initial content laid over them
    // from address 0.
    SimFlashMemory(u32 size, std::span<const u8> initialNormal, std::span<const u8> initialBoot);

    u32 Size() const { return size; }
    // False, changing nothing, when the run passes the end of the memory.
    [[nodiscard]] bool Store(SimFlashMode mode, u32 address, std::span<const u8> bytes);
    // Inverts the lowest bit of one stored byte (a cell that did not keep its value).
    void FlipBit(SimFlashMode mode, u32 address);

    const std::vector<u8>& Image(SimFlashMode mode) const { return images[Index(mode)]; }
    // The written ranges of a mode, merged where they touch: start → end.
    const std::map<u32, u32>& Written(SimFlashMode mode) const { return written[Index(mode)]; }

private:
    static int Index(SimFlashMode mode) { return mode == SimFlashMode::kBoot ? 1 : 0; }
    void AddRange(std::map<u32, u32>& ranges, u32 start, u32 end);

    const u32 size;
    std::vector<u8> images[2];
    std::map<u32, u32> written[2];
};
