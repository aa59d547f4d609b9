/*
 * Reaches an origin through a proxy, passing writes straight through for "proxy" URLs and building
 * a CONNECT tunnel for "proxys" ones. BeginConnect resets the state, asks the network object for
 * the proxy and opens a socket to it; OnChildOpened then sends the CONNECT head. Reply bytes reach
 * OnChildRead, which feeds them to QvProxyConnectReply until it accepts or refuses. OpenTunnel
 * then starts TLS and flushes the held writes, while RefuseTunnel drops them and raises the error.
 * Writers and the read thread meet in the tunnel state, which is guarded by heldLock and decides
 * in ForwardToChild whether a write is queued, refused or sent.
 */
#include "QvNetClientProtocolProxy.h"

#include "QvNetClientProtocolHttp.h"
#include "QvNetUtils.h"
#include "QvNetwork.h"
#include "QvSemaphoreHold.h"
#include "QvTrace.h"
#include "text/QvTextAscii.h"

namespace {

constexpr u32 kStatusTunnelOpen = 200;
constexpr u32 kStatusProxyAuthRequired = 407;

bool IsBlankLine(const std::string& line)
{
    return line == "\n" || line == "\r\n";
}

}  // namespace

void QvProxyConnectReply::Reset()
{
    line.clear();
    status = 0;
    statusSeen = false;
    outcome = Outcome::kIncomplete;
    challenge.Clear();
    challengeReady = false;
}

QvProxyConnectReply::Outcome QvProxyConnectReply::Read(const u8* data, u32 length)
{
    // The partial line and the outcome outlive the call, so a reply may be split between reads at
    // any byte, even between '\r' and '\n'.
    for (u32 i = 0; i < length && outcome == Outcome::kIncomplete; ++i) {
        const char c = static_cast<char>(data[i]);
        // The newline is exempt from the limit: a line may hold kMaxLineBytes bytes plus its '\n'.
        // One more byte before the newline refuses the reply, which bounds the memory a proxy can
        // make this use.
        if (c == '\0' || (c != '\n' && line.size() >= kMaxLineBytes)) {
            outcome = Outcome::kRefused;
            break;
        }
        line += c;
        if (c == '\n') {
            // The argument tells whether this newline is the last byte of the chunk. It matters at
            // the blank line of a 200: a chunk ending in "\r\n\r\n" is accepted, the same chunk
            // with one byte more is refused.
            outcome = ReadLine(i + 1 == length);
            line.clear();
        }
    }
    return outcome;
}

QvProxyConnectReply::Outcome QvProxyConnectReply::ReadLine(bool lastByte)
{
    if (!statusSeen) {
        // Empty lines before the status line are skipped. The line end stays
        // on the line: it is the blank after a status code whose reason
        // phrase is empty.
        if (IsBlankLine(line))
            return Outcome::kIncomplete;
        if (!QvNetClientProtocolHttp::ParseStatus(line.c_str(), status))
            return Outcome::kRefused;
        statusSeen = true;
        return Outcome::kIncomplete;
    }
    if (IsBlankLine(line)) {
        if (status == kStatusTunnelOpen)
            return lastByte ? Outcome::kAccepted : Outcome::kRefused;
        // Set at the blank line and not when the header is met, so a 407 cut off in mid-head
        // yields no challenge.
        challengeReady = status == kStatusProxyAuthRequired;
        return Outcome::kRefused;
    }
    std::string name, value;
    // Header lines of other statuses, and lines that do not split into name and value, are skipped
    // without refusing the reply.
    if (status == kStatusProxyAuthRequired && QvHttpResponseParser::SplitHeaderLine(line, name, value) &&
        qvtext::EqualsNoCase(name, "Proxy-Authenticate"))
        challenge.Offer(value.c_str());
    return Outcome::kIncomplete;
}

bool QvProxyConnectReply::TakeChallenge(QvStringEx& taken)
{
    if (!challengeReady)
        return false;
    challengeReady = false;
    return challenge.Take(taken);
}

