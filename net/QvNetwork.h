// QvNetwork: the one object through which a program uses the network library.
// It makes and frees clients by URL scheme, splits, builds and escapes URLs,
// keeps the TLS file settings, watches connectivity and retires client
// threads on its disposer thread. The program makes it with Create and uses
// Init, UnInit and the settings from its main thread; clients, URL tools and
// the connectivity watch are used from any thread, and the connection
// callback runs on whichever client thread reports the change.
#pragma once

#include "IQvNetClient.h"
#include "QvLock.h"
#include "QvRegEx.h"
#include "QvStringEx.h"
#include "QvThreadDisposer.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QvThread;

// What the library asks of the application.
class IQvNetworkClientApp {
public:
    virtual ~IQvNetworkClientApp() = default;
    // The whole User-Agent header line, without line end.
    virtual QvStringEx GetHTTPUserAgentString() = 0;
    virtual void SetHTTPSessionCookie(const QvStringEx& site, const QvStringEx& name, const QvStringEx& value) = 0;
    virtual void HTTPProxyAuthRequest(const QvStringEx& challenge) = 0;
};

class QvNetwork {
public:
    enum QvURLFIELD : u32 {
        kFieldUser = 0,
        kFieldPassword = 1,
        kFieldHost = 2,
        kFieldScheme = 3,
        kFieldPort = 4,
        kFieldPath = 5,
        kFieldQuery = 6,
        kFieldFragment = 7,
    };
    using ConnectionCallback = void (*)(QvNetwork* network, bool connected, void* context);

    static constexpr u32 kDefaultConnectTimeoutMs = 60000;
    static constexpr u32 kDefaultHandshakeTimeoutMs = 60000;

    // The Linux implementation; Release deletes it (nothing for null).
    static QvNetwork* Create();
    static void Release(QvNetwork* network);

    // Ends the running downloads, as UnInit does.
    virtual ~QvNetwork();
    QvNetwork(const QvNetwork&) = delete;
    QvNetwork& operator=(const QvNetwork&) = delete;

    // The first initialised object of the process applies the stored proxy
    // credentials (when both user and password were found) and sets up the
    // TLS context from the TLS settings (kQvNetErrSslSetup when a file cannot
    // be used); a further one only counts. An object whose URL expressions
    // did not compile when it was made answers that failure instead.
    [[nodiscard]] virtual QvResult Init(IQvNetworkClientApp* app);
    // Ends this object's running downloads first (EndDownloads); the last
    // initialised object frees the TLS context; answers ApiUnInit's result.
    [[nodiscard]] virtual QvResult UnInit();

    // Resolver and byte order; addresses are IPv4 in host byte order.
    virtual bool GetOfficialName(const QvStringEx& host, QvStringEx& name) = 0;
    virtual bool GetHostNameFromAddress(u32 address, QvStringEx& name) = 0;
    virtual bool GetAddressFromHostName(const QvStringEx& host, u32& address) = 0;
    virtual bool InetAddrToString(u32 address, QvStringEx& text) = 0;
    virtual bool InetStringToAddr(const QvStringEx& text, u32& address) = 0;
    virtual bool GetLocalHostName(QvStringEx& name) = 0;
    virtual bool GetLocalHostAddress(u32& address);
    virtual bool GetServiceName(u16 port, QvStringEx& name, bool tcp) = 0;
    virtual u32 NetworkToHost(u32 value) = 0;
    virtual u32 HostToNetwork(u32 value) = 0;
    virtual u16 NetworkToHost(u16 value) = 0;
    virtual u16 HostToNetwork(u16 value) = 0;

    // URL tools; any thread (the expression lock serialises them).
    QvStringEx& EscapeNetString(QvStringEx& text);
    void EscapeNetString(const QvStringEx& in, QvStringEx& out);
    void FullEscape(const QvStringEx& in, QvStringEx& out);
    QvStringEx& UnescapeNetString(QvStringEx& text);
    void UnescapeNetString(const QvStringEx& in, QvStringEx& out);
    // False, outputs untouched, when the URL does not match or its host,
    // unescaped, holds a character no host holds
    // (QvNetUtils::HoldsNonHostCharacter, or NUL).
    bool SplitUrl(const QvStringEx& url, QvStringEx& user, QvStringEx& password, QvStringEx& host,
                  QvStringEx& scheme, QvStringEx& port, QvStringEx& path, QvStringEx& query,
                  QvStringEx& fragment);
    // The URL of the parts, each escaped; empty when the host holds a
    // character no host holds.
    QvStringEx BuildUrl(const QvStringEx& user, const QvStringEx& password, const QvStringEx& host,
                        const QvStringEx& scheme, const QvStringEx& port, const QvStringEx& path,
                        const QvStringEx& query, const QvStringEx& fragment);
    QvStringEx GetUrlField(const QvStringEx& url, QvURLFIELD field);
    void SetUrlField(QvStringEx& url, const QvStringEx& value, QvURLFIELD field);

