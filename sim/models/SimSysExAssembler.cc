/*
 * Sorts the bytes one at a time, keeping the open message in the object between calls, so a
 * message split over several Feed calls still completes.
 */
#include "SimSysExAssembler.h"

void SimSysExAssembler::Feed(std::span<const u8> bytes, const Completed& completed)
{
    for (const u8 byte : bytes) {
        if (byte >= 0xF8)
            continue;
        if (byte == 0xF0) {
            open = true;
            message.assign(1, byte);
        } else if (byte == 0xF7) {
            if (open) {
                message.push_back(byte);
                // The callback sees the assembler's own buffer, which the next F0 overwrites, so
                // it must copy what it wants to keep.
                completed(message);
            }
            open = false;
        } else if (byte >= 0x80) {
            open = false;
        } else if (open) {
            if (message.size() >= limit)
                open = false;
            else
                message.push_back(byte);
        }
    }
}
