// Service 3: a driver-served device's DSP: its packed version, short DSP
// messages and data blocks. The answers of the two sends are the driver's
// 32-bit replies, not result codes. Owned by the device's control and called
// from the caller's thread.
#pragma once

#include "services/QvBaseService.h"

#include "QvTypes.h"
#include "QvVersion.h"

struct QvC_MESSAGE;  // 8 bytes, two 32-bit words

class QvSPService : public QvBaseService {
public:
    // The answer of a send that could not be made.
    static constexpr u32 kNoReply = 1;

    virtual QvVersion GetQvSPVersion() = 0;
    virtual u32 SendQvCMessage(const QvC_MESSAGE& message) = 0;
    virtual u32 SendQvSPBlock(const void* data, u32 length) = 0;
};
