// The records the DSP interfaces (Sidemon, plug-in DSP) exchange with their
// callers, and the translation of the DSP's status into a result code.
// Plain data and a pure function: no thread rules.
#pragma once

#include "QvTypes.h"

// A short DSP message: two words, passed on as the DSP service's message.
struct QvSP_MSG {
    u32 words[2] = {};
};
static_assert(sizeof(QvSP_MSG) == 8);

// The shared buffers of a processing instance: count of them, then their
// addresses in slot order.
struct QvSP_DMZ_BUFFERS {
    static constexpr u32 kCapacity = 32;

    u32 count = 0;
    void* buffers[kCapacity] = {};
};

// The DSP's answer to a message: 0 is kQvSPAccepted (a success code, not 0),
// 2 to 5 their own failures, anything else kQvSPRefused.
constexpr QvResult kQvSPAccepted = 0x00007400;
constexpr QvResult kQvSPRefused = QvFailureCode(0x80007401u);
QvResult QvSPStatusToResult(u32 status);
