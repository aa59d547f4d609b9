// IQvNetClient: the one interface of every network client (socket, file and
// the protocol clients stacked over them). The owner drives it from any
// thread; events travel up through one callback that runs on the worker
// thread of the transport at the bottom of the stack.
#pragma once

#include "QvNetCodes.h"
#include "QvStringEx.h"

class IQvNetClient;
class QvNetwork;

// (event, client, context, data, length) -> the owner's answer. An answer of
// kQvErrCancelled to a data or idle event ends a socket connection; every
// other answer only travels back down as the lower layer's return value.
using QvNetClientCallback = i32 (*)(i32 event, IQvNetClient* client, void* context, u8* data, u32 length);

class IQvNetClient {
public:
    enum CMD : u32 {
        kCmdData = 0,
        kCmdPeerName = 1,  // data: a QvStringEx*, length: sizeof(QvStringEx*)
        kCmdStartTls = 2,
        // HTTP: forget the request method; requests GET to TRACE (data: the
        // body, dropped for GET and TRACE).
        kCmdHttpForgetMethod = 3,
        kCmdHttpGet = 4,
        kCmdHttpPost = 5,
        kCmdHttpOptions = 6,
        kCmdHttpHead = 7,
        kCmdHttpPut = 8,
        kCmdHttpDelete = 9,
        kCmdHttpTrace = 10,
        // Tolvex: data is the first QvTolvexHump* of a chain, cast to bytes.
        kCmdTolvexHumps = 11,
    };
    enum STATE : u32 {
        kStateClosed = 0,
        kStateIdle = 1,
        kStateResolving = 2,
        kStateConnecting = 3,
        kStateConnected = 4,
        kStateNoChild = 5,
    };

    virtual ~IQvNetClient() = default;

    [[nodiscard]] virtual QvResult Init(QvNetwork& network, QvNetClientCallback callback, void* context) = 0;
    [[nodiscard]] virtual QvResult BeginConnect(const QvStringEx& url) = 0;
    [[nodiscard]] virtual QvResult Shutdown() = 0;
    // deferThread: the caller runs on the client's own worker thread.
    [[nodiscard]] virtual QvResult Close(bool deferThread) = 0;
    [[nodiscard]] virtual QvResult Write(const u8* data, u32 length) = 0;
    [[nodiscard]] virtual QvResult Write(CMD command, const u8* data, u32 length) = 0;
    virtual STATE GetState() = 0;
    virtual void SetState(STATE state) = 0;
    // Raises an event to the owner and answers the owner's answer.
    [[nodiscard]] virtual i32 ClientCallback(i32 event, u8* data, u32 length) = 0;
    [[nodiscard]] virtual QvResult QueueDataForWrite(CMD command, const u8* data, u32 length) = 0;
};
