// The records the DSP interfaces (Sidemon, plug-in DSP) exchange with their
// callers, the translation of the DSP's status into a result code, and the
// two sends both make. Plain data and functions on the caller's thread.
#pragma once

#include "QvDeviceCodes.h"
#include "QvTypes.h"
#include "kio/QvKIORecords.h"

#include <cstring>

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

// The sends of the Sidemon DSP and of a processing instance, alike: the
// DSP's status as a result code; kQvDevErrUnavailable without a DSP (not
// open), kQvErrInvalidParameter for a null block.
template <class DSP>
QvResult QvSendSPMessage(DSP* dsp, const QvSP_MSG& message)
{
    if (!dsp)
        return kQvDevErrUnavailable;
    QvC_MESSAGE copy;
    std::memcpy(copy.words, message.words, sizeof copy.words);
    return QvSPStatusToResult(dsp->SendQvCMessage(copy));
}

template <class DSP>
QvResult QvSendSPBlock(DSP* dsp, const void* data, u32 length)
{
    if (!data)
        return kQvErrInvalidParameter;
    return dsp ? QvSPStatusToResult(dsp->SendQvSPBlock(data, length)) : kQvDevErrUnavailable;
}
