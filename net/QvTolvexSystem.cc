/*
 * Runs a session with a server over one network client: requests are written as hump chains and
 * queued in the order written, so a finished packet belongs to the head of the queue. The client's
 * events enter through TolvexCallback, and a packet end or an error takes the head off and settles
 * it. A disconnect or certain refusals lead to one retry on the message thread, after a new
 * authentication where needed. The session lock guards sending and authenticating, the queue lock
 * the queue; where both are held, the session lock is taken first. Initialize must succeed before
 * a request can be sent.
 */
#include "QvTolvexSystem.h"

#include "IQvNetClient.h"
#include "QvClock.h"
#include "QvNetwork.h"
#include "QvSemaphoreHold.h"
#include "QvTrace.h"

#include <cstdio>
#include <new>

namespace {

// The session whose client events the calling thread is delivering.
thread_local const QvTolvexSystem* deliveringSession = nullptr;

constexpr u32 kUnInitializeWaitMs = 5000;

// HTTP 503, in the row of the 500 to 505 statuses.
constexpr QvResult kHttpServiceUnavailable = QvFailureCode(0x8000202Du);

// Server refusals answered by one re-authentication and one re-send.
bool NeedsReauthentication(QvResult error)
{
    return error == kQvNetErrHttpForbidden || error == kQvNetErrHttpNotFound || error == kHttpServiceUnavailable ||
           error == kQvTolvexErrSessionExpired;
}

QvStringEx Number(const char* format, u32 value)
{
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return QvStringEx(text);
}

// For the two hump events the data pointer is the address of a live hump object, not packet bytes,
// so it is cast and never parsed. The packet end event carries a result byte instead and must not
// come through here.
const QvTolvexHump* HumpOf(const u8* data)
{
    return reinterpret_cast<const QvTolvexHump*>(data);
}

}  // namespace

QvTolvexSystem::QvTolvexSystem(QvNetwork* network, const char* appId, u32 appVersion, u32 tolvexVersion,
                               u32 timeoutSeconds)
    : network(network), appId(appId), appVersion(appVersion), tolvexVersion(tolvexVersion),
      timeoutSeconds(timeoutSeconds)
{
    _Trace(QvStringEx("Creating Tolvex system with timeout of: ") + Number("%u", timeoutSeconds) + "\n", 1);
    // The first lock that cannot be set up ends construction by the exception. The destructor does
    // not run for an object whose constructor threw, so UnInitialize never meets half-made locks.
    if (!sessionLock.Init(1, nullptr) || !queueLock.Init(1, nullptr) || !authenticationLock.Init(1, nullptr) ||
        !firmwareAccessLock.Init(1, nullptr) || !InitAccessEvents())
        throw QvTolvexSystemError();
    messageThread.AttachMessageMap(MessageHandler, this, DropMessage);
}

QvTolvexSystem::~QvTolvexSystem()
{
    firmwareLog.Close();
    static_cast<void>(UnInitialize());
}

// Clears stopping, so a session can be started again after UnInitialize. The message thread is
// started before the address and the network are checked, so it may be running even when this
// fails; UnInitialize stops it.
QvResult QvTolvexSystem::Initialize(const QvStringEx& url)
{
    _Trace(QvStringEx("Initializing tolvex: ") + url + "\n", 1);
    QvSemaphoreHold hold(sessionLock);
    stopping = false;
    if (!messageThread.Start())
        return kQvErrOutOfMemory;
    if (url.IsEmpty())
        return kQvErrInvalidParameter;
    serverUrl = url;
    if (network == nullptr) {
        _Trace("Error! Couldn't aquire network!\n", 2);
        return kQvNetErrNetwork;
    }
    // An existing client is kept. A repeated call with another address then only changes
    // serverUrl, which the next BeginConnect uses.
    if (client.load() == nullptr)
        client = network->OpenNetworkClient(url, TolvexCallback, this, false);
    return client.load() != nullptr ? kQvOK : kQvTolvexErrNoClient;
}