// A constructor cannot return the lock's failure, so it is kept for Init, Shutdown and Close to
// report. heldLock must stay declared before heldLockReady: members are initialised in declaration
// order, and this initialiser calls into the lock.
QvNetClientProtocolProxy::QvNetClientProtocolProxy() : heldLockReady(heldLock.Init(1, nullptr)) {}

QvNetClientProtocolProxy::~QvNetClientProtocolProxy()
{
    static_cast<void>(Close(false));
}

QvResult QvNetClientProtocolProxy::Init(QvNetwork& network, QvNetClientCallback callback, void* context)
{
    if (!heldLockReady)
        return kQvErrOutOfMemory;
    return QvNetClientProtocol::Init(network, callback, context);
}

QvResult QvNetClientProtocolProxy::BeginConnect(const QvStringEx& url)
{
    QvNetwork* network = GetNetwork();
    if (network == nullptr)
        return kQvNetErrNoNetwork;
    QvStringEx user, password, host, scheme, port, path, query, fragment;
    if (!network->SplitUrl(url, user, password, host, scheme, port, path, query, fragment))
        return kQvErrInvalidParameter;  // no URL, or a host no URL can name
    const bool tunnelled = scheme.CompareNoCase("proxys") == 0;
    if (!tunnelled && scheme.CompareNoCase("proxy") != 0) {
        _Trace("Unsupported protocol sent to QvNetClientProtocolProxy.\n", 2);
        return kQvNetErrUnsupportedScheme;
    }
    // A colon in the host comes from an authority that could not be split:
    // "host:port" would be ambiguous.
    if (host.IsEmpty() || host.Find(':') >= 0 || QvNetUtils::HasControlOrBlank(port))
        return kQvErrInvalidParameter;
    if (port.IsEmpty())
        port = tunnelled ? "443" : "80";

    tunnelWanted = tunnelled;
    reached = false;
    answered = false;
    // The user's time-out bounds the whole wait for the proxy, the
    // connection to it included: the owner writes its request at once.
    replyDeadline = QvClock::After(network->GetConnectTimeoutMs());
    reply.Reset();
    {
        // The hold must end with this block, because FailToReachProxy below takes heldLock again
        // through RefuseTunnel.
        QvSemaphoreHold hold(heldLock);
        tunnel = Tunnel::kNone;
        endedByOwner = false;
        requestSent = false;
        held.Clear();
    }
    // The proxy chosen for the origin itself, so the system's settings for
    // https apply to tunnels.
    const QvStringEx target = network->BuildUrl("", "", host, tunnelled ? "https" : "http", port, "", "", "");
    QvStringEx proxyHost;
    u32 proxyPort = 0;
    bool useSystem = false;
    if (!network->GetProxy(proxyHost, proxyPort, useSystem, target) || proxyHost.IsEmpty())
        return FailToReachProxy();
    QvStringEx authority(host);
    authority << ":" << port;
    originHost = host;
    // Built before the socket opens, since OnChildOpened sends it as it stands.
    connectHead = tunnelled ? MakeConnectHead(authority) : QvStringEx();

    QvStringEx proxyPortText;
    proxyPortText << proxyPort;
    const QvStringEx proxyUrl =
        network->BuildUrl("", "", proxyHost, tunnelled ? "ssl" : "tcp", proxyPortText, "", "", "");
    if (QvFailed(QvNetClientProtocol::BeginConnect(proxyUrl)) || GetChild() == nullptr)
        return FailToReachProxy();
    return kQvOK;
}

// For "example.org:443" without credentials this gives "CONNECT example.org:443 HTTP/1.1", "Host:
// example.org:443" and a blank line. GetProxyAuthHeader has to return a whole header line without
// its line end, which is added here.
QvStringEx QvNetClientProtocolProxy::MakeConnectHead(const QvStringEx& authority)
{
    QvStringEx head("CONNECT ");
    head << authority << " HTTP/1.1\r\nHost: " << authority << "\r\n";
    const QvStringEx credentials = GetNetwork()->GetProxyAuthHeader();
    if (!credentials.IsEmpty())
        head << credentials << "\r\n";
    head << "\r\n";
    return head;
}

