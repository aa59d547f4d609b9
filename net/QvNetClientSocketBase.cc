/*
 * Runs one TCP connection, with TLS started on request, on a read thread of its own while callers
 * on other threads queue writes and wake it. Init builds the shared Connection, BeginConnect opens
 * the descriptors and starts the thread, and the thread resolves, connects and then loops in poll,
 * raising events to the owner. Client and thread each hold a reference to the Connection, so the
 * thread can finish after the client has let go. A stop is a flag plus a wake-up through an
 * eventfd, and the gate event tells other threads that the connect attempt is over.
 */
#include "QvNetClientSocketBase.h"

#include "QvClock.h"
#include "QvNetTlsContext.h"
#include "QvNetUtils.h"
#include "QvNetwork.h"
#include "QvSemaphoreHold.h"
#include "QvSyncEvent.h"
#include "QvTrace.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <string>

namespace {

// Real milliseconds left until the deadline, for poll.
int RealMsUntil(QvDeadline deadline)
{
    if (deadline == QvClock::kNoDeadline)
        return -1;
    // Rounded up, so that 0.4 ms left gives 1 and poll does not spin on zero time-outs just before
    // the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A deadline already passed gives 0, which makes poll look once without waiting. The cap keeps
    // the cast within int.
    return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1'000'000'000)) : 0;
}

// kWoken means a stop: WaitFor absorbs the wake-ups that come from queued writes and goes on
// waiting.
enum class Readiness { kReady, kWoken, kTimedOut, kFailed };

}  // namespace

