/*
 * Supplies paths, texts, preferences and sleep control to the other parts, and carries server
 * callbacks over to the main window. Those callbacks may come on worker threads, so they reach the
 * window only through mainLink, which mainLinkLock guards together with the queue of early server
 * events. General events are dropped while there is no window; server events wait for the next
 * one.
 */
#include "TandrelApp.h"

#include "QvDialogLink.h"
#include "QvDialogParent.h"
#include "QvDialog_Splash.h"
#include "QvFileSystem.h"
#include "QvOstrapDialog.h"
#include "QvSystemUtils.h"
#include "QvTndrLoginWait.h"
#include "QvUiThread.h"
#include "QvVersion.h"

TandrelApp* theApp = nullptr;

namespace {

constexpr u32 kVersionTextUserAgent = 4;
constexpr u32 kVersionTextSplash = 3;

QvStringEx VersionText(u32 packed, u32 form)
{
    // The buffer starts zeroed, so the text is empty if GetVersion writes nothing; that is why its
    // result can be ignored.
    char text[QvVersion::kTextSize] = {};
    static_cast<void>(QvVersion(packed).GetVersion(text, form));
    return text;
}

}  // namespace

// prefs is declared before accounts in the class and is therefore already built when accounts
// takes it; keep that order. Members declared after accounts, such as hwMgr and mainLink, do not
// exist yet at that point.
TandrelApp::TandrelApp(std::shared_ptr<qvsecrets::SecretStore> serverIds) : accounts(prefs, *this, std::move(serverIds))
{
    releaseDB.SetHost(this);
    accounts.SetWaitWindowMaker(&QvTndrLoginWait::Make);
}

TandrelApp::~TandrelApp()
{
    // The session was created on the network object, so it has to end first.
    EndTolvex();
    EndNetwork();
    // Removed after both ends, so that what they trace can still reach the log, and before the
    // members that OutputTrace uses are destroyed.
    if (sinkAdded)
        RemoveTraceSink(this);
}

QvStringEx TandrelApp::GetBuiltInListPath()
{
    QvStringEx path(bundlePath);
    path << "/Contents/Resources/" << QvTndrReleaseDB::kCacheName;
    return path;
}

QvStringEx TandrelApp::GetServerUserId()
{
    return userIdSource != nullptr ? userIdSource->GetServerUserId() : QvStringEx();
}

QvStringEx TandrelApp::GetDataPath(u32 kind) const
{
    const QvFileSystem* fileSystem = QvFileSystem::GetInstance();
    const bool tones = kind == kTonesFolder;
    QvStringEx folder;
    QvResult result = fileSystem->GetSpecialDir(tones ? QvFileSystem::kDocuments : QvFileSystem::kApplicationSupport,
                                                QvFileSystem::kUserDomain, folder);
    if (result >= 0) {
        folder << "/Quorvel/" << (tones ? "Tones/" : "") << productName << "/";
        result = fileSystem->CreateDirTree(folder);
    }
    // Negative when either the lookup or the creation of the folder failed, since both write to
    // the same result.
    if (result >= 0)
        return folder;
    if (tones)
        return "";
    QvStringEx resources(bundlePath);
    resources << "/Contents/Resources/";
    return resources;
}

void TandrelApp::LoadPrefs()
{
    // Filled with the current settings first, so a value that Load leaves alone stays as it was.
    QvTndrPrefs::MainValues values{agreementAccepted, options.networkTimeout};
    prefs.Load(dataFolder, GetAppPath(), values);
    agreementAccepted = values.agreementAccepted;
    options.networkTimeout = values.networkTimeout;
}

void TandrelApp::SavePrefs()
{
    // The two values are matched by position and must follow the member order of MainValues, as in
    // LoadPrefs.
    prefs.Save({agreementAccepted, options.networkTimeout});
}

QvXMLObject* TandrelApp::GetPrefsSection(const char* name)
{
    return prefs.GetSection(name);
}

QvStringEx TandrelApp::GetSplashText() const
{
    QvStringEx text(productName);
    text << "\n" << VersionText(version, kVersionTextSplash) << "\n" << rightsNotice << "\n" << companyText;
    return text;
}

void TandrelApp::OutputTrace(const char* text, u32 level)
{
    log.OutputTrace(text, level);
}

QvStringEx TandrelApp::GetHTTPUserAgentString()
{
    QvStringEx line;
    // The casts give %s plain character pointers. The temporary strings behind them live until the
    // end of this statement, which covers the call.
    line.FormatSPrint("User-Agent: %s/%s (%s) Quorvel_WWW/0.1", static_cast<const char*>(productName),
                      static_cast<const char*>(VersionText(version, kVersionTextUserAgent)),
                      static_cast<const char*>(QvSystemUtils::GetOSDescription()));
    return line;
}

