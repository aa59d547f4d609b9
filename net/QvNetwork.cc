/*
 * Ties the network library together. A process-wide count decides when the platform layer, the TLS
 * context and RiDezavid start and stop, and the scheme of a URL selects the client class. Five
 * regular expressions, compiled once in the constructor, split, escape and unescape URLs; they are
 * shared, so each search runs under expressionLock. Security files and pass phrase must be set
 * before the first Init, which builds the TLS context from them. Events given to
 * CheckInternetResult flip a connected flag, and the connection callback hears only of actual
 * flips.
 */
#include "QvNetwork.h"

#include "QvNetClientFile.h"
#include "QvNetClientProtocolHttp.h"
#include "QvNetClientProtocolProxy.h"
#include "QvNetClientProtocolTolvex.h"
#include "QvNetClientSocketBase.h"
#include "QvNetTlsContext.h"
#include "QvNetUtils.h"
#include "QvLockHold.h"
#include "QvNetworkMac.h"
#include "QvThread.h"
#include "QvTrace.h"
#include "RiDezavid.h"
#include "text/QvTextAscii.h"

#include <initializer_list>
#include <mutex>

namespace {

// Initialised network objects of the process.
std::mutex countMutex;
// Guarded by countMutex. A failed first Init leaves it at 0, so the next Init runs the whole setup
// again.
u32 initialisedCount = 0;

// The character sets escaped by EscapeNetString and FullEscape.
constexpr const char* kEscapeSet = "([\\x00-\\x20\\x7F\";?:@+$,<>#%|])";
// Adds "&", a backslash, "=" and "/" to the first set, for a single value rather than a whole path
// or query: "a/b=c" passes EscapeNetString unchanged, but FullEscape makes it "a%2Fb%3Dc".
constexpr const char* kFullEscapeSet = "([\\x00-\\x20\\x7F\";?:@+$,<>#%|&\\\\=/])";

// "%" and the byte's two upper-case hexadecimal digits, built in place: this
// runs once per escaped byte, so no format call.
QvStringEx PercentOf(const QvStringEx& match, void*)
{
    static constexpr char kHexDigits[] = "0123456789ABCDEF";
    // The cast to u8 keeps the table index in range, since a byte such as 0xE9 may be negative as
    // a char. "?" is 0x3F and gives "%3F".
    const auto byte = static_cast<u8>(static_cast<const char*>(match)[0]);
    const char escaped[4] = {'%', kHexDigits[byte >> 4], kHexDigits[byte & 0x0F], '\0'};
    return QvStringEx(escaped);
}

// "%" and two hexadecimal digits give that byte; other sequences stay.
QvStringEx CharacterOf(const QvStringEx& match, void*)
{
    const int high = qvtext::HexDigitValue(static_cast<const char*>(match)[1]);
    const int low = qvtext::HexDigitValue(static_cast<const char*>(match)[2]);
    // The pattern admits any letter, so "%zz" gets this far and is returned unchanged, while "%41"
    // gives 4 * 16 + 1 = 65, an "A".
    if (high < 0 || low < 0)
        return match;
    QvStringEx character;
    character += static_cast<char>(high * 16 + low);
    return character;
}

}  // namespace

// The caller owns the object and gives it back through Release.
QvNetwork* QvNetwork::Create()
{
    return new QvNetworkMac();
}

void QvNetwork::Release(QvNetwork* network)
{
    delete network;
}

// SplitUrl fetches parts by the group numbers of the first two patterns, so adding or removing a
// bracket there means renumbering its GetArgResult calls. In the authority pattern, group 3 is the
// user, 5 the password, 6 the host and 8 the port.
QvNetwork::QvNetwork()
    : urlExpression("^(([^:/?#]+):)?(//([^/?#]*))?([^?#]*)(\\?([^#]*))?(#(.*))?", /*multiLine=*/true,
                    /*caseSensitive=*/false),
      authorityExpression("^((([^:@/?#]+))(:([^:@/?#]*))?@)?([^:@/?#]+)(:([0-9]+))?", /*multiLine=*/true,
                          /*caseSensitive=*/false),
      escapeSequenceExpression("(%[a-zA-Z0-9]{2})", /*multiLine=*/true, /*caseSensitive=*/false),
      escapeSetExpression(kEscapeSet, /*multiLine=*/true, /*caseSensitive=*/false),
      fullEscapeSetExpression(kFullEscapeSet, /*multiLine=*/true, /*caseSensitive=*/false)
{
    for (QvRegEx* expression : {&urlExpression, &authorityExpression, &escapeSequenceExpression, &escapeSetExpression,
                                &fullEscapeSetExpression}) {
        const QvResult compiled = expression->CompilePattern();
        // Keeps the first failure, as a later success must not hide it. A constructor cannot
        // return it, so Init does.
        if (QvSucceeded(expressionsCompiled))
            expressionsCompiled = compiled;
    }
}

