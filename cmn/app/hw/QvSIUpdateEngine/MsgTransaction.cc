/*
 * Carries one command through the message layer: the constructor binds a fresh request to its
 * transaction, writes fill that request, and Exchange sends it and obtains the reply. Until
 * Exchange has succeeded there is no reply, and a read returns 0 elements.
 */
#include "MsgTransaction.h"

namespace QvUUE {

MsgTransaction::MsgTransaction(IMsgLayer& layerIn, SISession* sessionIn) : layer(layerIn), session(sessionIn)
{
    ThrowIfFailed(layer.CreateTransaction(session, transaction));
    const UUEResult made = layer.CreateMessage(session, request);
    if (made.Failed()) {
        // The destructor does not run for a constructor that throws, so the transaction is
        // destroyed here before the failure is passed on.
        layer.DestroyTransaction(session, transaction);
        ThrowIfFailed(made);
    }
    ThrowIfFailed(layer.BindMessage(session, request, transaction));
}

MsgTransaction::~MsgTransaction()
{
    if (reply != nullptr)
        layer.DestroyMessage(session, reply);
    layer.DestroyMessage(session, request);
    layer.DestroyTransaction(session, transaction);
}

int MsgTransaction::Read(void* destination, u32 elementSize, u32 count)
{
    return reply != nullptr ? layer.ReadMessage(session, reply, destination, elementSize, count) : 0;
}

int MsgTransaction::Write(const void* source, u32 elementSize, u32 count)
{
    return layer.WriteMessage(session, request, source, elementSize, count);
}

void MsgTransaction::Exchange(u32 ms)
{
    ThrowIfFailed(layer.SendMessage(session, request));
    ThrowIfFailed(layer.WaitReply(session, transaction, reply, ms));
}

}  // namespace QvUUE
