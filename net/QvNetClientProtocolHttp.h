// QvNetClientProtocolHttp: the HTTP/1.1 client for "http" and "https" URLs.
// At connect time it opens its child: a plain or TLS socket, or a proxy
// client when the network object names a proxy for the URL. It writes one
// request at a time with a fixed header set, reads the answers with
// QvHttpResponseParser, follows redirects within a budget and raises every
// step to its owner as an event; a redirect from https to http is refused.
// The owner writes from any thread; events arrive on the child's read
// thread, where redirects are followed too.
#pragma once

#include "QvHttpResponseParser.h"
#include "QvLock.h"
#include "QvNetClientProtocol.h"

#include <atomic>
#include <string>
#include <vector>

class QvNetClientProtocolHttp : public QvNetClientProtocol, private IQvHttpResponseEvents {
public:
    enum REQUEST_TYPE : u32 {
        kRequestNone = 0,
        kRequestGet = 1,
        kRequestPost = 2,
        kRequestOptions = 3,
        kRequestHead = 4,
        kRequestPut = 5,
        kRequestDelete = 6,
        kRequestTrace = 7,
    };

    QvNetClientProtocolHttp() = default;
    // Closes the child first, so that its thread no longer reaches this.
    ~QvNetClientProtocolHttp() override;

    // Opens the child for the URL's host and port. Nothing is opened for a
    // scheme other than http and https (kQvNetErrUnsupportedScheme) or for a
    // host holding a control character, blank or DEL (kQvErrInvalidParameter).
    [[nodiscard]] QvResult BeginConnect(const QvStringEx& url) override;
    // The owner's end of the connection: later writes answer
    // kQvNetErrMustResend.
    [[nodiscard]] QvResult Shutdown() override;
    using QvNetClientProtocol::Write;
    // Commands kCmdHttpGet to kCmdHttpTrace send a request for the connected
    // URL (kQvNetErrNoClient before BeginConnect); kCmdHttpForgetMethod
    // forgets the method; others go to the child. Once the connection is
    // ending every write answers kQvNetErrMustResend and nothing is queued.
    [[nodiscard]] QvResult Write(CMD command, const u8* data, u32 length) override;
    [[nodiscard]] i32 OnChildRead(i32 event, IQvNetClient* child, u8* data, u32 length) override;

    // A proxy's status line: see QvHttpResponseParser::ParseStatus.
    static bool ParseStatus(const QvStringEx& line, u32& status);

protected:
    // Names the TLS peer and starts TLS (a tunnel starts it itself) before
    // anything written earlier reaches the child.
    [[nodiscard]] QvResult OnChildOpened() override;

private:
    enum class Route {
        kDirect,  // to the origin
        kProxy,   // plain HTTP through a proxy: absolute-form targets
        kTunnel,  // HTTPS through a proxy's tunnel
    };

    [[nodiscard]] i32 OnResponseEvent(i32 event, u8* data, u32 length) override;
    bool AnswersHeadRequest() override;
    void OnProxyChallenge(const QvStringEx& challenge) override;
    void OnLastResponseOnConnection() override;
    void OnMustShutDown() override;
    void OnRedirect(const QvStringEx& location, bool seeOther) override;

    // Writes one request: the head, then the body when there is one.
    [[nodiscard]] QvResult SendQuery(REQUEST_TYPE requestMethod, const QvStringEx& url, const u8* requestBody,
                                     u32 length);
    std::string RequestHead(REQUEST_TYPE requestMethod, const QvStringEx& url, u32 length);
    bool SameOrigin(const QvStringEx& url, const QvStringEx& other);
    // True from an https URL to a plain http one: a redirect refused with
    // kQvNetErrInsecureRedirect.
    bool LeavesTls(const QvStringEx& url, const QvStringEx& target);
    // BeginConnect, or on the read thread of ending a connection in its
    // place (ReplaceChild).
    [[nodiscard]] QvResult Connect(const QvStringEx& url, const IQvNetClient* ending);
    [[nodiscard]] i32 OnDisconnected(const IQvNetClient* ended);
    void EndConnection();

    QvHttpResponseParser parser{*this};

    QvLock requestLock;  // guards the request fields below
    QvStringEx currentUrl;
    REQUEST_TYPE method = kRequestNone;
    std::vector<u8> body;  // of the current request: redirects that keep the method resend it
    Route route = Route::kDirect;
    bool tls = false;
    QvStringEx peerName;
    QvStringEx userAgentLine;

    std::atomic<bool> reusable{true};         // false once the connection is ending
    std::atomic<bool> endedByOwner{false};    // the owner shut the connection down

    // The redirect that waits for the end of the connection (read thread).
    bool redirectPending = false;
    QvStringEx redirectUrl;
    REQUEST_TYPE redirectMethod = kRequestGet;
    std::vector<u8> redirectBody;
};
