// The network object's session cookie. It goes only to the host of the URL it
// was set for and, when that URL was a TLS one, only over TLS.
#include "QvNetwork.h"

#include "QvLockHold.h"
#include "QvNetUtils.h"
#include "QvTrace.h"

namespace {

// Control characters and DEL would end or split a request head line.
bool HoldsControlCharacter(const QvStringEx& text)
{
    for (const unsigned char* p = text; *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7F)
            return true;
    }
    return false;
}

}  // namespace

void QvNetwork::SetSessionIdString(const QvStringEx& url, const QvStringEx& cookie)
{
    if (HoldsControlCharacter(cookie)) {
        _Trace("Refused a session cookie holding a control character\n", 2);
        QvLockHold hold(settingsLock);
        sessionString = "";
        sessionScheme = "";
        sessionHost = "";
        return;
    }
    const QvStringEx host = GetUrlField(url, kFieldHost);
    const QvStringEx scheme = GetUrlField(url, kFieldScheme);
    {
        QvLockHold hold(settingsLock);
        sessionString = cookie;
        sessionScheme = scheme.ToLower();
        sessionHost = host.ToLower();
    }
    if (app == nullptr)
        return;
    QvStringEx site("http://");
    site += host;
    QvStringEx name;
    QvStringEx value;
    const i32 equals = cookie.Find('=');
    if (equals >= 0) {
        name = cookie.Left(static_cast<u32>(equals));
        value = cookie.Right(static_cast<u32>(equals) + 1);
    }
    app->SetHTTPSessionCookie(site, name, value);
}

void QvNetwork::ClearSessionIdString(const QvStringEx& url)
{
    SetSessionIdString(url, "SESSION_ID=");
    QvLockHold hold(settingsLock);
    sessionString = "";
}

QvStringEx QvNetwork::GetSessionIdString()
{
    QvLockHold hold(settingsLock);
    return sessionString;
}

QvStringEx QvNetwork::GetSessionIdString(const QvStringEx& requestUrl)
{
    const QvStringEx host = GetUrlField(requestUrl, kFieldHost).ToLower();
    const QvStringEx scheme = GetUrlField(requestUrl, kFieldScheme);
    QvLockHold hold(settingsLock);
    if (sessionString.IsEmpty() || host.IsEmpty() || host != sessionHost)
        return QvStringEx();
    if (QvNetUtils::IsTlsScheme(sessionScheme) && !QvNetUtils::IsTlsScheme(scheme))
        return QvStringEx();
    return sessionString;
}
