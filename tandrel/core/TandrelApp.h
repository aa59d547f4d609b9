// TandrelApp: the updater's one application object. It brings the program
// up in a fixed order (StartUp) and down again (ExitInstance), holds the
// options, folders, preferences, daily log and main window, and is the
// client that the network library and the Tolvex session call back. The
// program keeps one static instance and points theApp at it; tests make
// their own. StartUp, ExitInstance, the preferences and the windows run on
// the UI thread; the client operations and the trace sink on any thread.
#pragma once

#include "IQvTndrUi.h"
#include "IQvTndrUserIdSource.h"
#include "QvApp.h"
#include "QvDailyLog.h"
#include "QvNetwork.h"
#include "QvTndrAcctMgr.h"
#include "QvTndrHWMgr.h"
#include "QvTndrOptions.h"
#include "QvTndrPower.h"
#include "QvTndrPrefs.h"
#include "QvTndrReleaseDB.h"
#include "QvTolvexSystem.h"
#include "QvTrace.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

class IQvMIDISys;
class QvBundle;
class QvDialogLink;
class QvDialog_Splash;
class QvOstrapDialog;

// Events the application posts to its main window.
constexpr u32 kQvTndrEventServerMessage = 0x81010002;
constexpr u32 kQvTndrEventServerCommand = 0x80090004;
constexpr u32 kQvTndrEventOpenPreferences = 0x800F0005;
// The scan found no device at start-up.
constexpr QvResult kQvTndrErrNoDevice = QvFailureCode(0x8000D002u);

