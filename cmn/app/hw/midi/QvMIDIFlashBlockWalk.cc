/*
 * Cuts a block into its F0 to F7 messages with two forward searches per turn, handing each to the
 * sender as a view into the block.
 */
#include "QvMIDIFlashBlockWalk.h"

#include "QvMIDIFlashProtocol.h"

#include <algorithm>

QvResult QvWalkFlashBlock(std::span<const u8> block, const QvFlashMessageSender& send)
{
    size_t position = 0;
    while (position < block.size()) {
        const auto rest = block.begin() + std::ptrdiff_t(position);
        const auto start = std::find(rest, block.end(), kQvSysExStart);
        // Without another F0, start is already the block's end, so the single test below covers
        // both missing bytes.
        const auto end = std::find(start, block.end(), kQvSysExEnd);
        if (end == block.end())
            return kQvOK;  // no complete message remains
        const auto next = end + 1;
        // For 00 F0 41 F7 from position 0, skipped is 1 and consumed is 4.
        const QvFlashBlockMessage message{
            block.subspan(size_t(start - block.begin()), size_t(next - start)),
            u32(start - rest),
            u32(next - block.begin()),
        };
        const QvResult sent = send(message);
        if (QvFailed(sent))
            return sent;
        position = size_t(next - block.begin());
    }
    return kQvOK;
}
