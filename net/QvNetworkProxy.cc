// The network object's proxy settings and proxy credentials.
#include "QvNetwork.h"

#include "QvLockHold.h"
#include "QvTrace.h"

#include <cstdlib>

namespace {

const QvStringEx kProxyScheme("proxy");

// Text without digits gives 0, and so does a value beyond 16 bits: "8080" gives 8080, "70000"
// gives 0.
u32 PortNumber(const QvStringEx& port)
{
    const unsigned long value = std::strtoul(port, nullptr, 10);
    return value <= 0xFFFF ? static_cast<u32>(value) : 0;
}

}  // namespace

// An empty host clears the explicit proxy. The URL is built before the lock is taken, and both
// settings change under one hold, so a reader never sees the new flag with the old URL.
void QvNetwork::SetProxy(const QvStringEx& host, u32 port, bool useSystem)
{
    QvStringEx url;
    if (!host.IsEmpty()) {
        QvStringEx portText;
        portText.FormatSPrint("%u", port);
        url = BuildUrl("", "", host, kProxyScheme, portText, "", "", "");
        // A host no URL can name still names a proxy: requests fail through
        // it rather than go around it.
        if (url.IsEmpty()) {
            _Trace("The proxy's host names no host: requests through the proxy fail.\n", 2);
            // The bare "proxy:" is not empty, which is what keeps GetProxy from reporting that
            // there is no proxy.
            url = kProxyScheme;
            url += ":";
        }
    }
    QvLockHold hold(settingsLock);
    useSystemProxy = useSystem;
    proxyUrl = url;
}

bool QvNetwork::GetProxy(QvStringEx& host, u32& port, bool& useSystem, const QvStringEx& targetUrl)
{
    QvStringEx explicitUrl;
    {
        // The lock covers only the copies; the system look-up below runs without it, so other
        // users of the settings need not wait for it.
        QvLockHold hold(settingsLock);
        useSystem = useSystemProxy;
        explicitUrl = proxyUrl;
    }
    if (useSystem)
        return ApiGetProxyHostAndPort(targetUrl, host, port);
    if (explicitUrl.IsEmpty()) {
        host = "";
        port = 0;
        return false;
    }
    host = GetUrlField(explicitUrl, kFieldHost);
    port = PortNumber(GetUrlField(explicitUrl, kFieldPort));
    return true;
}

bool QvNetwork::UseProxy(const QvStringEx& targetUrl)
{
    QvStringEx host;
    u32 port = 0;
    bool useSystem = false;
    return GetProxy(host, port, useSystem, targetUrl);
}

// An explicit proxy is returned whatever the target is; only the system proxy depends on
// targetUrl. An empty result means no proxy.
QvStringEx QvNetwork::GetProxyUrl(const QvStringEx& targetUrl)
{
    {
        QvLockHold hold(settingsLock);
        if (!useSystemProxy)
            return proxyUrl;
    }
    QvStringEx host;
    u32 port = 0;
    if (!ApiGetProxyHostAndPort(targetUrl, host, port))
        return QvStringEx();
    QvStringEx portText;
    portText.FormatSPrint("%u", port);
    return BuildUrl("", "", host, kProxyScheme, portText, "", "", "");
}

// An empty user and password together clear the credentials, and the scheme is then not looked at.
// A refused scheme returns before anything is changed or saved.
bool QvNetwork::SetProxyAuth(const QvStringEx& user, const QvStringEx& password, const QvStringEx& scheme)
{
    QvStringEx credentials;
    if (!user.IsEmpty() || !password.IsEmpty()) {
        // Only the start of the scheme counts, without regard to case: "basic realm=x" passes,
        // "Digest" is refused.
        if (scheme.LengthChars() < 5 || scheme.CompareNoCase("Basic", 5) != 0)
            return false;
        QvStringEx pair(user);
        pair += ":";
        pair += password;
        // User "user" with password "pw" becomes "user:pw", then "dXNlcjpwdw==".
        credentials = pair.ToBase64();
    }
    {
        QvLockHold hold(settingsLock);
        proxyCredentials = credentials;
    }
    // Called after the lock is released, so saving does not hold up GetProxyAuthHeader. The new
    // credentials are already in use by then, whether or not they can be saved.
    ApiSaveUserAndPassword(user, password);
    return true;
}

QvStringEx QvNetwork::GetProxyAuthHeader()
{
    QvLockHold hold(settingsLock);
    if (proxyCredentials.IsEmpty())
        return QvStringEx();
    QvStringEx line("Proxy-Authorization: Basic ");
    line += proxyCredentials;
    return line;
}
