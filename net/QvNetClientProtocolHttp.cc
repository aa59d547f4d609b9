/*
 * Speaks HTTP/1.1 over a child connection. Connect picks the route and the child URL,
 * OnChildOpened sends what TLS needs, and Write turns the method commands into SendQuery, which
 * writes a head and then the body. Incoming data goes to the parser, and the hooks react to what a
 * response asks for, such as a redirect on the same or a new connection. The request fields used
 * by both the owner's and the child's threads sit under requestLock, while reusable tells whether
 * this connection may take another request.
 */
#include "QvNetClientProtocolHttp.h"

#include "QvLockHold.h"
#include "QvNetUtils.h"
#include "QvNetwork.h"
#include "QvTrace.h"
#include "QvUrlReference.h"

namespace {

// Indexed by REQUEST_TYPE in RequestHead, so the order must match that enum; index 1 gives "GET".
const char* const kMethodTexts[] = {"", "GET", "POST", "OPTIONS", "HEAD", "PUT", "DELETE", "TRACE"};

std::string Text(const QvStringEx& text)
{
    return std::string(static_cast<const char*>(text), text.LengthBytes());
}

QvStringEx EffectivePort(QvNetwork& network, const QvStringEx& url)
{
    const QvStringEx port = network.GetUrlField(url, QvNetwork::kFieldPort);
    if (!port.IsEmpty())
        return port;
    return network.GetUrlField(url, QvNetwork::kFieldScheme).CompareNoCase("https") == 0 ? "443" : "80";
}

}  // namespace

QvNetClientProtocolHttp::~QvNetClientProtocolHttp()
{
    // Closed here and not left to the base destructor, because the child's thread calls the
    // virtual OnChildRead, which uses members of this class that would be gone by then.
    static_cast<void>(Close(false));
}

bool QvNetClientProtocolHttp::ParseStatus(const QvStringEx& line, u32& status)
{
    return QvHttpResponseParser::ParseStatus(line, status);
}

QvResult QvNetClientProtocolHttp::BeginConnect(const QvStringEx& url)
{
    return Connect(url, nullptr);
}

// ending is null for the owner's own connect; for a redirect it is the child that has just ended,
// and the connect goes ahead only while that child is still current. Every refusal before the
// request fields are stored leaves the earlier request untouched.
QvResult QvNetClientProtocolHttp::Connect(const QvStringEx& url, const IQvNetClient* ending)
{
    QvNetwork* network = GetNetwork();
    if (network == nullptr)
        return kQvNetErrNoNetwork;
    // Checked again as the child is replaced; here so that a stale redirect
    // leaves the owner's new request fields alone.
    if (ending != nullptr && !IsCurrentChild(ending))
        return kQvNetErrClosed;
    QvStringEx user, password, host, scheme, port, path, query, fragment;
    if (!network->SplitUrl(url, user, password, host, scheme, port, path, query, fragment))
        return kQvErrInvalidParameter;  // no URL, or a host no URL can name
    const bool secure = scheme.CompareNoCase("https") == 0;
    if (!secure && scheme.CompareNoCase("http") != 0) {
        _Trace("Unsupported protocol sent to QvNetClientProtocolHttp.\n", 2);
        return kQvNetErrUnsupportedScheme;
    }
    // The host is later written into the HOST line, where a line break would start another header.
    if (QvNetUtils::HasControlOrBlank(host)) {
        _Trace("Refused an HTTP host holding a control character or blank.\n", 2);
        return kQvErrInvalidParameter;
    }
    if (port.IsEmpty())
        port = secure ? "443" : "80";
    const bool proxy = network->UseProxy(url);
    IQvNetworkClientApp* app = network->GetApp();
    {
        QvLockHold hold(requestLock);
        if (app != nullptr)
            userAgentLine = app->GetHTTPUserAgentString();
        currentUrl = url;
        tls = secure;
        peerName = host;
        // With a proxy, https gives kTunnel and the child scheme "proxys", http gives kProxy and
        // "proxy". Without one both are kDirect, with "ssl" for https and "tcp" for http.
        route = !proxy ? Route::kDirect : secure ? Route::kTunnel : Route::kProxy;
    }
    const char* childScheme = proxy ? (secure ? "proxys" : "proxy") : (secure ? "ssl" : "tcp");
    const QvStringEx childUrl = network->BuildUrl("", "", host, childScheme, port, "", "", "");
    // Reset before the child opens, since its first event may arrive before this call returns.
    parser.Reset();
    reusable = true;
    endedByOwner = false;
    redirectPending = false;
    return ending == nullptr ? QvNetClientProtocol::BeginConnect(childUrl) : ReplaceChild(ending, childUrl);
}