    // A client for the URL's scheme ("tcp", "ssl", "file", "http", "https",
    // "proxy", "proxys", "tolvex", "tolvexs"), initialised and, with
    // connect, connecting; null for another scheme or a failure.
    virtual IQvNetClient* OpenNetworkClient(const QvStringEx& url, QvNetClientCallback callback, void* context,
                                    bool connect);
    // Close(false), then delete; nothing for null.
    void FreeNetworkClient(IQvNetClient* client);

    // File downloads (QvNetworkDownload.cc). A download writes the answer to
    // a URL into a file through a client of its own. Its callback runs on the
    // client's read thread: a notice of status 2 for every block written
    // (answering false cancels), then exactly one final notice: 0 when the
    // whole answer arrived, kQvErrCancelled, or another failure; the answer
    // to the final notice is ignored. The network object frees the record
    // after the final notice; the file on disk stays for the caller. A
    // callback must not block on a thread that releases or cancels its
    // download, and must not delete the network object: the releases wait
    // for the notice only within their bounds.
    struct DOWNLOADSTRUCT;
    using DownloadFileCallback = bool (*)(long status, const QvStringEx& url, const QvStringEx& path,
                                          unsigned long done, unsigned long total, void* context);
    // Bound of the wait for a cancelled download's final notice when the
    // network object ends it.
    static constexpr u32 kDownloadEndWaitMs = 5000;

    // Creates or truncates the file at path and starts the download; only
    // the exact schemes "http" and "https" send a GET. kQvErrInvalidParameter
    // for an empty URL or path or a URL that opens no client; the file is
    // removed on every failure after it was opened.
    [[nodiscard]] QvResult StartDownloadFile(const QvStringEx& url, const QvStringEx& path,
                                             DownloadFileCallback callback, void* context, DOWNLOADSTRUCT*& download);
    // The status of a running download (1 started, event codes, 2 after a
    // block); kQvErrInvalidParameter for one that is not running.
    [[nodiscard]] i32 GetDownloadStatus(DOWNLOADSTRUCT* download);
    // Ends a running download: its next event ends the connection and the
    // final notice carries kQvErrCancelled. kQvErrInvalidParameter for null
    // or a download that is not running.
    [[nodiscard]] QvResult CancelDownload(DOWNLOADSTRUCT* download);
    // Releases a running download without a final notice. From another
    // thread (deferThread false) it stops the client first: no notice
    // follows the call. From inside a notice (deferThread true) the download
    // ends with its connection and is freed then. kQvErrInvalidParameter for
    // null or a download that is not running.
    [[nodiscard]] QvResult FreeDownload(DOWNLOADSTRUCT* download, bool deferThread);
    // The client callback of every download; context is its record.
    [[nodiscard]] static i32 DownloadCallback(i32 event, IQvNetClient* client, void* context, u8* data, u32 length);

    // TLS settings, read when the TLS context is made: set them before Init.
    [[nodiscard]] QvResult SetSecurityKeyFile(const QvStringEx& path);
    QvStringEx GetSecurityKeyFile() const { return keyFile; }
    // The key file's pass phrase; never traced.
    [[nodiscard]] QvResult SetSecurityPassword(const QvStringEx& password);
    QvStringEx GetSecurityPassword() const { return securityPassword; }
    [[nodiscard]] QvResult SetSecurityCAFile(const QvStringEx& path);
    QvStringEx GetSecurityCAFile() const { return caFile; }
    [[nodiscard]] QvResult SetSecurityCertificateFile(const QvStringEx& path);
    QvStringEx GetSecurityCertificateFile() const { return certificateFile; }

    // Connect and handshake time-outs of socket clients, in clock ms.
    void SetConnectTimeoutMs(u32 ms) { connectTimeoutMs.store(ms); }
    u32 GetConnectTimeoutMs() const { return connectTimeoutMs.load(); }
    void SetHandshakeTimeoutMs(u32 ms) { handshakeTimeoutMs.store(ms); }
    u32 GetHandshakeTimeoutMs() const { return handshakeTimeoutMs.load(); }

    // Connectivity watch: false while offline, else the connected flag.
    bool IsConnectedToNetwork() const;
    void SetConnectionCallback(ConnectionCallback callback, void* context);
    // Every client event passes here: connection failures clear the
    // connected flag, a completed HTTP response sets it.
    void CheckInternetResult(i32 event);
    void SetOffline(bool offline);
    bool IsOffline() const { return offline.load(); }

    // Proxy settings, used from the main thread. An explicit proxy (SetProxy
    // with a host) serves every request; with the system flag set the
    // platform's proxy for the target URL is used (an http URL when none is
    // given). Nothing is cached. A host BuildUrl refuses keeps the explicit
    // proxy set with no host: requests through it fail.
    void SetProxy(const QvStringEx& host, u32 port, bool useSystem);
    bool GetProxy(QvStringEx& host, u32& port, bool& useSystem, const QvStringEx& targetUrl = QvStringEx());
    bool UseProxy(const QvStringEx& targetUrl = QvStringEx());
    // A "proxy" URL of the proxy in use; empty when there is none.
    QvStringEx GetProxyUrl(const QvStringEx& targetUrl = QvStringEx());