QvNetwork::~QvNetwork()
{
    // UnInit makes the same call, so EndDownloads has to tolerate being run twice.
    EndDownloads();
}

QvResult QvNetwork::Init(IQvNetworkClientApp* application)
{
    if (QvFailed(expressionsCompiled))
        return expressionsCompiled;
    if (initialised)
        return kQvOK;
    // Held through the whole first setup, so a second object cannot count itself in before the TLS
    // context exists.
    std::lock_guard<std::mutex> lock(countMutex);
    if (initialisedCount > 0) {
        ++initialisedCount;
        initialised = true;
        return kQvOK;
    }
    const QvResult apiResult = ApiInit();
    if (QvFailed(apiResult))
        return apiResult;
    // Proxy credentials from the platform are optional: they are used only when both parts are
    // filled, and failing to get them does not fail Init.
    QvStringEx proxyUser;
    QvStringEx proxyPassword;
    if (QvSucceeded(ApiGetUserAndPassword(proxyUser, proxyPassword)) && !proxyUser.IsEmpty() &&
        !proxyPassword.IsEmpty())
        static_cast<void>(SetProxyAuth(proxyUser, proxyPassword, "Basic"));
    const QvResult tlsResult = QvNetTlsContext::SSLInit(this);
    if (QvFailed(tlsResult))
        return tlsResult;
    static_cast<void>(RiDezavid::Init());
    ++initialisedCount;
    app = application;
    initialised = true;
    return kQvOK;
}

QvResult QvNetwork::UnInit()
{
    // Must stay ahead of the teardown below, which frees the TLS context that secure connections
    // use.
    EndDownloads();
    std::lock_guard<std::mutex> lock(countMutex);
    if (!initialised || initialisedCount == 0)
        return kQvOK;
    if (initialisedCount > 1) {
        --initialisedCount;
        return kQvOK;
    }
    // A failure here does not stop the teardown; it is returned once the remaining steps have run.
    const QvResult result = ApiUnInit();
    SetConnectionCallback(nullptr, nullptr);
    initialisedCount = 0;
    static_cast<void>(QvNetTlsContext::SSLUninit());
    static_cast<void>(RiDezavid::Terminate());
    return result;
}

bool QvNetwork::GetLocalHostAddress(u32& address)
{
    QvStringEx name;
    return GetLocalHostName(name) && GetAddressFromHostName(name, address);
}

QvStringEx QvNetwork::ReplaceMatches(QvRegEx& expression, const QvStringEx& text,
                                     QvStringEx (*replace)(const QvStringEx& match, void* context))
{
    QvStringEx result = text;
    // The replace function runs while this lock is held, so it should stay as self-contained as
    // PercentOf and CharacterOf.
    QvLockHold hold(expressionLock);
    static_cast<void>(expression.SearchReplace(result, replace, nullptr));
    return result;
}

QvStringEx& QvNetwork::EscapeNetString(QvStringEx& text)
{
    // "%" is itself in the set, so escaping twice changes the text again: "a b" becomes "a%20b",
    // then "a%2520b".
    text = ReplaceMatches(escapeSetExpression, text, PercentOf);
    return text;
}

void QvNetwork::EscapeNetString(const QvStringEx& in, QvStringEx& out)
{
    out = in;
    EscapeNetString(out);
}

void QvNetwork::FullEscape(const QvStringEx& in, QvStringEx& out)
{
    out = ReplaceMatches(fullEscapeSetExpression, in, PercentOf);
}

QvStringEx& QvNetwork::UnescapeNetString(QvStringEx& text)
{
    text = ReplaceMatches(escapeSequenceExpression, text, CharacterOf);
    return text;
}

void QvNetwork::UnescapeNetString(const QvStringEx& in, QvStringEx& out)
{
    out = in;
    UnescapeNetString(out);
}

