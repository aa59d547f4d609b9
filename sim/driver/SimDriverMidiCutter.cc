/*
 * Splits a byte stream with a small state machine that outlives each Feed call, so a message may
 * be spread over several. Outside a SysEx, the count of missing data bytes decides when the
 * collected message is complete. The callback gets a span into the collecting buffer, or into the
 * input for a real-time byte, and must copy what it keeps.
 */
#include "SimDriverMidiCutter.h"

namespace {

constexpr u8 kSysExStart = 0xF0;
constexpr u8 kSysExEnd = 0xF7;
constexpr u8 kFirstRealtime = 0xF8;

// Data bytes after a status byte below F0, or a system common one.
size_t DataBytes(u8 status)
{
    switch (status & 0xF0) {
    case 0xC0:
    case 0xD0:
        return 1;
    case 0xF0:
        break;
    default:
        return 2;
    }
    switch (status) {
    case 0xF1:
    case 0xF3:
        return 1;
    case 0xF2:
        return 2;
    default:
        return 0;  // F6 tune request; F4, F5 and a stray F7 stand alone
    }
}

}  // namespace

void SimDriverMidiCutter::Begin(u8 status)
{
    message.assign(1, status);
    wanted = DataBytes(status);
    // A system common status clears the running status, so data bytes after its message are
    // dropped.
    runningStatus = status < kSysExStart ? status : 0;
}

void SimDriverMidiCutter::Feed(std::span<const u8> bytes, const Completed& completed)
{
    for (const u8 byte : bytes) {
        if (byte >= kFirstRealtime) {
            completed(std::span<const u8>(&byte, 1));
            continue;
        }
        if (inSysEx) {
            if (byte == kSysExEnd || byte < 0x80) {
                // The size includes F0 and F7: a limit of 4 passes F0 01 02 F7 but drops F0 01 02
                // 03 F7.
                sysExTooLong = sysExTooLong || message.size() >= limit;
                if (!sysExTooLong)
                    message.push_back(byte);
                if (byte != kSysExEnd)
                    continue;
                inSysEx = false;
                if (!sysExTooLong)
                    completed(message);
                message.clear();
                continue;
            }
            // Another status ends the SysEx unfinished: it is dropped.
            inSysEx = false;
            message.clear();
        }
        if (byte == kSysExStart) {
            message.assign(1, byte);
            inSysEx = true;
            sysExTooLong = false;
            runningStatus = 0;
            wanted = 0;
            continue;
        }
        if (byte >= 0x80) {
            Begin(byte);
        } else if (wanted == 0) {
            if (runningStatus == 0)
                continue;
            // After 90 3C 40, the bytes 3E 00 give 90 3E 00. A running status wants at least one
            // data byte, so the decrement cannot wrap.
            Begin(runningStatus);
            message.push_back(byte);
            --wanted;
        } else {
            message.push_back(byte);
            --wanted;
        }
        if (wanted == 0 && !message.empty()) {
            completed(message);
            message.clear();
        }
    }
}