QvResult QvTolvexSystem::UnInitialize()
{
    // Set first: a server's WAIT on the read thread ends on it.
    stopping = true;
    // An authentication may hold the session lock until its answer arrives, so the wait is bounded
    // and the teardown goes on either way. The outcome is kept to decide below who has to release
    // the lock.
    const bool locked = sessionLock.TryWaitSem(kUnInitializeWaitMs);
    // A message handler (a retry, a re-authentication) may be writing on the
    // client: it ends before the client goes.
    static_cast<void>(messageThread.Stop(kUnInitializeWaitMs));
    if (IQvNetClient* old = client.exchange(nullptr); old != nullptr && network != nullptr) {
        static_cast<void>(old->Shutdown());
        static_cast<void>(old->Close(false));
        network->FreeNetworkClient(old);
    }
    TOLVEXREQUEST* dropped = TakeQueue();
    while (dropped != nullptr) {
        TOLVEXREQUEST* next = dropped->next;
        DiscardRecord(dropped);
        dropped = next;
    }
    connected = false;
    reconnect = false;
    reauthenticating = false;
    // One release covers both cases: the lock was taken here, or an authentication that will now
    // never finish still holds it. If the wait timed out and no authentication holds it, some
    // other caller does and must release it. The exchange stands first so that the flag is cleared
    // in either case.
    if (sessionLockHeldByAuthentication.exchange(false) || locked)
        static_cast<void>(sessionLock.ReleaseSem());
    DropReadResponses();
    return kQvOK;
}

QvStringEx QvTolvexSystem::GetServerUrl() const
{
    return serverUrl;
}

bool QvTolvexSystem::AuthInProgress()
{
    // The flag covers a re-authentication from the moment it starts to wait for the session lock.
    // Other authentications are found by probing authenticationLock with a zero wait and giving it
    // back at once.
    if (reauthenticating.load())
        return true;
    if (!authenticationLock.TryWaitSem(0))
        return true;
    static_cast<void>(authenticationLock.ReleaseSem());
    return false;
}

void QvTolvexSystem::DropReadResponses()
{
    // HandleReadResponses sends whatever answerChain points to at the packet end, so the pointer
    // must be cleared along with the deletion or deleted humps would be sent.
    QvTolvexHump::DeleteChain(answerChain);
    answerChain = nullptr;
}

bool QvTolvexSystem::OnReadThread() const
{
    return deliveringSession == this;
}

void QvTolvexSystem::CloseDroppedConnection()
{
    IQvNetClient* current = client.load();
    // The read thread must not wait here for its own end, so it leaves the work to BeginConnect.
    // The exchange comes last in the condition: the reconnect flag is used up only when the close
    // really follows.
    if (current == nullptr || OnReadThread() || !reconnect.exchange(false))
        return;
    static_cast<void>(current->Shutdown());
    static_cast<void>(current->Close(false));
}

QvResult QvTolvexSystem::BeginConnect()
{
    IQvNetClient* current = client.load();
    if (current == nullptr || network == nullptr)
        return kQvTolvexErrNotInitialized;
    if (network->IsOffline())
        return kQvNetErrOffline;
    if (connected)
        return kQvOK;
    if (reconnect.exchange(false)) {
        // Under the queue lock no thread is waited for: the old connection's
        // read thread may itself wait for that lock. Its thread is handed over.
        static_cast<void>(current->Shutdown());
        static_cast<void>(current->Close(true));
    }
    // Set before the connect starts: a disconnect reported meanwhile on the read thread clears it,
    // and setting it afterwards would wipe that out.
    connected = true;
    const QvResult begun = current->BeginConnect(serverUrl);
    if (QvFailed(begun)) {
        _Trace(QvStringEx("Error initializing connection to URL: ") + serverUrl + "\n", 2);
        connected = false;
    }
    return QvFailed(begun) ? begun : kQvOK;
}