bool QvNetwork::SplitUrl(const QvStringEx& url, QvStringEx& user, QvStringEx& password, QvStringEx& host,
                         QvStringEx& scheme, QvStringEx& port, QvStringEx& path, QvStringEx& query,
                         QvStringEx& fragment)
{
    QvStringEx parts[8];
    {
        // This scope must end before the parts are unescaped, because UnescapeNetString takes
        // expressionLock again through ReplaceMatches.
        QvLockHold hold(expressionLock);
        if (!urlExpression.Parse(url))
            return false;
        QvStringEx authority;
        static_cast<void>(urlExpression.GetArgResult(2, parts[kFieldScheme]));
        static_cast<void>(urlExpression.GetArgResult(4, authority));
        static_cast<void>(urlExpression.GetArgResult(5, parts[kFieldPath]));
        static_cast<void>(urlExpression.GetArgResult(7, parts[kFieldQuery]));
        static_cast<void>(urlExpression.GetArgResult(9, parts[kFieldFragment]));
        if (!authority.IsEmpty() && authorityExpression.Parse(authority)) {
            static_cast<void>(authorityExpression.GetArgResult(3, parts[kFieldUser]));
            static_cast<void>(authorityExpression.GetArgResult(5, parts[kFieldPassword]));
            static_cast<void>(authorityExpression.GetArgResult(6, parts[kFieldHost]));
            static_cast<void>(authorityExpression.GetArgResult(8, parts[kFieldPort]));
        } else {
            parts[kFieldHost] = authority;
        }
    }
    // Unescaping drops a NUL, so an escaped one is looked for before.
    const bool hostEscapesNul = parts[kFieldHost].Find(QvStringEx("%00")) >= 0;
    for (QvStringEx& part : parts)
        UnescapeNetString(part);
    // Tested on the decoded host, so "h%2Fx", whose slash shows only now, is refused as well.
    if (hostEscapesNul || QvNetUtils::HoldsNonHostCharacter(parts[kFieldHost]))
        return false;
    user = parts[kFieldUser];
    password = parts[kFieldPassword];
    host = parts[kFieldHost];
    scheme = parts[kFieldScheme];
    port = parts[kFieldPort];
    path = parts[kFieldPath];
    query = parts[kFieldQuery];
    fragment = parts[kFieldFragment];
    return true;
}

QvStringEx QvNetwork::BuildUrl(const QvStringEx& user, const QvStringEx& password, const QvStringEx& host,
                               const QvStringEx& scheme, const QvStringEx& port, const QvStringEx& path,
                               const QvStringEx& query, const QvStringEx& fragment)
{
    // Escaping leaves "/" and a backslash as they are: such a host would be
    // read as another.
    if (QvNetUtils::HoldsNonHostCharacter(host))
        return QvStringEx();
    auto escaped = [this](const QvStringEx& text) {
        QvStringEx out;
        EscapeNetString(text, out);
        return out;
    };
    QvStringEx url;
    if (!scheme.IsEmpty())
        url << escaped(scheme) << "://";
    url << escaped(user);
    if (!password.IsEmpty())
        url << ":" << escaped(password);
    if (!user.IsEmpty() || !password.IsEmpty())
        url << "@";
    url << escaped(host);
    if (!port.IsEmpty())
        url << ":" << escaped(port);
    // The path must bring its own leading "/", as none is added: host "h" with path "a" would give
    // "ha".
    url << escaped(path);
    if (!query.IsEmpty())
        url << "?" << escaped(query);
    if (!fragment.IsEmpty())
        url << "#" << escaped(fragment);
    return url;
}

QvStringEx QvNetwork::GetUrlField(const QvStringEx& url, QvURLFIELD field)
{
    QvStringEx parts[8];
    // The argument order has to follow the values of QvURLFIELD, since the array is then indexed
    // by field. A URL that cannot be split leaves the parts empty, and so the answer.
    static_cast<void>(SplitUrl(url, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7]));
    if (field > kFieldFragment) {
        _Trace("Warning: Unknown URL field type!", 2);
        return QvStringEx();
    }
    return parts[field];
}

void QvNetwork::SetUrlField(QvStringEx& url, const QvStringEx& value, QvURLFIELD field)
{
    QvStringEx parts[8];
    static_cast<void>(SplitUrl(url, parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7]));
    if (field > kFieldFragment)
        _Trace("Warning: Unknown URL field type!", 2);
    else
        parts[field] = value;
    // The parts were unescaped and are escaped anew, so even untouched ones may change spelling:
    // "%41" in the path comes back as "A". A new host that BuildUrl refuses leaves url empty.
    url = BuildUrl(parts[0], parts[1], parts[2], parts[3], parts[4], parts[5], parts[6], parts[7]);
}

