// QvTndrCore: the second program's model. It owns the network object, the
// Tolvex session, the core's preference domain, the account manager, the
// device manager and the release list reader, and raises their events to the
// one callback the user interface gave. The flat interface (QvTndrCoreApi.h)
// makes one and starts and stops it on the user-interface thread;
// SignalEvent runs on whatever thread raised the event.
#pragma once

#include "QvNetwork.h"
#include "QvTndrAcctMgr.h"
#include "QvTndrCoreApi.h"
#include "QvTndrHWMgr.h"
#include "QvTndrReleaseDB.h"
#include "QvTolvexSystem.h"

#include <functional>
#include <memory>

class QvPrefStorage;

class QvTndrCore : public IQvNetworkClientApp, public IQvTolvexClientApp {
public:
    // Makes the network object; null when there is none.
    using NetworkFactory = std::function<QvNetwork*()>;

    // serverIds keeps the remembered server user ids.
    QvTndrCore(std::shared_ptr<qvsecrets::SecretStore> serverIds, NetworkFactory makeNetwork);
    ~QvTndrCore() override;
    QvTndrCore(const QvTndrCore&) = delete;
    QvTndrCore& operator=(const QvTndrCore&) = delete;

    // Starts every member in order; a step that fails is traced and leaves
    // its member null. Answers 0.
    [[nodiscard]] QvResult Init(const char* appName, u32 appVersion, u32 appID, const QvTC_OPTIONS& options);
    // Stops the members in the reverse order; answers PzCore's end.
    [[nodiscard]] QvResult Terminate();

    void SignalEvent(const QvTC_EVENT& event);
    // $XDG_DATA_HOME/Quorvel/TandrelCore, made when missing; "" when it
    // cannot be had.
    QvStringEx GetDataPath(bool withSeparator);
    u32 GetAppID() const { return fAppID; }
    static u32 GetInetTimeout() { return 60; }

    QvNetwork* GetNetwork() { return fNetwork; }
    QvTolvexSystem* GetTolvex() { return fTolvex.get(); }
    QvPrefStorage* GetPrefs() { return fPrefs.get(); }
    QvTndrAcctMgr& GetAcctMgr() { return fAcctMgr; }
    QvTndrHWMgr& GetHWMgr() { return fHWMgr; }
    QvTndrReleaseDB& GetReleaseDB() { return fReleaseDB; }

    // IQvNetworkClientApp
    QvStringEx GetHTTPUserAgentString() override;
    void SetHTTPSessionCookie(const QvStringEx&, const QvStringEx&, const QvStringEx&) override {}
    void HTTPProxyAuthRequest(const QvStringEx&) override {}
    // IQvTolvexClientApp
    void TolvexWaiting() override {}
    void TolvexAuthenticationStarted() override {}
    void TolvexAuthenticationCompleted(QvResult, const char*) override {}
    void TolvexFirmwareAccessRequest(u32, const char*) override {}
    void TolvexFirmwareAccessDone(QvResult) override {}
    void TolvexMessageBox(const char* text) override;
    void TolvexCommandRequest(u32 kind, u32 flags, const char* url, const char* buttons, const char* message) override;
    void TolvexSetPingWait(u32 seconds) override;

private:
    void StartNetwork(const QvTC_OPTIONS& options);

    QvStringEx fAppName;
    u32 fAppVersion = 0;
    u32 fAppID = 0x7fffffff;
    QvTC_CALLBACK fCallback = nullptr;
    void* fContext = nullptr;
    NetworkFactory fMakeNetwork;
    bool fStarted = false;
    std::unique_ptr<QvPrefStorage> fPrefs;
    QvNetwork* fNetwork = nullptr;
    std::unique_ptr<QvTolvexSystem> fTolvex;
    QvTndrHWMgr fHWMgr;
    QvTndrAcctMgr fAcctMgr;
    QvTndrReleaseDB fReleaseDB;
};