// The caller holds the queue lock across both the write and the append, so the queue has the order
// of the packets on the wire. Answers are matched to the head by order alone, and a gap between
// the two steps could give one request another's answer. On failure the record is not queued and
// stays with the caller.
QvResult QvTolvexSystem::WriteAndAppend(TOLVEXREQUEST* record)
{
    const QvResult connect = BeginConnect();
    if (QvFailed(connect))
        return connect;
    IQvNetClient* current = client.load();
    if (current == nullptr)
        return kQvTolvexErrNoClient;
    // What is passed is the address of the first hump, with the size of a pointer as length, not a
    // serialised packet.
    const QvResult written = current->Write(IQvNetClient::kCmdTolvexHumps, reinterpret_cast<const u8*>(record->humps),
                                            sizeof(QvTolvexHump*));
    if (QvFailed(written))
        return written;
    record->packetNumber = packetCounter++;
    Append(record);
    return kQvOK;
}

QvResult QvTolvexSystem::QueueRequest(REQTYPE type, REQUESTCALLBACK callback, void* context, QvTolvexHump* humps)
{
    // This must come before the queue lock is taken: the close may wait for the read thread, which
    // may itself be waiting for that lock.
    CloseDroppedConnection();
    auto* record = new (std::nothrow) TOLVEXREQUEST();
    if (record == nullptr)
        return kQvErrOutOfMemory;
    record->type = type;
    record->callback = callback;
    record->context = context;
    record->humps = humps;
    record->session = this;
    QvResult result;
    {
        QvSemaphoreHold hold(queueLock);
        // Restarts the idle clock. Without it, a request sent after a long quiet spell could be
        // cancelled by the next idle event, before the server had time to answer.
        activityMs = QvClock::NowMs();
        result = WriteAndAppend(record);
    }
    if (QvFailed(result)) {
        record->humps = nullptr;  // the caller keeps them
        FreeRecord(record);
    }
    return result;
}

i32 QvTolvexSystem::TolvexCallback(i32 event, IQvNetClient* client, void* context, u8* data, u32 length)
{
    auto* session = static_cast<QvTolvexSystem*>(context);
    // The previous value is restored afterwards rather than null, so that a delivery nested in
    // another one leaves the outer session marked for OnReadThread.
    const QvTolvexSystem* outer = deliveringSession;
    deliveringSession = session;
    const i32 answer = session->OnResponse(event, client, data, length);
    deliveringSession = outer;
    return answer;
}

