// QvKIODSP: the user client of a DSP sub-service, the device's DSP or one
// processing instance of the DSP factory: version, short and block messages,
// QvKIOMsg records (selector 5), the instance's buffers by memory type and
// its processing trap. Opening also maps the shared buffer that carries
// block messages. Owned by one DSP service or processing instance; one
// thread at a time. Every call answers false without reaching the driver
// unless the client is connected and opened.
#pragma once

#include "kio/QvKIO.h"

#include <cstddef>

class QvKIODSP : public QvKIO {
public:
    enum Selector : u32 {
        kGetQvSPVersion = 2,
        kSendQvCMessage = 3,
        kSendQvSPBlockMessage = 4,
        kMsg = 5,
    };

    QvKIODSP();

    // The base open, then MapSharedBuffer on success; answers the open.
    [[nodiscard]] bool open() override;

    // The driver's 32-bit version, stored on success only.
    [[nodiscard]] bool GetQvSPVersion(u32* version);
    // The 8-byte message in, a 4-byte reply into reply on success only.
    [[nodiscard]] bool SendQvCMessage(const QvC_MESSAGE* message, u32* reply);
    // Copies the block to the start of the shared buffer and sends its
    // length; the driver's 32-bit reply into reply on success only. False
    // without a call when no buffer is mapped or it is shorter than length.
    [[nodiscard]] bool SendQvSPBlockMessage(const void* data, std::size_t length, u32* reply);
};
