// The MIDI output of a secure-element device in OTP mode, as its USB in pipe
// carries it: every channel message goes out on channel 3 (status low nibble
// 2), each after a note on with low nibble 1 that the host must drop, until
// the device has sent its identity reply; from then on the output passes
// unchanged. Other bytes (system messages, SysEx) pass as they are. Fed the
// model's output in the pieces it came; used on the world's server thread.
#pragma once

#include "QvTypes.h"

#include <span>
#include <vector>

inline constexpr u8 kSimOtpMarkerNote[] = {0x91, 0x00, 0x00};

class SimUsbOtpFilter {
public:
    // Entering OTP mode starts the rule anew.
    void Restart();
    std::vector<u8> Apply(std::span<const u8> bytes);

private:
    void Byte(u8 byte, std::vector<u8>& out);
    void FlushMessage(std::vector<u8>& out);

    bool identitySent = false;
    u8 runningStatus = 0;
    std::vector<u8> message;  // a channel message being collected
    bool inSysEx = false;
    std::vector<u8> sysEx;  // the start of the SysEx passing, to recognise an identity reply
};