i32 QvTolvexSystem::OnResponse(i32 event, IQvNetClient*, u8* data, u32 length)
{
    const u64 now = QvClock::NowMs();
    // Idle events return before activityMs is refreshed, or the timeout could never be reached.
    // With a timeout of 30 seconds, a gap of 30000 ms goes on and 30001 ms cancels. The u64 cast
    // keeps the multiplication from overflowing for large timeouts.
    if (event == kQvNetEvtIdle)
        return now - activityMs.load() > u64(timeoutSeconds) * 1000 ? kQvErrCancelled : kQvNetEvtIdle;
    activityMs = now;
    switch (event) {
    case kQvTolvexEvtHump: {
        const u32 expected = EstimateHumpTime(HumpOf(data));
        QvSemaphoreHold hold(queueLock);
        if (queue != nullptr)
            queue->bytesExpected += expected;
        return event;
    }
    case kQvTolvexEvtHumpProcess: {
        auto* hump = const_cast<QvTolvexHump*>(HumpOf(data));
        const QvResult handled = ProcessHump(hump);
        QvSemaphoreHold hold(queueLock);
        // The first failure in a packet sticks, since later humps only write while the result is
        // still kQvOK. The hump's own result code counts only when handling succeeded and the code
        // is not 0.
        if (queue != nullptr && queue->result == kQvOK) {
            queue->result = handled;
            if (QvSucceeded(handled) && hump->GetResultCode() != 0)
                queue->result = TolvexResponseToQvResult(hump->GetResultCode());
        }
        return event;
    }
    case kQvTolvexEvtPacketEnd: {
        QvResult code = length == 1 && data != nullptr ? TolvexResponseToQvResult(*data) : kQvTolvexErrUnreadable;
        // Humps collected as answers to the server go out now, and the outcome of sending them
        // replaces the packet's own result byte.
        if (answerChain != nullptr)
            code = HandleReadResponses();
        // The head's result is copied in its own scope so that the queue lock is free again before
        // ResponseError or ResponseComplete takes it. The packet's failure goes before a hump's
        // failure, and only when both are good does the request complete.
        QvResult headResult = kQvOK;
        {
            QvSemaphoreHold hold(queueLock);
            if (queue != nullptr)
                headResult = queue->result;
        }
        if (QvFailed(code))
            ResponseError(code);
        else if (QvFailed(headResult))
            ResponseError(headResult);
        else
            ResponseComplete(code);
        return event;
    }
    case kQvNetErrChainNotVerified:
    case kQvNetErrHostMismatch:
        return event;
    case kQvNetErrSslClosed:
    case kQvNetErrSslSyscall:
        // The connection ends with the disconnect that follows, whose retry
        // rules hold for every request still waiting.
        return event;
    case kQvNetErrDisconnected:
        // The flags only note the loss. The old connection is closed later by
        // CloseDroppedConnection or BeginConnect, because this runs on the read thread that
        // belongs to it.
        connected = false;
        reconnect = true;
        FailQueued(kQvNetErrDisconnected);
        return event;
    default:
        if (event < 0)
            ResponseError(event);
        return event;
    }
}

// Continues a conversation in which the server asked for data: the answers form a new packet with
// its own end, so the head gets a successor record. The callback and context move to the
// successor, and the head then completes without calling anyone. The chain is taken out of
// answerChain first and deleted whether or not the write succeeds.
QvResult QvTolvexSystem::HandleReadResponses()
{
    QvTolvexHump* chain = answerChain;
    answerChain = nullptr;
    IQvNetClient* current = client.load();
    if (current == nullptr) {
        QvTolvexHump::DeleteChain(chain);
        return kQvNetErrNetwork;
    }
    QvSemaphoreHold hold(queueLock);
    const QvResult written =
        current->Write(IQvNetClient::kCmdTolvexHumps, reinterpret_cast<const u8*>(chain), sizeof(QvTolvexHump*));
    QvTolvexHump::DeleteChain(chain);
    if (QvFailed(written))
        return written;
    TOLVEXREQUEST* head = queue;
    if (head == nullptr)
        return kQvTolvexErrNoHeadRequest;
    auto* successor = new (std::nothrow) TOLVEXREQUEST();
    if (successor == nullptr)
        return kQvErrOutOfMemory;
    *successor = *head;
    // The copy above brought along the head's links, counters and hump pointer. They are reset
    // because the head still owns its humps, and sharing them would delete the chain twice; next
    // is reset by Append.
    successor->successor = nullptr;
    successor->bytesDone = 0;
    successor->bytesExpected = 0;
    successor->humps = nullptr;
    successor->packetNumber = packetCounter++;
    successor->retried = 0;
    successor->session = this;
    head->successor = successor;
    head->callback = nullptr;
    head->context = nullptr;
    _Trace(QvStringEx("Updating request packet (") + Number("%u", head->packetNumber) + ") to packet (" +
               Number("%u", successor->packetNumber) + ").\n",
           0);
    Append(successor);
    return kQvOK;
}