    // Proxy credentials, Basic only. Both texts empty clear them; another
    // scheme answers false and keeps the old pair. Never traced.
    bool SetProxyAuth(const QvStringEx& user, const QvStringEx& password, const QvStringEx& scheme);
    // "Proxy-Authorization: Basic <credentials>", or empty; without line end.
    QvStringEx GetProxyAuthHeader();

    // The session cookie, scoped to the scheme and host of the URL it was
    // set for; the application is told of every change. Never traced.
    void SetSessionIdString(const QvStringEx& url, const QvStringEx& cookie);
    void ClearSessionIdString(const QvStringEx& url);
    // The cookie as set, whatever its scope: tells whether a session exists.
    QvStringEx GetSessionIdString();
    // The cookie a request to requestUrl may carry; empty out of its scope.
    QvStringEx GetSessionIdString(const QvStringEx& requestUrl);

    IQvNetworkClientApp* GetApp() const { return app; }

    // Hands a client's thread to the disposer thread, which deletes it;
    // false when it cannot take it (the caller keeps the thread).
    bool DisposeClientThread(QvThread* thread);
    // Hands a client let go to the disposer, which deletes it after the
    // threads handed over before it; false when it cannot take it.
    bool DisposeClient(std::shared_ptr<IQvNetClient> client);
    // Waits up to ms clock milliseconds until the disposer has deleted what
    // it was handed so far.
    bool DrainDisposer(u32 ms);

    [[nodiscard]] virtual QvResult ApiInit() { return kQvOK; }
    [[nodiscard]] virtual QvResult ApiUnInit() { return kQvOK; }
    // The platform's proxy for the target URL; false, host empty and port 0
    // when it goes direct.
    virtual bool ApiGetProxyHostAndPort(const QvStringEx& targetUrl, QvStringEx& host, u32& port) = 0;
    // The stored proxy user and password; 0 when both were found.
    [[nodiscard]] virtual QvResult ApiGetUserAndPassword(QvStringEx& user, QvStringEx& password) = 0;
    virtual void ApiSaveUserAndPassword(const QvStringEx& user, const QvStringEx& password) = 0;
    virtual void ApiSetCookie(const QvStringEx& url, const QvStringEx& cookie) = 0;

protected:
    QvNetwork();

private:
    friend class QvFileDownload;
    // The running download with that record and, unless null, that context;
    // null when there is none. The caller holds downloadsMutex.
    DOWNLOADSTRUCT* FindDownload(DOWNLOADSTRUCT* download, void* context);
    // CancelDownload and FreeDownload for the download of one context, so
    // that a record freed long ago and reused is never taken for it.
    [[nodiscard]] QvResult CancelDownloadOf(DOWNLOADSTRUCT* download, void* context);
    // kEndedWithNotice when the download was already delivering its final
    // notice (without deferThread, the call waited for it).
    [[nodiscard]] QvResult ReleaseDownloadOf(DOWNLOADSTRUCT* download, void* context, bool deferThread);
    static constexpr QvResult kEndedWithNotice = 1;
    // Cancels every running download, waits for their final notices and
    // releases those that did not end in time.
    void EndDownloads();

    QvStringEx ReplaceMatches(QvRegEx& expression, const QvStringEx& text,
                              QvStringEx (*replace)(const QvStringEx& match, void* context));

    QvThreadDisposer disposer;

    std::mutex downloadsMutex;  // guards the list and each record's ownership state
    std::condition_variable downloadEnded;
    std::vector<DOWNLOADSTRUCT*> downloads;  // the running downloads
    QvStringEx certificateFile;
    QvStringEx caFile;
    QvStringEx securityPassword;
    QvStringEx keyFile;

    QvLock expressionLock;  // guards the five expressions and their match state
    QvRegEx urlExpression;
    QvRegEx authorityExpression;
    QvRegEx escapeSequenceExpression;
    QvRegEx escapeSetExpression;
    QvRegEx fullEscapeSetExpression;
    QvResult expressionsCompiled = kQvOK;  // the first failure among the five, if any

    bool initialised = false;
    std::atomic<bool> offline{false};
    std::atomic<bool> connected{true};
    std::atomic<u32> connectTimeoutMs{kDefaultConnectTimeoutMs};
    std::atomic<u32> handshakeTimeoutMs{kDefaultHandshakeTimeoutMs};
    QvLock callbackLock;  // guards the connection callback and its context
    ConnectionCallback connectionCallback = nullptr;
    void* connectionContext = nullptr;
    IQvNetworkClientApp* app = nullptr;

    QvLock settingsLock;  // guards the proxy, credential and cookie fields below
    QvStringEx proxyUrl;
    bool useSystemProxy = true;
    QvStringEx proxyCredentials;  // base64 of "user:password"
    QvStringEx sessionString;
    QvStringEx sessionScheme;  // of the URL the cookie was set for
    QvStringEx sessionHost;
};
