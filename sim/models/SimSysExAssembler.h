// Gathers whole SysEx messages from the bytes a host sends, in whatever pieces
// they come: F0 opens a message, F7 ends it, real-time bytes pass through
// without ending it, any other status byte drops the open message, and a
// message longer than the limit is dropped. The sim's own code, apart from
// the client's parsers. One owner thread.
#pragma once

#include "QvTypes.h"

#include <functional>
#include <span>
#include <vector>

class SimSysExAssembler {
public:
    using Completed = std::function<void(std::span<const u8> message)>;

    explicit SimSysExAssembler(size_t limitIn = 64 * 1024) : limit(limitIn) {}

    // Calls completed for each message that ends in bytes, F0 to F7.
    void Feed(std::span<const u8> bytes, const Completed& completed);

private:
    size_t limit;
    bool open = false;
    std::vector<u8> message;
};