QvResult QvNetClientProtocolHttp::OnChildOpened()
{
    QvStringEx name;
    Route childRoute;
    {
        QvLockHold hold(requestLock);
        if (!tls)
            return kQvOK;
        name = peerName;
        childRoute = route;
    }
    // Written to the child directly: through Write, these commands could be queued behind the
    // requests they have to precede.
    const std::shared_ptr<IQvNetClient> opened = GetChild();
    if (opened == nullptr)
        return kQvOK;  // closed meanwhile
    // The data is the address of a pointer to the name, not its text, and the length is the size
    // of that pointer. Both are locals, so the address is good only until this method returns.
    const QvStringEx* pointer = &name;
    static_cast<void>(opened->Write(kCmdPeerName, reinterpret_cast<const u8*>(&pointer), sizeof pointer));
    // tls is set, so the route is kTunnel or kDirect; only the direct one sends kCmdStartTls from
    // here.
    if (childRoute == Route::kTunnel)
        return kQvOK;
    return opened->Write(kCmdStartTls, nullptr, 0);
}

QvResult QvNetClientProtocolHttp::Shutdown()
{
    reusable = false;
    // OnDisconnected hands the parser the opposite of this flag, so an end the owner asked for is
    // told apart from the connection's own.
    endedByOwner = true;
    return QvNetClientProtocol::Shutdown();
}

void QvNetClientProtocolHttp::EndConnection()
{
    reusable = false;
    // Calls the base Shutdown so that endedByOwner stays as it was; the override would mark this
    // end as the owner's.
    static_cast<void>(QvNetClientProtocol::Shutdown());
}

QvResult QvNetClientProtocolHttp::Write(CMD command, const u8* data, u32 length)
{
    // Turned away before any command is looked at, once the connection has ended, is being shut
    // down or has announced its last response.
    if (!reusable)
        return kQvNetErrMustResend;
    if (command == kCmdHttpForgetMethod) {
        QvLockHold hold(requestLock);
        method = kRequestNone;
        return kQvOK;
    }
    if (command < kCmdHttpGet || command > kCmdHttpTrace)
        return QvNetClientProtocol::Write(command, data, length);
    QvStringEx url;
    {
        QvLockHold hold(requestLock);
        url = currentUrl;
    }
    if (url.IsEmpty())
        return kQvNetErrNoClient;
    // Data passed with GET or TRACE is dropped; the other methods, HEAD and DELETE included, keep
    // theirs.
    const bool withoutBody = command == kCmdHttpGet || command == kCmdHttpTrace;
    // Relies on the commands from kCmdHttpGet to kCmdHttpTrace running in the order of
    // REQUEST_TYPE, three higher; the range check above bounds the result.
    return SendQuery(static_cast<REQUEST_TYPE>(command - 3), url, withoutBody ? nullptr : data,
                     withoutBody ? 0 : length);
}

QvResult QvNetClientProtocolHttp::SendQuery(REQUEST_TYPE requestMethod, const QvStringEx& url,
                                            const u8* requestBody, u32 length)
{
    {
        // Stored before anything is written, so that a response handled on the child's thread
        // finds them: AnswersHeadRequest reads method and OnRedirect takes body for a resend.
        // requestBody must not point into body, which is cleared before the copy.
        QvLockHold hold(requestLock);
        method = requestMethod;
        body.clear();
        if (length != 0)
            body.assign(requestBody, requestBody + length);
    }
    const std::string head = RequestHead(requestMethod, url, length);
    QvResult written =
        QvNetClientProtocol::Write(kCmdData, reinterpret_cast<const u8*>(head.data()), static_cast<u32>(head.size()));
    // A request that is only partly out cannot be resumed on this connection, so either failed
    // write ends it and later calls to Write get kQvNetErrMustResend.
    if (QvFailed(written)) {
        _Trace("Error writing HTTP query!\n", 2);
        EndConnection();
        return written;
    }
    if (length == 0)
        return kQvOK;
    written = QvNetClientProtocol::Write(kCmdData, requestBody, length);
    if (QvFailed(written)) {
        _Trace("Error writing HTTP data\n", 2);
        EndConnection();
        return written;
    }
    return kQvOK;
}

