// QvUUE::MsgTransaction: one request and its reply as an element stream over
// the message layer: writes go into the request, reads come from the reply.
// It makes its transaction and request message at construction (taking the
// session's next sequence number) and destroys them, and the reply, at the
// end. Used by one command on the update thread.
#pragma once

#include "QvSIMsgLayer.h"

namespace QvUUE {

class MsgTransaction : public IO_Stream {
public:
    // Throws UpdateException when the layer cannot make its objects.
    MsgTransaction(IMsgLayer& layer, SISession* session);
    ~MsgTransaction() override;
    MsgTransaction(const MsgTransaction&) = delete;
    MsgTransaction& operator=(const MsgTransaction&) = delete;

    int Read(void* destination, u32 elementSize, u32 count) override;
    int Write(const void* source, u32 elementSize, u32 count) override;
    u64 BytesLeft() const override { return reply != nullptr ? reply->BytesLeft() : 0; }

    // Sends the request and waits up to ms for the reply; a failure throws
    // UpdateException with its code.
    void Exchange(u32 ms);

private:
    IMsgLayer& layer;
    SISession* const session;
    QvSIObjs::Transaction* transaction = nullptr;
    QvSIObjs::Message* request = nullptr;
    QvSIObjs::Message* reply = nullptr;
};

}  // namespace QvUUE