QvResult QvNetClientProtocolProxy::OnChildOpened()
{
    if (!tunnelWanted)
        return kQvOK;
    {
        QvSemaphoreHold hold(heldLock);
        // The connection already ended and said so.
        if (tunnel == Tunnel::kRefused)
            return kQvOK;
        // Set before CONNECT is written: a quick reply would otherwise be passed up as the
        // origin's data, and a write from another thread could slip in ahead of the tunnel.
        tunnel = Tunnel::kPending;
    }
    // The origin is named for the handshake before the proxy can answer: the
    // owner names it only after the open, and a quick proxy would otherwise
    // start TLS with no name to check. The owner's own name still replaces it.
    const QvStringEx* origin = &originHost;
    // The data is the address of a pointer to the name, not the text, hence the pointer's size as
    // length.
    static_cast<void>(GetChild()->Write(kCmdPeerName, reinterpret_cast<const u8*>(&origin), sizeof origin));
    // Written to the child directly, as ForwardToChild would now queue it behind the tunnel it is
    // meant to open.
    return GetChild()->Write(reinterpret_cast<const u8*>(static_cast<const char*>(connectHead)),
                             connectHead.LengthBytes());
}

QvResult QvNetClientProtocolProxy::ForwardToChild(CMD command, const u8* data, u32 length)
{
    // The peer name goes at once: it names the origin for the handshake,
    // and its data points at the caller's text.
    if (command != kCmdPeerName) {
        QvSemaphoreHold hold(heldLock);
        if (command == kCmdData && length != 0)
            requestSent = true;
        // Queued under the lock that OpenTunnel holds while flushing, so a write either joins the
        // queue before the flush or finds the tunnel already open.
        if (tunnel == Tunnel::kPending)
            return held.Append(command, data, length);
        if (tunnel == Tunnel::kRefused)
            return kQvNetErrProxy;
    }
    return QvNetClientProtocol::ForwardToChild(command, data, length);
}

QvResult QvNetClientProtocolProxy::Shutdown()
{
    if (!heldLockReady)
        return kQvErrOutOfMemory;
    {
        QvSemaphoreHold hold(heldLock);
        // Set before the base class ends the connection, so that EndedTooEarly does not take the
        // resulting disconnect for a proxy failure.
        endedByOwner = true;
    }
    return QvNetClientProtocol::Shutdown();
}

QvResult QvNetClientProtocolProxy::Close(bool deferThread)
{
    if (!heldLockReady)
        return kQvErrOutOfMemory;
    {
        QvSemaphoreHold hold(heldLock);
        endedByOwner = true;
    }
    return QvNetClientProtocol::Close(deferThread);
}

QvNetClientProtocolProxy::Tunnel QvNetClientProtocolProxy::CurrentTunnel()
{
    QvSemaphoreHold hold(heldLock);
    return tunnel;
}

bool QvNetClientProtocolProxy::EndedTooEarly()
{
    QvSemaphoreHold hold(heldLock);
    // A refused tunnel has had its failure dealt with, so the disconnect that follows must not
    // raise a second one.
    if (endedByOwner || tunnel == Tunnel::kRefused)
        return false;
    // For "proxy", a GET written and then a disconnect with no byte received counts as too early;
    // after one byte, or with nothing written, it does not.
    return !reached || (tunnelWanted && tunnel != Tunnel::kOpen) || (!tunnelWanted && requestSent && !answered);
}

bool QvNetClientProtocolProxy::AwaitsFirstAnswer()
{
    if (tunnelWanted || answered)
        return false;
    QvSemaphoreHold hold(heldLock);
    return requestSent && tunnel == Tunnel::kNone;
}

