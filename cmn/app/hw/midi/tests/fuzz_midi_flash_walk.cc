// Feeds arbitrary blocks to the flash block walk with a recording sender. The
// input's first byte names the message whose send fails (from 1; 0 none),
// the rest is the block, copied to a buffer of its exact size so that a read
// past it is caught. Checks: every message handed over begins with F0, ends
// with its only F7 and lies inside the block, after the previous one, with no
// F0 among the bytes skipped before it; the skipped and consumed counts match
// its place, so the percent done only grows and stays at most 100; a failed
// send ends the walk with its result; a walk that reaches the end leaves no
// complete message behind.
#include "QvMIDIFlashBlockWalk.h"
#include "QvMIDIFlashProtocol.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Any failure; the walk hands it back as it stands.
constexpr QvResult kSendFailed = kQvErrCancelled;

void Check(bool holds, const char* what)
{
    if (!holds) {
        std::fprintf(stderr, "flash block walk property broken: %s\n", what);
        std::abort();
    }
}

bool HasCompleteMessage(std::span<const u8> rest)
{
    const auto start = std::find(rest.begin(), rest.end(), kQvSysExStart);
    return std::find(start, rest.end(), kQvSysExEnd) != rest.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    if (size == 0)
        return 0;
    const u32 failingMessage = data[0];
    const std::vector<u8> copy(data + 1, data + size);
    const std::span<const u8> block(copy);

    u32 sent = 0;
    size_t walked = 0;  // bytes of the block up to the last message's F7
    u32 percent = 0;
    const QvResult result = QvWalkFlashBlock(block, [&](const QvFlashBlockMessage& message) {
        Check(sent != failingMessage || failingMessage == 0, "no send after a failed one");
        ++sent;
        const std::span<const u8> bytes = message.bytes;
        Check(bytes.size() >= 2, "a message holds at least F0 and F7");
        Check(bytes.data() >= block.data() + walked && bytes.data() + bytes.size() <= block.data() + block.size(),
              "a message lies inside the block, after the previous one");
        Check(bytes.front() == kQvSysExStart, "a message begins with F0");
        Check(bytes.back() == kQvSysExEnd, "a message ends with F7");
        Check(std::count(bytes.begin(), bytes.end(), kQvSysExEnd) == 1, "a message ends at the first F7");

        const size_t start = size_t(bytes.data() - block.data());
        Check(message.skipped == start - walked, "skipped counts the bytes before the F0");
        Check(std::find(block.begin() + std::ptrdiff_t(walked), block.begin() + std::ptrdiff_t(start), kQvSysExStart) ==
                  block.begin() + std::ptrdiff_t(start),
              "the message starts at the first F0");
        walked = start + bytes.size();
        Check(message.consumed == walked, "consumed reaches the message's F7");

        const u32 now = QvFlashPercentDone(message.consumed, block.size());
        Check(now >= percent && now <= 100, "the percent done grows up to 100");
        percent = now;
        return sent == failingMessage ? kSendFailed : kQvOK;
    });

    if (failingMessage != 0 && sent == failingMessage) {
        Check(result == kSendFailed, "a failed send ends the walk with its result");
    } else {
        Check(result == kQvOK, "a walk without a failed send succeeds");
        Check(!HasCompleteMessage(block.subspan(walked)), "no complete message is left behind");
    }
    return 0;
}