std::string QvNetClientProtocolHttp::RequestHead(REQUEST_TYPE requestMethod, const QvStringEx& url, u32 length)
{
    // Not null when reached through Write: that needs a currentUrl, which Connect stores only
    // after testing the network object.
    QvNetwork& network = *GetNetwork();
    Route requestRoute;
    QvStringEx userAgent;
    {
        QvLockHold hold(requestLock);
        requestRoute = route;
        userAgent = userAgentLine;
    }
    const QvUrlReference target(Text(url));
    std::string head = kMethodTexts[requestMethod <= kRequestTrace ? requestMethod : kRequestNone];
    const auto line = [&head](const char* name, const std::string& value) {
        head += name;
        head += value;
        head += "\r\n";
    };
    // A plain proxy learns the origin from the request line and so needs the absolute form; direct
    // and tunnelled requests use the origin form. The name " " supplies the blank after the
    // method.
    line(" ", (requestRoute == Route::kProxy ? target.AbsoluteForm() : target.OriginForm()) + " HTTP/1.1");
    line("HOST: ", Text(network.GetUrlField(url, QvNetwork::kFieldHost)));
    line("Accept-Encoding: ", "identity");
    if (length != 0)
        line("Content-Length: ", std::to_string(length));
    line("Accept-Language: ", "en");
    const QvStringEx cookie = network.GetSessionIdString(url);
    if (!cookie.IsEmpty())
        line("Cookie: ", Text(cookie));
    // Proxy credentials go to the proxy only: never inside a tunnel, never
    // to an origin.
    if (requestRoute == Route::kProxy) {
        const QvStringEx authorization = network.GetProxyAuthHeader();
        if (!authorization.IsEmpty())
            line("", Text(authorization));
    }
    // The stored string is a whole header line, name included, so an empty name goes before it.
    if (!userAgent.IsEmpty())
        line("", Text(userAgent));
    head += "\r\n";
    return head;
}

i32 QvNetClientProtocolHttp::OnChildRead(i32 event, IQvNetClient* child, u8* data, u32 length)
{
    switch (event) {
    case kQvNetEvtData:
        return parser.Feed(data, length);
    case kQvNetEvtSecure:
        // Parsing starts afresh on the secure channel, so nothing parsed before it carries over
        // into the response.
        parser.Reset();
        return ClientCallback(event, data, length);
    case kQvNetErrDisconnected:
        return OnDisconnected(child);
    default:
        return ClientCallback(event, data, length);
    }
}

// A body that runs to the end of the connection completes here; a redirect
// that needs a new connection is followed on it, unless the owner closed or
// connected this client anew meanwhile.
i32 QvNetClientProtocolHttp::OnDisconnected(const IQvNetClient* ended)
{
    // Cleared before the parser is told, so that an OnRedirect from here on takes the branch for a
    // new connection.
    reusable = false;
    parser.ConnectionEnded(!endedByOwner);
    if (!redirectPending)
        return ClientCallback(kQvNetErrDisconnected, nullptr, 0);
    redirectPending = false;
    // Copied because the new child's thread may run OnRedirect, which overwrites both members,
    // while the request is still being sent.
    const QvStringEx url = redirectUrl;
    const std::vector<u8> resent = redirectBody;
    QvResult result = Connect(url, ended);
    // The owner closed or reconnected this client first, so the redirect is given up and only the
    // disconnect is reported.
    if (result == kQvNetErrClosed)
        return ClientCallback(kQvNetErrDisconnected, nullptr, 0);
    if (QvSucceeded(result))
        result = SendQuery(redirectMethod, url, resent.data(), static_cast<u32>(resent.size()));
    // The owner is not told of the disconnect when the redirected request is on its way; on
    // failure it gets the error first and then the disconnect.
    if (QvSucceeded(result))
        return kQvOK;
    static_cast<void>(ClientCallback(result, nullptr, 0));
    return ClientCallback(kQvNetErrDisconnected, nullptr, 0);
}

