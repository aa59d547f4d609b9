/*
 * Rewrites a MIDI byte stream one byte at a time. Apply feeds Byte, which passes system bytes
 * through, collects each channel message and hands it to FlushMessage when its data is complete.
 * The state outlives each Apply call, so a message may be split between two pieces.
 */
#include "SimUsbOtpFilter.h"

namespace {

u32 DataBytes(u8 status)
{
    const u8 kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 1 : 2;
}

// Matches F0 7E, any device ID, 06 02.
bool IsIdentityReplyStart(const std::vector<u8>& sysEx)
{
    return sysEx.size() >= 5 && sysEx[0] == 0xF0 && sysEx[1] == 0x7E && sysEx[3] == 0x06 && sysEx[4] == 0x02;
}

}  // namespace

void SimUsbOtpFilter::Restart()
{
    *this = SimUsbOtpFilter();
}

std::vector<u8> SimUsbOtpFilter::Apply(std::span<const u8> bytes)
{
    std::vector<u8> out;
    out.reserve(bytes.size() * 2);
    for (const u8 byte : bytes)
        Byte(byte, out);
    return out;
}

void SimUsbOtpFilter::Byte(u8 byte, std::vector<u8>& out)
{
    if (identitySent) {
        out.push_back(byte);
        return;
    }
    // Tested before the SysEx and message states, so a clock byte in the middle of either disturbs
    // neither.
    if (byte >= 0xF8) {  // real-time bytes pass anywhere
        out.push_back(byte);
        return;
    }
    if (inSysEx) {
        out.push_back(byte);
        if (sysEx.size() < 5)
            sysEx.push_back(byte);
        if (byte == 0xF7) {
            inSysEx = false;
            identitySent = IsIdentityReplyStart(sysEx);
        }
        return;
    }
    if (byte == 0xF0) {
        message.clear();
        runningStatus = 0;
        inSysEx = true;
        sysEx.assign(1, byte);
        out.push_back(byte);
        return;
    }
    if (byte >= 0xF0) {  // other system messages pass and end running status
        message.clear();
        runningStatus = 0;
        out.push_back(byte);
        return;
    }
    // The status is held back until its data arrives; a message cut short by a new status is
    // dropped.
    if (byte >= 0x80) {
        runningStatus = byte;
        message.assign(1, byte);
        return;
    }
    if (runningStatus == 0) {
        out.push_back(byte);  // a stray data byte
        return;
    }
    // Running status: after 90 3C 40 has gone out as 91 00 00 92 3C 40, the bytes 3E 40 alone
    // become 91 00 00 92 3E 40.
    if (message.empty())
        message.push_back(runningStatus);
    message.push_back(byte);
    if (message.size() == 1 + DataBytes(runningStatus))
        FlushMessage(out);
}

void SimUsbOtpFilter::FlushMessage(std::vector<u8>& out)
{
    out.insert(out.end(), std::begin(kSimOtpMarkerNote), std::end(kSimOtpMarkerNote));
    out.push_back(u8((message[0] & 0xF0) | 0x02));
    out.insert(out.end(), message.begin() + 1, message.end());
    message.clear();
}