void QvTolvexSystem::Append(TOLVEXREQUEST* record)
{
    record->next = nullptr;
    // Walking the links rather than the records lets an empty queue need no special case: tail
    // then still points at queue itself. The caller holds the queue lock.
    TOLVEXREQUEST** tail = &queue;
    while (*tail != nullptr)
        tail = &(*tail)->next;
    *tail = record;
}

QvTolvexSystem::TOLVEXREQUEST* QvTolvexSystem::TakeQueue()
{
    QvSemaphoreHold hold(queueLock);
    TOLVEXREQUEST* taken = queue;
    queue = nullptr;
    return taken;
}

QvTolvexSystem::TOLVEXREQUEST* QvTolvexSystem::TakeHead()
{
    QvSemaphoreHold hold(queueLock);
    TOLVEXREQUEST* head = queue;
    if (head != nullptr) {
        queue = head->next;
        head->next = nullptr;
    }
    return head;
}

void QvTolvexSystem::ReleaseSessionLockOfAuthentication()
{
    // Cleared first: a re-authentication waiting for the lock sets it again
    // once it holds it.
    reauthenticating = false;
    if (sessionLockHeldByAuthentication.exchange(false))
        static_cast<void>(sessionLock.ReleaseSem());
}

void QvTolvexSystem::ResponseComplete(QvResult result)
{
    TOLVEXREQUEST* head = TakeHead();
    if (head == nullptr) {
        _Trace("WARNING: Tolvex got complete response, but no request available?\n", 2);
        return;
    }
    // An authentication can take several packets. A head with a successor is only an intermediate
    // one, so the session lock is kept until the record without a successor completes.
    if (head->type == kReqAuthenticate && head->successor == nullptr) {
        if (QvFailed(result)) {
            _Trace("Re-authentication failed.\n", 2);
        } else if (head->cookieReceived) {
            if (!head->authenticationReported)
                _Trace("Re-authentication complete.\n", 1);
            head->authenticationReported = 1;
        } else {
            // Waiters must see a failure, not a session without a cookie.
            _Trace("Authentication ended without a session cookie.\n", 2);
            result = kQvTolvexErrNoCookie;
        }
        ReleaseSessionLockOfAuthentication();
    }
    NoteFirmwareUpdateEnd(head, result);
    // The callback is null for a head whose conversation went on in a successor. The record is
    // freed right after the call, so a callback must not keep the pointer.
    if (head->callback != nullptr)
        head->callback(result, head, head->context);
    FreeRecord(head);
}

void QvTolvexSystem::ResponseError(QvResult error)
{
    if (TOLVEXREQUEST* head = TakeHead())
        HandleFailure(head, error);
}

void QvTolvexSystem::FailQueued(QvResult error)
{
    // The whole queue is detached before any record is handled, so a request that a callback
    // queues meanwhile lands in a fresh queue and is not failed with the old ones.
    TOLVEXREQUEST* taken = TakeQueue();
    while (taken != nullptr) {
        TOLVEXREQUEST* next = taken->next;
        taken->next = nullptr;
        HandleFailure(taken, error);
        taken = next;
    }
}

void QvTolvexSystem::HandleFailure(TOLVEXREQUEST* record, QvResult error)
{
    if (record->type == kReqAuthenticate) {
        if (QvFailed(error)) {
            _Trace("Re-authentication failed.\n", 2);
            ReleaseSessionLockOfAuthentication();
        }
        EndRequest(record, error);
        return;
    }
    const bool disconnected = error == kQvNetErrDisconnected;
    if (!disconnected && !NeedsReauthentication(error)) {
        EndRequest(record, error);
        return;
    }
    if (disconnected)
        _Trace("Disconnected with packets pending. Attempting retry.\n", 2);
    // The caller gets the error that started the retry, not the latest one: a request first
    // refused as forbidden and then hit by a disconnect ends as forbidden.
    if (record->retried) {
        _Trace("Packet has already been retried. It's dead.\n", 2);
        EndRequest(record, record->firstError);
        return;
    }
    if (disconnected)
        _Trace("Retrying packet....\n", 2);
    record->retried = 1;
    record->firstError = error;
    PostRetry(kMsgRetry, error, record);
}

