/*
 * Shows an event to the network object even when no callback is set, then returns the callback's
 * answer.
 */
#include "QvNetClientOwner.h"

#include "QvNetwork.h"

i32 QvNetClientOwner::Raise(IQvNetClient* client, i32 event, u8* data, u32 length) const
{
    if (network == nullptr)
        return kQvNetErrNoNetwork;
    network->CheckInternetResult(event);
    if (callback == nullptr)
        return kQvNetErrNoClient;
    return callback(event, client, context, data, length);
}