// The caller owns the returned client and ends it with FreeNetworkClient. With connect set, a
// socket client may raise events on its read thread before this function has returned, so the
// callback cannot rely on the caller having stored the pointer.
IQvNetClient* QvNetwork::OpenNetworkClient(const QvStringEx& url, QvNetClientCallback callback, void* context,
                                           bool connect)
{
    const QvStringEx scheme = GetUrlField(url, kFieldScheme);
    std::unique_ptr<IQvNetClient> client;
    if (scheme.CompareNoCase("file") == 0)
        client = std::make_unique<QvNetClientFile>();
    else if (scheme.CompareNoCase("tcp") == 0)
        client = std::make_unique<QvNetClientSocketBase>(false);
    else if (scheme.CompareNoCase("ssl") == 0)
        client = std::make_unique<QvNetClientSocketBase>(true);
    else if (scheme.CompareNoCase("http") == 0 || scheme.CompareNoCase("https") == 0)
        client = std::make_unique<QvNetClientProtocolHttp>();
    else if (scheme.CompareNoCase("proxy") == 0 || scheme.CompareNoCase("proxys") == 0)
        client = std::make_unique<QvNetClientProtocolProxy>();
    else if (scheme.CompareNoCase("tolvex") == 0 || scheme.CompareNoCase("tolvexs") == 0)
        client = std::make_unique<QvNetClientProtocolTolvex>();
    // Also the way out for a URL that cannot be split, whose scheme is empty.
    if (client == nullptr)
        return nullptr;
    if (QvFailed(client->Init(*this, callback, context)))
        return nullptr;
    if (connect && QvFailed(client->BeginConnect(url)))
        return nullptr;
    return client.release();
}

void QvNetwork::FreeNetworkClient(IQvNetClient* client)
{
    if (client == nullptr)
        return;
    // false makes a socket client wait for its read thread, so this must not be called from a
    // callback running on that thread.
    static_cast<void>(client->Close(false));
    delete client;
}

// Only stores the path. SSLInit reads it while making the context, so a change after the first
// Init does not reach the existing one; the same holds for the three setters below.
QvResult QvNetwork::SetSecurityKeyFile(const QvStringEx& path)
{
    keyFile = path;
    return kQvOK;
}

QvResult QvNetwork::SetSecurityPassword(const QvStringEx& password)
{
    securityPassword = password;
    return kQvOK;
}

QvResult QvNetwork::SetSecurityCAFile(const QvStringEx& path)
{
    caFile = path;
    return kQvOK;
}

QvResult QvNetwork::SetSecurityCertificateFile(const QvStringEx& path)
{
    certificateFile = path;
    return kQvOK;
}

bool QvNetwork::IsConnectedToNetwork() const
{
    // connected alone is not enough, because a request completing while offline is set can still
    // raise it.
    return !offline.load() && connected.load();
}

void QvNetwork::SetConnectionCallback(ConnectionCallback callback, void* context)
{
    // CheckInternetResult holds this lock during the callback, so a call running on another thread
    // has ended before the old context is replaced.
    QvLockHold hold(callbackLock);
    connectionCallback = callback;
    connectionContext = context;
}

void QvNetwork::CheckInternetResult(i32 event)
{
    // Codes taken as loss of the network, among them kQvNetErrResolve and the results for ENETDOWN
    // and ETIMEDOUT. A code outside the list, such as 0x80002049 for a reset connection, leaves
    // the flag alone.
    static constexpr u32 kDisconnectingEvents[] = {0x80002002u, 0x80002005u, 0x80002006u, 0x8000200Au, 0x8000200Cu,
                                                   0x80002045u, 0x80002046u, 0x8000204Eu, 0x8000204Fu, 0x80002056u};
    bool change = false;
    bool nowConnected = false;
    if (event == kQvNetEvtHttpComplete) {
        nowConnected = true;
        bool expected = false;
        // The exchange succeeds only if the flag really flips, so of several threads reporting the
        // same change just one goes on to the callback.
        change = connected.compare_exchange_strong(expected, true);
    } else {
        for (u32 code : kDisconnectingEvents) {
            if (event == QvFailureCode(code)) {
                bool expected = true;
                change = connected.compare_exchange_strong(expected, false);
                break;
            }
        }
    }
    if (!change)
        return;
    QvLockHold hold(callbackLock);
    if (connectionCallback != nullptr)
        connectionCallback(this, nowConnected, connectionContext);
}

void QvNetwork::SetOffline(bool flag)
{
    offline.store(flag);
    CheckInternetResult(kQvNetErrOffline);
}

// Takes over the read thread on Close(true), which may come from a callback on that very thread,
// and a thread cannot join itself.
bool QvNetwork::DisposeClientThread(QvThread* thread)
{
    return disposer.Retire(thread);
}

bool QvNetwork::DisposeClient(std::shared_ptr<IQvNetClient> client)
{
    return disposer.Release(std::move(client));
}

bool QvNetwork::DrainDisposer(u32 ms)
{
    return disposer.Drain(ms);
}
