// The system proxy lookup of this platform: the target URL chooses the
// settings to read (TLS targets their own), the platform layer reads them.
#include "QvNetworkMac.h"

#include "QvNetUtils.h"
#include "QvSystemProxy.h"

bool QvNetworkMac::ApiGetProxyHostAndPort(const QvStringEx& targetUrl, QvStringEx& host, u32& port)
{
    host = "";
    port = 0;
    const bool tls = QvNetUtils::IsTlsScheme(GetUrlField(targetUrl, kFieldScheme));
    const QvStringEx targetHost = GetUrlField(targetUrl, kFieldHost);
    const auto proxy = qvproxy::SystemProxyFor(tls ? qvproxy::TargetKind::kHttps : qvproxy::TargetKind::kHttp,
                                               static_cast<const char*>(targetHost));
    if (!proxy)
        return false;
    host = proxy->host.c_str();
    port = proxy->port;
    return true;
}