void QvTolvexSystem::PostRetry(u32 message, QvResult error, TOLVEXREQUEST* record)
{
    // The code is carried in a pointer-sized message parameter and turned back by MessageHandler.
    // Once the post succeeds the message side owns the record, so nothing here touches it again.
    void* code = reinterpret_cast<void*>(static_cast<intptr_t>(error));
    if (messageThread.PostMsg(message, code, record))
        return;
    if (stopping)
        DiscardRecord(record);
    else
        EndRequest(record, record->firstError);
}

void QvTolvexSystem::EndRequest(TOLVEXREQUEST* record, QvResult result)
{
    // The record stays alive through the callback and the trace that follows it, and is freed only
    // as the last step.
    record->result = result;
    NoteFirmwareUpdateEnd(record, result);
    if (record->callback != nullptr)
        record->callback(result, record, record->context);
    _Trace(QvStringEx("Request error from packet: ") + Number("%u", record->packetNumber) + "\n", 0);
    FreeRecord(record);
}

void QvTolvexSystem::DiscardRecord(TOLVEXREQUEST* record)
{
    // A re-authentication carries the request it re-sends; without its
    // callback that request would never be freed.
    if (record->type == kReqAuthenticate && record->callback == ReAuthCallback) {
        // The context of a re-authentication is the waiting request itself. A carried login goes
        // through this function again, so that its callback gets the final call described below;
        // other requests are freed without one.
        auto* carried = static_cast<TOLVEXREQUEST*>(record->context);
        if (carried->type == kReqLogin)
            DiscardRecord(carried);
        else
            FreeRecord(carried);
    }
    // A started authentication or firmware access holds its lock and the
    // device until its request ends: its waiter must not wait for ever. A
    // login's caller owns a context that only its final call frees.
    if (record->callback == AuthTolvexCallback || record->callback == FirmAccessTolvexCallback ||
        (record->type == kReqLogin && record->callback != nullptr))
        record->callback(kQvErrCancelled, record, record->context);
    FreeRecord(record);
}

void QvTolvexSystem::FreeRecord(TOLVEXREQUEST* record)
{
    // The humps go with the record. A caller that wants to keep them must set the field to null
    // first, as QueueRequest does on failure.
    QvTolvexHump::DeleteChain(record->humps);
    delete record;
}

void QvTolvexSystem::MessageHandler(void* context, u32 message, void* param1, void* param2)
{
    auto* session = static_cast<QvTolvexSystem*>(context);
    auto* record = static_cast<TOLVEXREQUEST*>(param2);
    if (message == kMsgRetry)
        session->ErrorMsgHandler(static_cast<QvResult>(reinterpret_cast<intptr_t>(param1)), record);
    else if (message == kMsgResendAfterAuth)
        session->ResendAfterAuthentication(record);
}

void QvTolvexSystem::DropMessage(void*, u32 message, void*, void* param2)
{
    if (message == kMsgRetry || message == kMsgResendAfterAuth)
        DiscardRecord(static_cast<TOLVEXREQUEST*>(param2));
}