// Everything the read thread uses. Shared by the client and its read thread;
// the last one to let go closes the descriptors and frees the TLS session.
struct QvNetClientSocketBase::Connection {
    ~Connection()
    {
        // SSL_free accepts null, so a plain connection needs no test. It leaves the descriptor
        // open, because SSL_set_fd does not hand over ownership, hence the separate close.
        SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    [[nodiscard]] i32 Raise(i32 event, u8* data = nullptr, u32 length = 0) { return owner.Raise(client, event, data, length); }

    void Wake()
    {
        // An eventfd takes 8-byte writes and adds them up: three wake-ups before a drain leave a
        // count of 3, which one read clears.
        const u64 one = 1;
        if (wakeFd >= 0)
            static_cast<void>(!::write(wakeFd, &one, sizeof one));
    }

    void DrainWake()
    {
        // The read sets the counter back to zero. Left undrained, the descriptor would stay
        // readable and each poll would return at once.
        u64 count = 0;
        static_cast<void>(!::read(wakeFd, &count, sizeof count));
    }

    bool HasQueuedData()
    {
        QvSemaphoreHold hold(queueLock);
        return !queue.IsEmpty();
    }

    // Waits for the socket to become ready for events, for a wake-up or
    // for the deadline.
    Readiness WaitFor(short events, QvDeadline deadline)
    {
        for (;;) {
            if (shuttingDown.load())
                return Readiness::kWoken;
            // poll reports POLLERR and POLLHUP unasked, so kReady can also mean a broken socket.
            // The caller learns which from its next call on the socket.
            pollfd fds[2] = {{fd, events, 0}, {wakeFd, POLLIN, 0}};
            // The time-out is worked out anew from the fixed deadline, so signals and wake-ups do
            // not prolong the wait: woken after 3 s of 10 s, it waits 7 s more.
            const int ready = ::poll(fds, 2, RealMsUntil(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready < 0)
                return Readiness::kFailed;
            if (ready == 0)
                return Readiness::kTimedOut;
            // If the socket is ready too, nothing is lost: the next poll reports it again.
            if (fds[1].revents != 0) {
                DrainWake();
                continue;  // the loop head tells a stop from a write
            }
            return Readiness::kReady;
        }
    }

    // Set before the read thread starts, then only read.
    QvNetClientOwner owner;
    IQvNetClient* client = nullptr;
    // Permits a handshake but does not start one; that happens when the thread reaches a queued
    // kCmdStartTls.
    bool tls = false;
    QvStringEx host;
    u16 port = 0;
    int fd = -1;
    int wakeFd = -1;
    std::unique_ptr<u8[]> buffer;
    u32 bufferSize = QvNetClientSocketBase::kBufferSize;

    // Set by Close, or by the read thread when a callback answers kQvErrCancelled; it is not
    // cleared again.
    std::atomic<bool> shuttingDown{false};
    std::atomic<STATE> state{kStateClosed};
    // Closed from creation until the read thread has connected or failed.
    QvSyncEvent gate;
    // Set once the client holds its thread object, so that a callback may
    // hand it over (Close(true)).
    QvSyncEvent owned;

    QvSemaphore queueLock;
    QvNetWriteQueue queue;    // guarded by queueLock
    // Copied once when the handshake starts, so a name set later has no effect on it. Left empty,
    // it makes the certificate check fail.
    QvStringEx expectedPeer;  // guarded by queueLock

    // Read thread only.
    SSL* ssl = nullptr;
    // Chooses between the SSL calls and plain recv and send. It is already true while the
    // handshake runs, and false again if that fails.
    bool tlsActive = false;
    bool handshakeAttempted = false;
};

// The body of one connection's read thread: resolve, connect, then serve
// reads, queued writes and the handshake until the connection ends. It works
// only on the shared Connection.
class QvNetSocketReader {
public:
    using Connection = QvNetClientSocketBase::Connection;

    explicit QvNetSocketReader(Connection& c) : c(c) {}

    void Run()
    {
        static_cast<void>(c.owned.Wait(QvClock::GiveUpMs(QvNetClientSocketBase::kGateWaitMs)));
        if (Connect())
            Serve();
        c.state.store(IQvNetClient::kStateIdle);
        static_cast<void>(c.Raise(kQvNetErrDisconnected));
        // Nothing of the client is touched from here on.
        if (c.ssl != nullptr && c.tlsActive)
            static_cast<void>(SSL_shutdown(c.ssl));
    }

private:
    // Resolves and connects; false after raising the failure.
    bool Connect()
    {
        // Zero stands for "no address": an empty host name skips the resolver and fails in the
        // same way as a name that does not resolve.
        u32 address = 0;
        if (!c.host.IsEmpty()) {
            c.state.store(IQvNetClient::kStateResolving);
            static_cast<void>(c.Raise(kQvNetEvtResolving));
            if (!c.owner.network->GetAddressFromHostName(c.host, address))
                address = 0;
        }
        if (address == 0) {
            c.state.store(IQvNetClient::kStateIdle);
            // The gate opens before the failure is raised, so a callback that calls Close on this
            // thread does not wait for a signal only this thread can give.
            static_cast<void>(c.gate.Fire());
            static_cast<void>(c.Raise(kQvNetErrResolve));
            return false;
        }
        c.state.store(IQvNetClient::kStateConnecting);
        static_cast<void>(c.Raise(kQvNetEvtConnecting));
        const QvResult connected = ConnectTo(address);
        // A stop during the wait comes back as kQvOK, so the flag is tested as well. It ends the
        // attempt without a failure event.
        if (QvFailed(connected) || c.shuttingDown.load()) {
            c.state.store(IQvNetClient::kStateIdle);
            static_cast<void>(c.gate.Fire());
            if (QvFailed(connected))
                static_cast<void>(c.Raise(connected));
            return false;
        }
        // Stored before the gate opens: a Shutdown waiting there reads the state again afterwards
        // and must find it connected to half-close the socket.
        c.state.store(IQvNetClient::kStateConnected);
        static_cast<void>(c.Raise(kQvNetEvtConnected));
        static_cast<void>(c.gate.Fire());
        return true;
    }

    // Connects without blocking: the call normally answers EINPROGRESS, then poll waits for the
    // outcome within the network object's connect time-out, and a stop can interrupt it.
    [[nodiscard]] QvResult ConnectTo(u32 address)
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = c.owner.network->HostToNetwork(c.port);
        peer.sin_addr.s_addr = c.owner.network->HostToNetwork(address);
        if (::connect(c.fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0)
            return kQvOK;
        if (errno != EINPROGRESS)
            return QvNetUtils::GetLastSocketError();
        switch (c.WaitFor(POLLOUT, QvClock::After(c.owner.network->GetConnectTimeoutMs()))) {
        case Readiness::kWoken:
            return kQvOK;  // stopping: the caller sees the flag
        case Readiness::kTimedOut:
            return QvNetUtils::SocketToQvResult(ETIMEDOUT);
        case Readiness::kFailed:
            return QvNetUtils::GetLastSocketError();
        case Readiness::kReady:
            break;
        }
        // Writable means only that the attempt is over; a refused connection reports it too.
        // SO_ERROR holds the outcome, 0 for success.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            return QvNetUtils::GetLastSocketError();
        return error == 0 ? kQvOK : QvNetUtils::SocketToQvResult(error);
    }

    void Serve()
    {
        // Reads and idle events move this deadline, writes do not: a connection that only sends
        // still raises kQvNetEvtIdle after each kIdleMs.
        QvDeadline idleDeadline = QvClock::After(QvNetClientSocketBase::kIdleMs);
        while (!c.shuttingDown.load() && !ended) {
            // POLLOUT is asked for only while something is queued. A socket with room to send is
            // always writable, and poll would otherwise return at once on every round.
            const bool wantWrite = c.HasQueuedData();
            pollfd fds[2] = {{c.fd, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0},
                             {c.wakeFd, POLLIN, 0}};
            // OpenSSL decrypts whole records, so bytes that did not fit the last read lie in the
            // session where poll cannot see them. The zero time-out then makes the loop read them
            // without waiting for the socket.
            const bool tlsPending = c.ssl != nullptr && c.tlsActive && SSL_pending(c.ssl) > 0;
            const int ready = ::poll(fds, 2, tlsPending ? 0 : RealMsUntil(idleDeadline));
            if (ready < 0) {
                if (errno == EINTR)
                    continue;
                _Trace("Error on select\n", 2);
                static_cast<void>(c.Raise(QvNetUtils::kUnknownSocketError));
                continue;
            }
            if (ready == 0 && !tlsPending) {
                WriteQueuedData();
                // The owner can end an idle connection by answering kQvErrCancelled; otherwise a
                // new idle period starts.
                if (c.Raise(kQvNetEvtIdle) == kQvErrCancelled)
                    c.shuttingDown.store(true);
                idleDeadline = QvClock::After(QvNetClientSocketBase::kIdleMs);
                continue;
            }
            if (fds[1].revents != 0)
                c.DrainWake();
            // wantWrite was taken before the wait, so data queued during it did not ask for
            // POLLOUT. The wake-up sends it in this round; if there is no room, the non-blocking
            // send takes nothing and the data stays queued.
            if ((fds[0].revents & POLLOUT) != 0 || (fds[1].revents != 0 && c.HasQueuedData()))
                WriteQueuedData();
            // A hang-up or error also leads to a read, since the read delivers any bytes still
            // waiting and then the end or the error code.
            if (tlsPending || (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                ReadAvailable();
                idleDeadline = QvClock::After(QvNetClientSocketBase::kIdleMs);
            }
        }
    }

    // Reads, and reads again without waiting while the last read filled the
    // buffer; the socket does not block, so an empty one just answers nothing.
    void ReadAvailable()
    {
        for (;;) {
            QvResult status = kQvOK;
            const int count = OnRead(status);
            // An orderly close raises no failure; the owner hears of it through the
            // kQvNetErrDisconnected that Run raises last.
            if (count == 0) {
                ended = true;  // the peer closed
                return;
            }
            if (count < 0) {
                if (QvFailed(status)) {
                    // A failure caused by our own stop is no news to the owner.
                    if (!c.shuttingDown.load())
                        static_cast<void>(c.Raise(status));
                    ended = true;
                }
                return;
            }
            // The next read overwrites this buffer, so the callback must copy whatever it wants to
            // keep.
            if (c.Raise(kQvNetEvtData, c.buffer.get(), static_cast<u32>(count)) == kQvErrCancelled) {
                c.shuttingDown.store(true);
                return;
            }
            // A short read means there is probably nothing more for now: with a 1000-byte buffer,
            // 2500 waiting plain bytes come as 1000, 1000 and 500, and the loop stops. Anything
            // that follows is found by the next round of Serve.
            if (c.shuttingDown.load() || static_cast<u32>(count) < c.bufferSize)
                return;
        }
    }

    // Bytes read (> 0), 0 when the peer closed, or -1 with status: negative
    // for a failure, else nothing to read now.
    int OnRead(QvResult& status)
    {
        if (!c.tlsActive) {
            const ssize_t count = ::recv(c.fd, c.buffer.get(), c.bufferSize, 0);
            if (count >= 0)
                return static_cast<int>(count);
            // None of these is a failure: status stays kQvOK, and poll reports the socket again
            // when there is something to read.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return -1;
            status = QvNetUtils::GetLastSocketError();
            return -1;
        }
        const int count = SSL_read(c.ssl, c.buffer.get(), static_cast<int>(c.bufferSize));
        if (count > 0)
            return count;
        const int kind = SSL_get_error(c.ssl, count);
        // The peer's TLS closing alert is answered as 0, just like a plain close, so ReadAvailable
        // treats both alike.
        if (kind == SSL_ERROR_ZERO_RETURN)
            return 0;
        status = TlsStatus(kind);
        // OpenSSL keeps its errors per thread, and an entry left behind could make SSL_get_error
        // misjudge a later call.
        ERR_clear_error();
        return -1;
    }

    [[nodiscard]] static QvResult TlsStatus(int kind)
    {
        switch (kind) {
        case SSL_ERROR_NONE:
            return kQvNetSslErrorNone;
        case SSL_ERROR_WANT_READ:
            return kQvNetSslWantRead;
        case SSL_ERROR_WANT_WRITE:
            return kQvNetSslWantWrite;
        case SSL_ERROR_WANT_X509_LOOKUP:
            return kQvNetSslWantLookup;
        case SSL_ERROR_SYSCALL:
            return kQvNetErrSslSyscall;
        case SSL_ERROR_ZERO_RETURN:
            return kQvNetErrSslClosed;
        default:
            return kQvNetErrSslOther;
        }
    }

    // One pass over the queue: whole data nodes until one is sent only in
    // part or not at all; a command node ends the pass after its attempt. A
    // send that fails ends the connection with its code.
    void WriteQueuedData()
    {
        // The failure and the command are carried out of the locked block on purpose: callbacks
        // may call Write, and StartTls takes queueLock itself, so either would block on a lock
        // this thread still held.
        QvResult failure = kQvOK;
        std::unique_ptr<QvNetQueueNode> command;
        {
            QvSemaphoreHold hold(c.queueLock);
            while (QvNetQueueNode* node = c.queue.Head()) {
                if (node->command != IQvNetClient::kCmdData) {
                    // Stopping here keeps data queued behind kCmdStartTls from going out in
                    // plaintext in the same pass.
                    command = c.queue.PopHead();
                    break;
                }
                // Resumes where the last attempt stopped: a 1000-byte node with 600 sent passes on
                // the 400 bytes from offset 600. The lock is held, but the socket does not block.
                const int sent = OnWriteData(node->data.get() + node->sent, node->length - node->sent, failure);
                if (sent < 0) {
                    // The node must not be used after this; the break leaves the loop with failure
                    // set.
                    c.queue.Clear();
                    break;
                }
                node->sent += static_cast<u32>(sent);
                if (node->sent < node->length)
                    break;
                // An empty node also gets here, since 0 sent is not less than length 0; it is
                // dropped and does not block the queue.
                static_cast<void>(c.queue.PopHead());
            }
        }
        if (QvFailed(failure)) {
            if (!c.shuttingDown.load())
                static_cast<void>(c.Raise(failure));
            ended = true;
        } else if (command != nullptr && command->command == IQvNetClient::kCmdStartTls && c.tls) {
            // The whole handshake runs inside this call, so no queued data is sent until it has
            // succeeded. A plain client, or any other command, gets here with the node already
            // removed and does nothing more.
            StartTls();
        }
    }

    // Sends from a data node: bytes sent, 0 when none could go now, -1 with
    // a failure status.
    int OnWriteData(const u8* data, u32 length, QvResult& status)
    {
        if (c.handshakeAttempted && !c.tlsActive) {
            // Never plaintext after a handshake was tried.
            status = kQvNetErrHandshake;
            return -1;
        }
        // SSL_write has no defined result for zero bytes, so an empty node is settled before it.
        if (length == 0)
            return 0;
        if (!c.tlsActive) {
            // Without MSG_NOSIGNAL, sending to a connection the peer has closed would raise
            // SIGPIPE, which by default ends the process; with it the call fails with EPIPE.
            const ssize_t sent = ::send(c.fd, data, length, MSG_NOSIGNAL);
            if (sent >= 0)
                return static_cast<int>(sent);
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                return 0;
            status = QvNetUtils::GetLastSocketError();
            return -1;
        }
        const int sent = SSL_write(c.ssl, data, static_cast<int>(length));
        if (sent > 0)
            return sent;
        const int kind = SSL_get_error(c.ssl, sent);
        ERR_clear_error();
        // A TLS write may first need to read. OpenSSL wants the retry to offer the same bytes, and
        // it does: the node stays at the head of the queue with its offset unchanged.
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE)
            return 0;
        status = kind == SSL_ERROR_SSL ? kQvNetErrSslOther : TlsStatus(kind);
        return -1;
    }

    void StartTls()
    {
        if (c.handshakeAttempted)
            return;
        // Set before the attempt, so that a failed handshake also bars plaintext, and a second
        // kCmdStartTls does nothing.
        c.handshakeAttempted = true;
        const QvResult result = SecureConnection();
        if (QvSucceeded(result)) {
            static_cast<void>(c.Raise(kQvNetEvtSecure));
            return;
        }
        // A failed handshake ends the connection; nothing queued goes out.
        static_cast<void>(c.Raise(kQvNetErrHandshake));
        {
            QvSemaphoreHold hold(c.queueLock);
            c.queue.Clear();
        }
        ended = true;
    }

    // Sets up the session, runs the handshake, then checks the chain and the peer's name. Once
    // SSL_new has succeeded, each failure leaves through FailSession, so no half-made session
    // remains.
    [[nodiscard]] QvResult SecureConnection()
    {
        SSL_CTX* context = QvNetTlsContext::Get();
        if (context == nullptr || (c.ssl = SSL_new(context)) == nullptr)
            return kQvNetErrSslSetup;
        // With quiet shutdown, the SSL_shutdown at the end of Run only marks the session closed
        // and sends nothing to the peer.
        SSL_set_quiet_shutdown(c.ssl, 1);
        // Partial writes let a long node advance record by record, matching the sent offset in the
        // queue. The second mode allows a retry from a different buffer address.
        SSL_set_mode(c.ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (SSL_set_fd(c.ssl, c.fd) != 1)
            return FailSession(kQvNetErrSslSetup);
        c.tlsActive = true;
        // A private copy, because peer points into it throughout the handshake while another
        // thread may set a new name.
        QvStringEx expected;
        {
            QvSemaphoreHold hold(c.queueLock);
            expected = c.expectedPeer;
        }
        const char* peer = static_cast<const char*>(expected);
        in_addr literal{};
        // The server name extension carries host names, not addresses, and the two are also
        // matched against different certificate entries below.
        const bool isAddress = ::inet_pton(AF_INET, peer, &literal) == 1;
        if (!expected.IsEmpty() && !isAddress)
            static_cast<void>(SSL_set_tlsext_host_name(c.ssl, peer));

        if (!Handshake()) {
            // Raised in addition to the kQvNetErrHandshake that StartTls raises next, so the owner
            // can tell a bad chain from other failures.
            if (SSL_get_verify_result(c.ssl) != X509_V_OK)
                static_cast<void>(c.Raise(kQvNetErrChainNotVerified));
            return FailSession(kQvNetErrHandshake);
        }
        // Depending on the verify mode, a handshake can complete although the chain did not
        // verify, so success alone is not enough.
        if (SSL_get_verify_result(c.ssl) != X509_V_OK) {
            static_cast<void>(c.Raise(kQvNetErrChainNotVerified));
            return FailSession(kQvNetErrHandshake);
        }
        X509* certificate = SSL_get1_peer_certificate(c.ssl);
        bool matches = false;
        if (certificate != nullptr && !expected.IsEmpty()) {
            // The flag accepts a wildcard only as a whole label: "*.x.y" can match, "a*.x.y"
            // cannot.
            matches = isAddress ? X509_check_ip_asc(certificate, peer, 0) == 1
                                : X509_check_host(certificate, peer, expected.LengthBytes(),
                                                  X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
        }
        if (!matches) {
            // The common name serves the message only, not the decision. The zeroed array gives an
            // empty name when there is no certificate or no such entry.
            char commonName[512] = {};
            if (certificate != nullptr)
                static_cast<void>(X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName,
                                                            commonName, sizeof commonName));
            // Sent with its terminating NUL.
            std::string text = std::string("'") + commonName + "' doesn't match '" +
                               static_cast<const char*>(expected) + "'\n";
            // The text is a local string, valid only during the callback.
            static_cast<void>(c.Raise(kQvNetErrHostMismatch, reinterpret_cast<u8*>(text.data()),
                                      static_cast<u32>(text.size() + 1)));
        }
        X509_free(certificate);
        return matches ? kQvOK : FailSession(kQvNetErrHandshake);
    }

    // The client side of the handshake on the non-blocking socket, within
    // the network object's handshake time-out.
    bool Handshake()
    {
        // One deadline covers the whole handshake, however many rounds it takes; a slow peer does
        // not gain time with each message.
        const QvDeadline deadline = QvClock::After(c.owner.network->GetHandshakeTimeoutMs());
        for (;;) {
            const int answer = SSL_connect(c.ssl);
            if (answer == 1)
                return true;
            const int kind = SSL_get_error(c.ssl, answer);
            short events = 0;
            if (kind == SSL_ERROR_WANT_READ)
                events = POLLIN;
            else if (kind == SSL_ERROR_WANT_WRITE)
                events = POLLOUT;
            else
                return false;
            // A stop, a time-out and a poll failure all end the handshake as failed.
            if (c.WaitFor(events, deadline) != Readiness::kReady)
                return false;
        }
    }

    [[nodiscard]] QvResult FailSession(QvResult result)
    {
        ERR_clear_error();
        SSL_free(c.ssl);
        c.ssl = nullptr;
        c.tlsActive = false;
        return result;
    }

    Connection& c;
    bool ended = false;
};

QvNetClientSocketBase::QvNetClientSocketBase(bool tls) : tls(tls) {}

QvNetClientSocketBase::~QvNetClientSocketBase()
{
    // After a completed Close, or if no thread was ever started, there is nothing to stop.
    if (readThread != nullptr) {
        static_cast<void>(Shutdown());
        static_cast<void>(Close(false));
    }
}

QvResult QvNetClientSocketBase::Init(QvNetwork& network, QvNetClientCallback callback, void* context)
{
    const QvResult based = QvNetClientBase::Init(network, callback, context);
    if (QvFailed(based))
        return based;
    auto made = std::make_shared<Connection>();
    // The gate is auto-reset, so a successful wait uses up its signal. Shutdown and Close
    // therefore fire it again for the next waiter. The owned event stays set once fired.
    if (!made->gate.Init(/*initiallySignalled=*/false, nullptr, /*autoReset=*/true) || !made->owned.InitManualReset() ||
        !made->queueLock.Init(1, nullptr))
        return kQvErrOutOfMemory;
    made->owner = {&network, callback, context};
    made->client = this;
    made->tls = tls;
    // Assigned only when complete, so after a failed Init the other methods find a null connection
    // and refuse.
    connection = made;
    return kQvOK;
}

QvResult QvNetClientSocketBase::BeginConnect(const QvStringEx& url)
{
    QvNetwork* network = GetNetwork();
    if (network == nullptr || connection == nullptr)
        return kQvNetErrNoNetwork;
    if (network->IsOffline())
        return kQvNetErrOffline;
    if (connection->fd >= 0)
        return kQvErrFailure;  // a socket client connects once
    const QvStringEx port = network->GetUrlField(url, QvNetwork::kFieldPort);
    // A URL without a port gives 0. Larger numbers are refused below, since the cast to u16 would
    // turn 65616 into 80.
    const u32 portNumber = port.IsEmpty() ? 0 : static_cast<u32>(port);
    if (portNumber > 0xFFFF)
        return kQvErrInvalidParameter;
    connection->host = network->GetUrlField(url, QvNetwork::kFieldHost);
    connection->port = static_cast<u16>(portNumber);
    return StartConnect();
}

QvResult QvNetClientSocketBase::StartConnect()
{
    Connection& c = *connection;
    c.buffer.reset(new (std::nothrow) u8[c.bufferSize]);
    if (c.buffer == nullptr) {
        static_cast<void>(c.gate.Fire());
        return kQvNetErrNoBuffer;
    }
    c.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    c.wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (c.fd < 0 || c.wakeFd < 0) {
        c.buffer.reset();
        static_cast<void>(c.gate.Fire());
        return kQvNetErrNetwork;
    }
    // A request's head and body go out as separate writes: without this the
    // body waits for the peer's delayed acknowledgement of the head.
    const int noDelay = 1;
    static_cast<void>(::setsockopt(c.fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay));
    c.state.store(kStateIdle);
    // Carries a reference to the Connection through the thread's void pointer. ReadThreadEntry
    // takes it over and frees the holder; if the thread does not start, it is freed here.
    auto* threadContext = new std::shared_ptr<Connection>(connection);
    readThread = std::make_unique<QvThread>(ReadThreadEntry, threadContext);
    if (QvFailed(readThread->Start())) {
        delete threadContext;
        readThread.reset();
        // No thread will open the gate now, and the descriptor is already open, so a later Close
        // would otherwise wait the full kGateWaitMs.
        static_cast<void>(c.gate.Fire());
        return kQvNetErrNetwork;
    }
    static_cast<void>(c.owned.Fire());
    return kQvOK;
}

i32 QvNetClientSocketBase::ReadThreadEntry(void* context)
{
    std::shared_ptr<Connection> c = std::move(*static_cast<std::shared_ptr<Connection>*>(context));
    delete static_cast<std::shared_ptr<Connection>*>(context);
    QvNetSocketReader(*c).Run();
    return 0;
}

QvResult QvNetClientSocketBase::Write(CMD command, const u8* data, u32 length)
{
    // The name is set at once, not queued, so it can be given before BeginConnect. The data is the
    // bytes of a pointer to the string, whose text is copied here.
    if (command == kCmdPeerName) {
        if (connection != nullptr && data != nullptr && length == sizeof(QvStringEx*)) {
            const QvStringEx* name = nullptr;
            std::memcpy(&name, data, sizeof name);
            QvSemaphoreHold hold(connection->queueLock);
            connection->expectedPeer = *name;
        }
        return kQvOK;
    }
    if (connection == nullptr || connection->fd < 0)
        return kQvNetErrClosed;
    const QvResult queued = QueueDataForWrite(command, data, length);
    // The wake-up follows the release of queueLock. Without it, a thread waiting with nothing
    // queued would not ask for POLLOUT and could leave the data until the idle deadline.
    if (QvSucceeded(queued))
        connection->Wake();
    return queued;
}

QvResult QvNetClientSocketBase::QueueDataForWrite(CMD command, const u8* data, u32 length)
{
    if (connection == nullptr)
        return kQvNetErrClosed;
    QvSemaphoreHold hold(connection->queueLock);
    return connection->queue.Append(command, data, length);
}

IQvNetClient::STATE QvNetClientSocketBase::GetState()
{
    // The read thread updates the state in the Connection; the client's own copy answers once
    // Close has dropped that.
    return connection != nullptr ? connection->state.load() : state.load();
}

void QvNetClientSocketBase::SetState(STATE newState)
{
    if (connection != nullptr)
        connection->state.store(newState);
    state.store(newState);
}

QvResult QvNetClientSocketBase::Shutdown()
{
    if (connection == nullptr || connection->fd < 0)
        return kQvNetErrClosed;
    // An attempt under way is given time to finish, so that the half-close below applies to its
    // outcome.
    if (connection->state.load() == kStateConnecting) {
        if (connection->gate.Wait(QvClock::GiveUpMs(kShutdownGateWaitMs)))
            static_cast<void>(connection->gate.Fire());
        else
            _Trace("Warning: connection hung.  Shutting down anyway.\n", 2);
    }
    // Ends sending only; the peer's answer can still be read. In any state other than connected
    // nothing is done, and the result is kQvOK.
    if (connection->state.load() == kStateConnected && ::shutdown(connection->fd, SHUT_WR) != 0)
        return kQvNetErrNetwork;
    return kQvOK;
}

QvResult QvNetClientSocketBase::Close(bool deferThread)
{
    if (connection == nullptr || connection->fd < 0)
        return kQvNetErrClosed;
    // Stop the read thread: flag, both directions shut, wake-up.
    connection->shuttingDown.store(true);
    static_cast<void>(::shutdown(connection->fd, SHUT_RDWR));
    connection->Wake();
    // On a time-out the connection is kept with its stop flag set, so Close can be called again
    // later.
    if (!connection->gate.Wait(QvClock::GiveUpMs(kGateWaitMs)))
        return kQvNetErrStillConnecting;
    static_cast<void>(connection->gate.Fire());

    if (readThread != nullptr) {
        QvNetwork* network = GetNetwork();
        // For a call from inside a callback: the read thread cannot join itself, so its thread
        // object goes to the network to be disposed of.
        if (deferThread) {
            QvThread* thread = readThread.release();
            if (network == nullptr || !network->DisposeClientThread(thread)) {
                // The calling thread is the read thread: it cannot wait for itself.
                static_cast<void>(thread->TimedTerminate(0));
                delete thread;
            }
        } else {
            // A thread that overruns the wait still holds its own reference, so the Connection
            // stays valid until it ends.
            if (readThread->TimedTerminate(QvClock::GiveUpMs(kCloseWaitMs)) == kQvErrWaitTimeout)
                _Trace("Sockets: the read thread did not end in time; left to finish\n", 2);
            readThread.reset();
        }
    }
    state.store(kStateClosed);
    // Drops the client's reference; the descriptors close here or when the read thread lets go,
    // whichever is later.
    connection.reset();
    return kQvOK;
}

QvResult QvNetClientSocketBase::SSLInit(QvNetwork* network)
{
    return QvNetTlsContext::SSLInit(network);
}

QvResult QvNetClientSocketBase::SSLUninit()
{
    return QvNetTlsContext::SSLUninit();
}