void TandrelApp::SetHTTPSessionCookie(const QvStringEx&, const QvStringEx&, const QvStringEx&) {}
void TandrelApp::HTTPProxyAuthRequest(const QvStringEx&) {}
void TandrelApp::TolvexAuthenticationStarted() {}
void TandrelApp::TolvexAuthenticationCompleted(QvResult, const char*) {}
void TandrelApp::TolvexFirmwareAccessRequest(u32, const char*) {}
void TandrelApp::TolvexFirmwareAccessDone(QvResult) {}

void TandrelApp::TolvexWaiting()
{
    // Worker threads wait for the server too; only the UI thread may pump.
    if (!QvUiThread::IsCurrent())
        return;
    // Loaded once, so the test and the call use the same pointer.
    if (QvOstrapDialog* window = mainWindow.load())
        static_cast<void>(window->PumpEvents());
}

void TandrelApp::TolvexMessageBox(const char* text)
{
    PostServerEvent(QvEVENT(kQvTndrEventServerMessage, -2, 0, 0, 0, 0, 0, nullptr, nullptr, text));
}

void TandrelApp::TolvexCommandRequest(u32 kind, u32 flags, const char* text1, const char* text2, const char* text3)
{
    // The main window reads the texts in this arrangement.
    PostServerEvent(QvEVENT(kQvTndrEventServerCommand, static_cast<i32>(kind), static_cast<i32>(flags), 0, 0, 0, 0,
                            nullptr, text2, text1, text3));
}

void TandrelApp::TolvexSetPingWait(u32 value)
{
    options.pingInterval.store(value);
}

void TandrelApp::SetMainWindow(QvOstrapDialog* window)
{
    {
        std::lock_guard<std::mutex> hold(mainLinkLock);
        mainWindow.store(window);
        // Clearing the window drops the link too; server events then collect again until another
        // window is set.
        mainLink = window != nullptr ? window->GetLink() : nullptr;
        // What the server sent before the window could take it, in order,
        // ahead of anything sent from now on.
        if (mainLink != nullptr) {
            // Posting under the lock makes PostServerEvent wait on other threads. With A and B
            // queued and C arriving meanwhile, the window is sent A, B, C.
            for (const QvEVENT& event : earlyServerEvents)
                static_cast<void>(mainLink->PostEvent(event));
            earlyServerEvents.clear();
        }
    }
    // Dialogs that name no parent stand over the main window.
    QvDialogParent::SetProgramWindow(window != nullptr ? window->GetWndRef() : nullptr);
}

void TandrelApp::PostToMainWindow(const QvEVENT& event)
{
    // The copy keeps the link alive after the lock is released, even if SetMainWindow clears
    // mainLink before the post.
    std::shared_ptr<QvDialogLink> link;
    {
        std::lock_guard<std::mutex> hold(mainLinkLock);
        link = mainLink;
    }
    if (link != nullptr)
        static_cast<void>(link->PostEvent(event));
}

void TandrelApp::PostServerEvent(const QvEVENT& event)
{
    std::lock_guard<std::mutex> hold(mainLinkLock);
    if (mainLink != nullptr)
        static_cast<void>(mainLink->PostEvent(event));
    else
        earlyServerEvents.push_back(event);
}

void TandrelApp::OnActivateRequest()
{
    // The callback looks up theApp and the window when it runs, not when it is queued, because
    // either may have changed in between. G_SOURCE_REMOVE makes it run once.
    QvUiThread::Queue(
        [](gpointer) {
            QvOstrapDialog* window = theApp != nullptr ? theApp->GetMainWindow() : nullptr;
            if (window != nullptr && window->GetWndRef() != nullptr)
                gtk_window_present(window->GetWndRef());
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

void TandrelApp::SetUi(IQvTndrUi* newUi)
{
    ui = newUi;
}

void TandrelApp::SetBusy(bool busy)
{
    // Recorded even without a backend, so that SetPowerBackend can take the inhibitor later.
    // Repeated calls with true hold just one, and a failed Inhibit is tried again on the next such
    // call.
    options.busy = busy;
    if (busy && !inhibiting && power != nullptr)
        inhibiting = power->Inhibit();
    // No null test is needed: inhibiting becomes true only through power, and SetPowerBackend
    // clears it before replacing the backend.
    if (!busy && inhibiting) {
        power->Release();
        inhibiting = false;
    }
}

void TandrelApp::SetPowerBackend(std::unique_ptr<IQvTndrPowerBackend> backend)
{
    // The old backend must release its inhibitor before the move below destroys it. If the program
    // is busy, the new one then takes its own.
    if (inhibiting)
        power->Release();
    inhibiting = false;
    power = std::move(backend);
    if (options.busy && power != nullptr)
        inhibiting = power->Inhibit();
}