void QvTolvexSystem::ErrorMsgHandler(QvResult error, TOLVEXREQUEST* record)
{
    // A re-authentication holds the session lock for its whole conversation:
    // requests are refused from now on rather than wait for it.
    const bool reauthenticate = error != kQvNetErrDisconnected;
    if (reauthenticate)
        reauthenticating = true;
    if (!sessionLock.WaitSem()) {
        reauthenticating = false;
        EndRequest(record, record->firstError);
        return;
    }
    if (reauthenticate)
        reauthenticating = true;
    if (stopping) {
        reauthenticating = false;
        FreeRecord(record);
        static_cast<void>(sessionLock.ReleaseSem());
        return;
    }
    _Trace("QvTolvexSystem::ErrorMsgHandler got error message to process....\n", 2);
    // After a mere disconnect the session id is still kept, so the packet is sent again without a
    // new authentication.
    if (!reauthenticate) {
        _Trace("HTTP disconnect error received on network error handler. Retrying packet.\n", 2);
        ReQueueRequest(record);
        _Trace("Done processing error message.\n", 2);
        static_cast<void>(sessionLock.ReleaseSem());
        return;
    }
    _Trace("Retrying authentication...\n", 2);
    // The refused session id is dropped, so NeedsAuth reports true until the server has given a
    // new one.
    ClearSessionId();
    if (IQvNetClient* current = client.load()) {
        static_cast<void>(current->Close(false));
        connected = false;
        reconnect = false;
        // The closed connection's disconnect is not reported: the requests
        // written behind this one are re-sent (or ended) here, in order.
        FailQueued(kQvNetErrDisconnected);
    }
    IQvTolvexClientStelkoHW* device = hardware.load();
    // The device is locked here only if nobody has it locked already, and deviceLockedForRetry
    // records that. The later unlocks test the flag, so a lock held by someone else is left alone.
    if (device != nullptr && !device->TolvexIsHWLocked()) {
        if (!device->TolvexLockHW(kDeviceLockMs)) {
            _Trace("Authentication retry aborted (failed to lock hardware)\n", 2);
            reauthenticating = false;
            // The lock is released before EndRequest runs the callback. A callback that sends a
            // new request would otherwise wait for a lock held by its own thread.
            static_cast<void>(sessionLock.ReleaseSem());
            EndRequest(record, record->firstError);
            return;
        }
        deviceLockedForRetry = true;
    }
    // Set before the authentication is queued, because its answer may be handled on the read
    // thread before the call below returns, and that end releases the lock only if it finds this
    // flag set.
    sessionLockHeldByAuthentication = true;
    const QvResult queued = InternalAuthenticate(ReAuthCallback, record, false, false);
    if (QvSucceeded(queued))
        return;  // the authentication's end releases the session lock
    sessionLockHeldByAuthentication = false;
    reauthenticating = false;
    if (deviceLockedForRetry.exchange(false) && device != nullptr)
        device->TolvexUnlockHW();
    static_cast<void>(sessionLock.ReleaseSem());
    EndRequest(record, record->firstError);
}

// Runs on the read thread; the re-send goes through the message thread, so
// that the read thread never waits for the session lock.
void QvTolvexSystem::ReAuthCallback(i32 result, TOLVEXREQUEST* authentication, void* context)
{
    if (authentication == nullptr || authentication->type != kReqAuthenticate || result == kProgress)
        return;
    QvTolvexSystem* session = authentication->session;
    auto* record = static_cast<TOLVEXREQUEST*>(context);
    if (QvSucceeded(result) && authentication->cookieReceived && !authentication->resentAfterAuthentication) {
        authentication->resentAfterAuthentication = 1;
        if (authentication->successor != nullptr)
            authentication->successor->resentAfterAuthentication = 1;
    }
    if (session->deviceLockedForRetry.exchange(false))
        if (IQvTolvexClientStelkoHW* device = session->hardware.load())
            device->TolvexUnlockHW();
    // The re-send is posted whatever the result was. The record is already marked as retried, so
    // if it is refused again HandleFailure ends it with its first error instead of starting
    // another round.
    session->PostRetry(kMsgResendAfterAuth, result, record);
}

void QvTolvexSystem::ReQueueRequest(TOLVEXREQUEST* record)
{
    CloseDroppedConnection();
    QvResult result;
    {
        QvSemaphoreHold hold(queueLock);
        record->retried = 1;
        // The result is cleared because OnResponse stores a hump's outcome only while it is kQvOK;
        // an old failure would hide the answer to the new packet.
        record->result = kQvOK;
        result = WriteAndAppend(record);
    }
    if (QvFailed(result))
        EndRequest(record, record->firstError);
}

