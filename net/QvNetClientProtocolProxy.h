// QvNetClientProtocolProxy: the client an HTTP client opens in place of a
// socket while a proxy is in use. For "proxy" (plain HTTP) it only connects
// to the proxy, and the HTTP client sends its requests in absolute form. For
// "proxys" it asks the proxy for a tunnel to the origin with CONNECT and
// holds every write back until the proxy's reply has been read through its
// blank line; then it starts TLS with the origin inside the tunnel and lets
// the held writes follow, so nothing of the request leaves in plain text.
// A refusal hands a 407's challenge to the application first. The network
// object's connect time-out bounds the wait for the proxy from the start of
// the connection: a CONNECT reply not ended by then refuses the tunnel, and
// a plain request with no byte of answer by then ends the connection, both
// with kQvNetErrProxy.
// Writes may come from any thread; events arrive on the socket's read
// thread. A client whose lock over the held writes could not be set up
// answers kQvErrOutOfMemory to Init, Shutdown and Close.
#pragma once

#include "QvClock.h"
#include "QvHttpResponseParser.h"
#include "QvNetClientProtocol.h"

#include <string>

// A proxy's reply to CONNECT, read through the blank line that ends its
// head whatever its status; the body of a refusal is never read. A 407's
// challenge is kept for the application (QvProxyChallenge's rule). Used on
// the read thread only.
class QvProxyConnectReply {
public:
    // Longer reply lines refuse the tunnel.
    static constexpr u32 kMaxLineBytes = 64 * 1024;

    enum class Outcome {
        kIncomplete,  // more bytes are needed
        kAccepted,    // status 200 and the blank line, nothing after it
        kRefused,     // another status once its head has ended, no status
                      // line, a NUL byte, an overlong line, or bytes after
                      // the blank line of a 200 (only the origin could have
                      // sent them, and it cannot speak first)
    };

    void Reset();
    // Reads the next bytes of the reply; the reply is over at kAccepted or
    // kRefused, and later bytes are not read: the outcome stays.
    Outcome Read(const u8* data, u32 length);
    // True, with the challenge, when the reply was a 407 whose head has
    // ended and held a Proxy-Authenticate line; only once.
    bool TakeChallenge(QvStringEx& challenge);

private:
    Outcome ReadLine(bool lastByte);

    std::string line;
    u32 status = 0;
    bool statusSeen = false;
    Outcome outcome = Outcome::kIncomplete;
    QvProxyChallenge challenge;
    bool challengeReady = false;
};

class QvNetClientProtocolProxy : public QvNetClientProtocol {
public:
    QvNetClientProtocolProxy();
    // Closes the connection first: its read thread calls into this object.
    ~QvNetClientProtocolProxy() override;

    [[nodiscard]] QvResult Init(QvNetwork& network, QvNetClientCallback callback, void* context) override;
    // url names the origin: "proxy://host:port" or "proxys://host:port"
    // (ports 80 and 443 when none is given). The socket goes to the network
    // object's proxy for that origin. kQvNetErrUnsupportedScheme for another
    // scheme (traced), kQvErrInvalidParameter for a URL SplitUrl refuses or a
    // host or port a request head cannot hold (nothing is sent);
    // kQvNetErrProxy, also raised, when no proxy is set, it has no host or
    // no socket to it can be opened.
    [[nodiscard]] QvResult BeginConnect(const QvStringEx& url) override;
    // The owner ends the connection: no failure is raised for it.
    [[nodiscard]] QvResult Shutdown() override;
    [[nodiscard]] QvResult Close(bool deferThread) override;
    // Reads the CONNECT reply while the tunnel is pending. Raises
    // kQvNetEvtProxyReached once the proxy is reached (connected for "proxy",
    // tunnel open for "proxys"); kQvNetErrProxy, then ends the connection,
    // when the proxy refused the tunnel (a 407's challenge goes to the
    // application's HTTPProxyAuthRequest first), ended the connection before
    // it stood, or left the reply unfinished for the network object's
    // connect time-out, counted from BeginConnect on the socket's idle and
    // data events. For "proxy" the same when a request was written and the
    // proxy sent no byte before that time-out or before the connection
    // ended (the owner's own end aside). Everything else passes up.
    [[nodiscard]] i32 OnChildRead(i32 event, IQvNetClient* child, u8* data, u32 length) override;

protected:
    // Sends the CONNECT head before any other write.
    [[nodiscard]] QvResult OnChildOpened() override;
    // Holds writes other than the peer name while the tunnel is pending and
    // refuses them (kQvNetErrProxy) once it was refused.
    [[nodiscard]] QvResult ForwardToChild(CMD command, const u8* data, u32 length) override;

private:
    enum class Tunnel {
        kNone,     // "proxy": writes pass straight through
        kPending,  // CONNECT sent: writes are held
        kOpen,
        kRefused,  // refused, unreachable or failed: nothing more is sent
    };

    QvStringEx MakeConnectHead(const QvStringEx& authority);
    Tunnel CurrentTunnel();
    // The connection ended before the proxy was reached, the tunnel stood or
    // a plain request had any answer, and not at the owner's word.
    bool EndedTooEarly();
    // "proxy": a request was written and no byte of answer came yet.
    bool AwaitsFirstAnswer();
    // The tunnel stands: kQvNetEvtProxyReached, start of TLS, then the held
    // writes.
    [[nodiscard]] i32 OpenTunnel();
    // The proxy has had the network object's connect time-out to answer
    // since BeginConnect.
    bool ReplyOverdue() const;
    // Traces the missing answer, refuses the tunnel and ends the connection.
    [[nodiscard]] i32 GiveUpOnReply();
    // A 407's challenge goes to the application, which may set credentials
    // for the next request.
    void HandChallengeToApp();
    // Drops the held writes and raises kQvNetErrProxy.
    void RefuseTunnel();
    [[nodiscard]] QvResult FailToReachProxy();

    bool tunnelWanted = false;
    QvStringEx originHost;   // the tunnel's far end, checked against its certificate
    QvStringEx connectHead;  // carries the proxy credentials: never traced
    // Read thread only, reset before the socket opens.
    bool reached = false;
    bool answered = false;  // "proxy": a byte of answer came
    QvDeadline replyDeadline;
    QvProxyConnectReply reply;

    QvSemaphore heldLock;
    bool heldLockReady;
    Tunnel tunnel = Tunnel::kNone;  // guarded by heldLock
    bool endedByOwner = false;      // guarded by heldLock
    bool requestSent = false;       // guarded by heldLock
    QvNetWriteQueue held;           // guarded by heldLock
};