i32 QvNetClientProtocolHttp::OnResponseEvent(i32 event, u8* data, u32 length)
{
    return ClientCallback(event, data, length);
}

bool QvNetClientProtocolHttp::AnswersHeadRequest()
{
    // Locked because the owner may start another request from its own thread. The answer to a HEAD
    // has no body, whatever its Content-Length says.
    QvLockHold hold(requestLock);
    return method == kRequestHead;
}

void QvNetClientProtocolHttp::OnProxyChallenge(const QvStringEx& challenge)
{
    if (IQvNetworkClientApp* app = GetNetwork()->GetApp())
        app->HTTPProxyAuthRequest(challenge);
}

void QvNetClientProtocolHttp::OnLastResponseOnConnection()
{
    // The child is not shut down, so the current response can still be read while Write refuses
    // new requests.
    reusable = false;
}

void QvNetClientProtocolHttp::OnMustShutDown()
{
    EndConnection();
}

// Ends in one of three ways: the redirect is refused, put off until the disconnect event, or
// followed at once on this connection.
void QvNetClientProtocolHttp::OnRedirect(const QvStringEx& location, bool seeOther)
{
    QvStringEx current;
    {
        QvLockHold hold(requestLock);
        current = currentUrl;
        // With seeOther a POST of 5 bytes becomes a GET without a body; otherwise the same method
        // and bytes are sent again.
        redirectMethod = seeOther ? kRequestGet : method;
        redirectBody = seeOther ? std::vector<u8>() : body;
    }
    redirectUrl = QvUrlReference(Text(location)).ResolvedAgainst(QvUrlReference(Text(current))).Text().c_str();
    if (LeavesTls(current, redirectUrl)) {
        // Following it would send the request, and the session cookie with
        // it, in the clear.
        _Trace("Refused a redirect from https to http.\n", 2);
        // The callback takes a writable buffer, so the text is copied into a local that lasts only
        // for the call.
        std::string text = kQvNetInsecureRedirectText;
        static_cast<void>(ClientCallback(kQvNetErrInsecureRedirect, reinterpret_cast<u8*>(text.data()),
                                         static_cast<u32>(text.size())));
        EndConnection();
        return;
    }
    if (!reusable || !SameOrigin(current, redirectUrl)) {
        // Set before the connection is ended, so that OnDisconnected finds it.
        redirectPending = true;
        EndConnection();  // the new connection is made on the disconnect event
        return;
    }
    parser.Reset();
    {
        QvLockHold hold(requestLock);
        // Moved on before sending, so that a further relative redirect resolves against the new
        // address.
        currentUrl = redirectUrl;
    }
    const std::vector<u8> resent = redirectBody;
    const QvResult sent = SendQuery(redirectMethod, redirectUrl, resent.data(), static_cast<u32>(resent.size()));
    if (QvFailed(sent))
        static_cast<void>(ClientCallback(sent, nullptr, 0));
}

// True only for https to http; the opposite direction is allowed and, as the schemes differ, gets
// a new connection.
bool QvNetClientProtocolHttp::LeavesTls(const QvStringEx& url, const QvStringEx& target)
{
    QvNetwork& network = *GetNetwork();
    return network.GetUrlField(url, QvNetwork::kFieldScheme).CompareNoCase("https") == 0 &&
           network.GetUrlField(target, QvNetwork::kFieldScheme).CompareNoCase("http") == 0;
}

bool QvNetClientProtocolHttp::SameOrigin(const QvStringEx& url, const QvStringEx& other)
{
    QvNetwork& network = *GetNetwork();
    return network.GetUrlField(url, QvNetwork::kFieldScheme)
                   .CompareNoCase(network.GetUrlField(other, QvNetwork::kFieldScheme)) == 0 &&
           network.GetUrlField(url, QvNetwork::kFieldHost)
                   .CompareNoCase(network.GetUrlField(other, QvNetwork::kFieldHost)) == 0 &&
           EffectivePort(network, url) == EffectivePort(network, other);
}