class TandrelApp : public QvApp,
                   public QvTraceSink,
                   public IQvTolvexClientApp,
                   public IQvNetworkClientApp,
                   public IQvTndrReleaseHost,
                   public IQvTndrHWHost {
public:
    static constexpr u32 kAppId = 0x7D010006;
    static constexpr const char* kInstanceSemaphore = "TDRLAppMutex";
    static constexpr const char* kInterfaceName = "main";
    enum DataPathKind : u32 { kDataFolder = 0, kTonesFolder = 1 };

    // serverIds keeps the account manager's server user ids.
    explicit TandrelApp(std::shared_ptr<qvsecrets::SecretStore> serverIds = QvTndrAcctMgr::MakeServerIdStore());
    // Removes the trace sink; it does not repeat the exit sequence.
    ~TandrelApp() override;

    // The start-up sequence for the program in bundle. A negative result
    // ends the program: everything started before it has been ended again
    // (ExitInstance), except for a failure of the first step, which leaves
    // nothing started.
    [[nodiscard]] virtual QvResult StartUp(int argc, char** argv, const QvBundle& bundle);
    // The exit sequence for whatever start-up set up; only the first call acts.
    void ExitInstance() override;

    // Data folder + "tandrel.prefs": read into the tree, written back whole.
    void LoadPrefs();
    void SavePrefs();
    // The preferences root's first child named name, made when missing; null
    // before LoadPrefs.
    QvXMLObject* GetPrefsSection(const char* name);

    // Kind 0: the data folder "<application support>/Quorvel/<product>/",
    // else the bundle's "Contents/Resources/"; kind 1: the tones folder
    // "<documents>/Quorvel/Tones/<product>/", "" when it cannot be made.
    // Folders are made when missing; a result ends with "/".
    QvStringEx GetDataPath(u32 kind) const;

    // The daily log: every line whole, whatever the thread.
    void OutputTrace(const char* text, u32 level) override;

    // Client operations (any thread).
    QvStringEx GetHTTPUserAgentString() override;
    void SetHTTPSessionCookie(const QvStringEx& site, const QvStringEx& name, const QvStringEx& value) override;
    void HTTPProxyAuthRequest(const QvStringEx& challenge) override;
    void TolvexWaiting() override;
    void TolvexAuthenticationStarted() override;
    void TolvexAuthenticationCompleted(QvResult result, const char* text) override;
    void TolvexFirmwareAccessRequest(u32 operation, const char* notice) override;
    void TolvexFirmwareAccessDone(QvResult result) override;
    void TolvexMessageBox(const char* text) override;
    void TolvexCommandRequest(u32 kind, u32 flags, const char* text1, const char* text2, const char* text3) override;
    void TolvexSetPingWait(u32 value) override;

    // The release database's view of the application (UI thread). The
    // network object is null while the program is offline.
    QvNetwork* GetReleaseNetwork() override { return network; }
    u32 GetNetworkTimeoutSeconds() override { return options.networkTimeout; }
    QvStringEx GetCacheFolder() override { return dataFolder; }
    QvStringEx GetBuiltInListPath() override;
    u32 GetAppId() override { return kAppId; }
    u32 GetOwnVersion() override { return version; }
    QvStringEx GetServerUserId() override;
    // Where the logged-in user's server id comes from (the account manager
    // unless set); null: nobody is logged in. Not owned.
    void SetUserIdSource(IQvTndrUserIdSource* source) { userIdSource = source; }

    // The main window that events go to; UI thread. Null clears it. A
    // window set receives first the server's messages and commands that came
    // while there was none.
    void SetMainWindow(QvOstrapDialog* window);
    QvOstrapDialog* GetMainWindow() const { return mainWindow.load(); }
    // Posts to the main window, dropped when there is none; any thread.
    void PostToMainWindow(const QvEVENT& event);

    // The main window's windows and questions; null restores the default
    // that has none. Not owned.
    void SetUi(IQvTndrUi* ui);
    IQvTndrUi& GetUi() override { return ui != nullptr ? *ui : noUi; }

    // While busy one sleep inhibitor is held through the power backend. UI thread.
    void SetBusy(bool busy);
    void SetPowerBackend(std::unique_ptr<IQvTndrPowerBackend> backend);

    QvTndrOptions& GetOptions() { return options; }
    QvTndrReleaseDB& GetReleaseDB() { return releaseDB; }
    QvTndrAcctMgr& GetAccounts() { return accounts; }
    // The device manager: the current device, the scans, the remembered device.
    QvTndrHWMgr& GetHWMgr() { return hwMgr; }
    // The device manager's view of the application (UI thread).
    QvXMLObject* GetMainPrefs() override { return GetPrefsSection("main"); }
    i32 GetPreferredProductId() override { return options.preferredProductId; }
    GtkWindow* GetMainWindowRef() override;
    // Null while there is no Tolvex session.
    QvTolvexSystem* GetTolvex() override { return tolvex.get(); }
    const QvStringEx& GetProductName() const { return productName; }
    u32 GetVersion() const { return version; }
    const QvStringEx& GetDataFolder() const { return dataFolder; }
    const QvStringEx& GetTonesFolder() const { return tonesFolder; }
    bool IsAgreementAccepted() const { return agreementAccepted; }
    void SetAgreementAccepted() { agreementAccepted = true; }
    // The icons of bundle, registered under its creator code for the image
    // controls and list cells; Unregister gives back what Register took.
    void RegisterIcons(const QvBundle& bundle);
    void UnregisterIcons();
    const std::vector<u32>& GetIconTypes() const { return iconTypes; }

    // Product name, version, rights notice and company on four lines.
    QvStringEx GetSplashText() const;
    // The start-up window from step 7 until start-up ends; null otherwise.
    QvDialog_Splash* GetSplash() const { return splash.get(); }

protected:
    // A request of the maker's other programs to come to the front: the main
    // window is presented on the UI thread.
    void OnActivateRequest() override;

    // One step of StartUp: its number in the sequence and what it does.
    struct StartUpStep {
        u32 number;
        QvResult (TandrelApp::*run)(const QvBundle& bundle);
    };
    static std::span<const StartUpStep> StartUpSteps();
    // Runs one step; a test may override it to make a step fail or to act
    // while a step runs.
    [[nodiscard]] virtual QvResult RunStartUpStep(const StartUpStep& step, const QvBundle& bundle);
    // Starts the network object with this application as its client; a
    // test may override it to make the start fail.
    [[nodiscard]] virtual QvResult InitNetwork(QvNetwork& network);

private:
    QvResult StepInitInstance(const QvBundle& bundle);
    QvResult StepStartUnits(const QvBundle& bundle);
    QvResult StepAcquireMidi(const QvBundle& bundle);
    QvResult StepRegisterIcons(const QvBundle& bundle);
    QvResult StepReadBundle(const QvBundle& bundle);
    QvResult StepRegisterApp(const QvBundle& bundle);
    QvResult StepSplash(const QvBundle& bundle);
    QvResult StepFolders(const QvBundle& bundle);
    QvResult StepRemoveOldLogs(const QvBundle& bundle);
    QvResult StepOpenLog(const QvBundle& bundle);
    QvResult StepTraceSystem(const QvBundle& bundle);
    QvResult StepCommandLine(const QvBundle& bundle);
    QvResult StepLoadPrefs(const QvBundle& bundle);
    QvResult StepInitReleaseDB(const QvBundle& bundle);
    QvResult StepNetwork(const QvBundle& bundle);
    QvResult StepReleaseList(const QvBundle& bundle);
    QvResult StepSelfUpdate(const QvBundle& bundle);
    QvResult StepAgreement(const QvBundle& bundle);
    QvResult StepTolvex(const QvBundle& bundle);
    QvResult StepInitAccounts(const QvBundle& bundle);
    QvResult StepLogin(const QvBundle& bundle);
    QvResult StepAccountGroup(const QvBundle& bundle);
    QvResult StepScanDevices(const QvBundle& bundle);
    QvResult StepSoftwareLists(const QvBundle& bundle);
    QvResult StepDone(const QvBundle& bundle);

    // Posts a server's message or command to the main window, or keeps it
    // for the window to come; any thread.
    void PostServerEvent(const QvEVENT& event);
    void StopUnits();
    void SetSplashStatus(const char* text, i32 percent);
    void EndSplash();
    void EndNetwork();
    void EndTolvex();
    // The account group named on the command line, else the user's choice.
    u32 ChooseAccountGroup();
    void CloseLog();

    QvTndrOptions options;
    QvStringEx productName;
    u32 version = 0;
    QvStringEx rightsNotice;
    QvStringEx companyText;
    QvStringEx bundlePath;
    QvStringEx dataFolder;
    QvStringEx tonesFolder;
    bool agreementAccepted = false;
    QvTndrPrefs prefs;
    QvTndrReleaseDB releaseDB;
    QvNetwork* network = nullptr;
    std::unique_ptr<QvTolvexSystem> tolvex;
    std::unique_ptr<QvTndrTolvexLogin> tolvexLogin;
    QvTndrAcctMgr accounts;
    QvTndrHWMgr hwMgr{*this};
    QvResult loginResult = kQvOK;
    IQvTndrUserIdSource* userIdSource = &accounts;
    QvDailyLog log;
    bool sinkAdded = false;
    bool unitsStarted = false;
    std::unique_ptr<QvDialog_Splash> splash;
    IQvMIDISys* platformMidi = nullptr;
    IQvMIDISys* driverMidi = nullptr;
    bool exited = false;
    u32 iconCreator = 0;
    std::vector<u32> iconTypes;
    int startArgc = 0;
    char** startArgv = nullptr;

    QvTndrNoUi noUi;
    IQvTndrUi* ui = nullptr;
    std::atomic<QvOstrapDialog*> mainWindow{nullptr};
    mutable std::mutex mainLinkLock;
    std::shared_ptr<QvDialogLink> mainLink;
    // The server's messages and commands that came while no main window
    // could take them (the first ping is answered before the window is set);
    // guarded by mainLinkLock.
    std::vector<QvEVENT> earlyServerEvents;

    std::unique_ptr<IQvTndrPowerBackend> power;
    bool inhibiting = false;
};

// The program's application object; set by the entry point (and by tests).
extern TandrelApp* theApp;