void QvTolvexSystem::ResendAfterAuthentication(TOLVEXREQUEST* record)
{
    // This blocks only the message thread. The authentication gave up the session lock before its
    // callback posted this message, so the wait is for other senders at most.
    if (!sessionLock.WaitSem()) {
        EndRequest(record, record->firstError);
        return;
    }
    if (stopping)
        FreeRecord(record);
    else
        ReQueueRequest(record);
    static_cast<void>(sessionLock.ReleaseSem());
}

QvResult QvTolvexSystem::InternalAuthenticate(REQUESTCALLBACK callback, void* context, bool withDevice,
                                              bool serverSide)
{
    IQvTolvexClientStelkoHW* device = hardware.load();
    if (device == nullptr)
        return kQvTolvexErrNoDevice;
    deviceFlavour = withDevice;
    // The identity comes as a set: with a device, the app id, app version and protocol version are
    // the device's own; without one they are the session's.
    auto* hump = new (std::nothrow)
        QvTolvexHump(withDevice ? QvTOLVEXTAG("CWTI") : appId, withDevice ? kDeviceAppVersion : appVersion,
                     QvTOLVEXTAG("AUTH"), QvTOLVEXTAG("BEGN"), withDevice ? kDeviceTolvexVersion : tolvexVersion);
    if (hump == nullptr)
        return kQvErrOutOfMemory;
    const u32 serial = device->TolvexGetHWESN();
    if (serial == 0) {
        _Trace("Error getting barcode.\n", 2);
        delete hump;
        return kQvTolvexErrDeviceRead;
    }
    bool built = hump->AddAttribute(QvTOLVEXTAG("BARC"), serial);
    const QvStringEx version = DeviceVersionText(device->TolvexGetHWVersion());
    if (version.IsEmpty()) {
        _Trace("Error getting firmware version.\n", 2);
        delete hump;
        return kQvTolvexErrDeviceRead;
    }
    built = built && hump->AddAttribute(QvTOLVEXTAG("FWVR"), static_cast<const unsigned char*>(version),
                                        version.LengthBytes());
    if (serverSide)
        built = built && hump->AddAttribute(QvTOLVEXTAG("SRVS"), 1u);
    if (!built) {
        delete hump;
        return kQvErrOutOfMemory;
    }
    // Reset before the request is queued, since its answer may arrive on the read thread at once
    // and would otherwise be overwritten by this value.
    authenticationResult = kQvTolvexErrAuthInProgress;
    const QvResult queued = QueueRequest(kReqAuthenticate, callback, context, hump);
    if (QvFailed(queued))
        delete hump;
    return queued;
}

bool QvTolvexSystem::NeedsAuth()
{
    return network != nullptr && network->GetSessionIdString().IsEmpty();
}

void QvTolvexSystem::ClearSessionId()
{
    if (network != nullptr)
        network->SetSessionIdString(serverUrl, "");
}

// The returned value is a byte count, which OnResponse adds to bytesExpected. A WRTE hump with 512
// bytes of DATA gives 512. A READ hump holds the wanted size as a number, so four bytes of DATA
// with the value 4096 give 4096, and DATA of another length gives 0.
u32 QvTolvexSystem::EstimateHumpTime(const QvTolvexHump* hump)
{
    if (hump == nullptr)
        return 0;
    const QvTolvexAttrib* data = hump->GetAttributeByName(QvTOLVEXTAG("DATA"));
    const u32 command = hump->GetCommand().Word();
    if (command == QvFourCC("WRTE") || command == QvFourCC("WRTV"))
        return data != nullptr ? data->GetDataLength() : 0;
    if (command == QvFourCC("READ"))
        return data != nullptr && data->GetDataLength() == 4 ? data->GetDataUint32() : 0;
    return 0;
}