i32 QvNetClientProtocolProxy::OnChildRead(i32 event, IQvNetClient*, u8* data, u32 length)
{
    if (event == kQvNetEvtConnected) {
        reached = true;
        // The owner's answer to the connect event is what the child gets back. A tunnel reports
        // kQvNetEvtProxyReached later, from OpenTunnel.
        const i32 answer = ClientCallback(event, data, length);
        if (!tunnelWanted)
            static_cast<void>(ClientCallback(kQvNetEvtProxyReached, nullptr, 0));
        return answer;
    }
    const Tunnel state = CurrentTunnel();
    if (event == kQvNetEvtData && state == Tunnel::kRefused)
        return kQvErrCancelled;
    if (event == kQvNetEvtData && state == Tunnel::kPending) {
        switch (reply.Read(data, length)) {
        case QvProxyConnectReply::Outcome::kIncomplete:
            // The deadline is tested on data as well as on idle, so a proxy that trickles bytes
            // and never lets the socket go idle cannot stretch the wait.
            return ReplyOverdue() ? GiveUpOnReply() : kQvOK;
        case QvProxyConnectReply::Outcome::kAccepted:
            return OpenTunnel();
        case QvProxyConnectReply::Outcome::kRefused:
            HandChallengeToApp();
            RefuseTunnel();
            return kQvErrCancelled;
        }
    }
    if (event == kQvNetEvtIdle && state == Tunnel::kPending && ReplyOverdue())
        return GiveUpOnReply();
    if (event == kQvNetEvtIdle && AwaitsFirstAnswer() && ReplyOverdue()) {
        _Trace("Proxy did not answer the request in time.\n", 2);
        RefuseTunnel();
        return kQvErrCancelled;
    }
    // From the first byte on, the time-out for a plain request no longer applies.
    if (event == kQvNetEvtData && length != 0)
        answered = true;
    // Passing the disconnect up comes last: its owner may delete this
    // client from inside it.
    if (event == kQvNetErrDisconnected && EndedTooEarly())
        RefuseTunnel();
    return ClientCallback(event, data, length);
}

i32 QvNetClientProtocolProxy::OpenTunnel()
{
    // Raised before the lock is taken: an owner that writes from inside this event goes through
    // ForwardToChild, which needs heldLock, and its write joins the queue.
    static_cast<void>(ClientCallback(kQvNetEvtProxyReached, nullptr, 0));
    QvSemaphoreHold hold(heldLock);
    const std::shared_ptr<IQvNetClient> child = GetChild();
    // TLS has to start before the queue is emptied, or the held request would travel in plain
    // text.
    if (child == nullptr || QvFailed(child->Write(kCmdStartTls, nullptr, 0))) {
        tunnel = Tunnel::kRefused;
        held.Clear();
        return kQvErrCancelled;
    }
    // The lock is kept until the state is kOpen, so a write from another thread waits and cannot
    // overtake the held ones. The child is written directly because ForwardToChild would take the
    // lock again.
    while (std::unique_ptr<QvNetQueueNode> node = held.PopHead())
        static_cast<void>(child->Write(node->command, node->data.get(), node->length));
    tunnel = Tunnel::kOpen;
    return kQvOK;
}

bool QvNetClientProtocolProxy::ReplyOverdue() const
{
    // The deadline is fixed at BeginConnect and not restarted by data: with a time-out of 30 s, a
    // connection that took 10 s leaves 20 s for the reply.
    return reached && std::chrono::steady_clock::now() >= replyDeadline;
}

i32 QvNetClientProtocolProxy::GiveUpOnReply()
{
    _Trace("Proxy did not answer the tunnel request in time.\n", 2);
    RefuseTunnel();
    return kQvErrCancelled;
}

void QvNetClientProtocolProxy::HandChallengeToApp()
{
    QvStringEx challenge;
    if (!reply.TakeChallenge(challenge))
        return;
    if (IQvNetworkClientApp* app = GetNetwork()->GetApp())
        app->HTTPProxyAuthRequest(challenge);
}

void QvNetClientProtocolProxy::RefuseTunnel()
{
    {
        // The lock is released before the event is raised, so the owner may write from its
        // callback; that write is answered with kQvNetErrProxy.
        QvSemaphoreHold hold(heldLock);
        tunnel = Tunnel::kRefused;
        held.Clear();
    }
    static_cast<void>(ClientCallback(kQvNetErrProxy, nullptr, 0));
}

// Gives BeginConnect's caller the failure both as an event and as the result, and leaves the
// tunnel refused so that later writes fail too.
QvResult QvNetClientProtocolProxy::FailToReachProxy()
{
    RefuseTunnel();
    return kQvNetErrProxy;
}
