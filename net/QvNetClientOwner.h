// QvNetClientOwner: where a network client raises its events: the network
// object, whose connectivity watch sees every event first, and the owner's
// callback with its context. Held by each client that raises events; set in
// Init, then read on the client's worker thread.
#pragma once

#include "IQvNetClient.h"

struct QvNetClientOwner {
    QvNetwork* network = nullptr;
    QvNetClientCallback callback = nullptr;
    void* context = nullptr;

    // Shows the event to the connectivity watch, then answers the callback's
    // answer for client: kQvNetErrNoNetwork without a network object,
    // kQvNetErrNoClient without a callback.
    i32 Raise(IQvNetClient* client, i32 event, u8* data, u32 length) const;
};
