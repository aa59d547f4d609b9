/*
 * Ties the core, the UI and the main view together through one event queue. Core callbacks and
 * menu commands become QvEVENT items; posting one also sends a wake-up message to the root
 * window's port, and the drain on the UI thread hands each event to OnQvEvent, which acts on it
 * and then passes it to the view. Events posted before the port exists wait for the drains made
 * during the start. InitInstance brings up units, log, texts, base application, core and view in
 * an order that later steps depend on, and ExitInstance undoes it once.
 */
#include "QvKxAppShell.h"

#include "PzApp.h"
#include "PzCore.h"
#include "PzDialog.h"
#include "QvBundle.h"
#include "QvDialogCodes.h"
#include "QvExternalAppPool.h"
#include "QvFileSystem.h"
#include "QvKxLogFile.h"
#include "QvPrefStorage.h"
#include "QvStringManager.h"
#include "QvSystemUtils.h"
#include "QvTrace.h"
#include "QvUiThread.h"
#include "ZVImageDB.h"
#include "ZVPlatformView.h"
#include "ZVRootWidget.h"
#include "ZVToolkit.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// A login failure that the core has already made known: no message box.
constexpr QvResult kQuietLoginFailure = QvFailureCode(0x8000303eu);
// The view's size until the tree is fitted to its panel.
constexpr i32 kInitialViewWidth = 800;
constexpr i32 kInitialViewHeight = 600;

constexpr u32 kGroupDIAL = QvFourCC("DIAL");
constexpr u32 kGroupMSGB = QvFourCC("MSGB");
constexpr u32 kGroupRESL = QvFourCC("RESL");

// Ignores the other arguments, so a waiting progress event matches the next one although its a2
// differs, while an event with another code in a1 is kept apart.
bool SameId(const QvEVENT& queued, const QvEVENT& item)
{
    return queued.id == item.id && queued.a1 == item.a1;
}

}  // namespace

QvKxAppShell::QvKxAppShell(IQvKxCore& core, IQvKxShellUi& ui, QvKxMainViewMaker makeView)
    : core(core), ui(ui), makeView(makeView)
{
    options.tolvexHost = kDefaultTolvexHost;
    options.httpHost = kDefaultWebHost;
}

QvKxAppShell::~QvKxAppShell()
{
    ExitInstance();
}

QvResult QvKxAppShell::InitInstance(int argc, char** argv, const QvBundle& bundle, GtkWindow* mainWindow,
                                    GtkContainer* viewSlot, const char* dialogs, const char* imageBundlePath,
                                    const char* languageFilePath)
{
    // While this is set, a device change starts no scan and a failed login shows no box.
    starting = true;
    if (mainWindow == nullptr)
        return kQvErrInvalidParameter;
    // Arms ExitInstance, which does nothing while exited is true.
    exited = false;
    // Held until the listener that may present it has stopped.
    window = GTK_WINDOW(g_object_ref(mainWindow));
    static_cast<void>(PzCore::Init(0));  // counting units: they answer 0
    static_cast<void>(PzApp::Init());
    static_cast<void>(PzDialog::Init(&bundle, nullptr, nullptr));
    ZVInit(nullptr, 1);
    // Tells ExitInstance to run the four matching Terminate calls, which it does in reverse order.
    unitsStarted = true;
    browserEnabled = false;

    // Version and name are needed before StartLog: GetDataPath builds the log's folder from
    // appName, and the banner carries the version.
    appVersion = QvSystemUtils::GetModuleVersion(&bundle);
    appName = QvSystemUtils::GetModuleInfoString(&bundle, 0);
    dialogsFolder = dialogs != nullptr ? dialogs : "";
    StartLog();
    fileSystem = QvFileSystem::GetInstance();
    // The texts must be loaded before the base start below, because a failure there is reported
    // through MsgBox.
    LoadStrings(languageFilePath);

    if (QvExternalAppPool* pool = QvExternalAppPool::GetInstance(true)) {
        Qv_EXT_APP_INFO info{};
        info.appId = kAppId;
        std::snprintf(info.semaphoreName, sizeof(info.semaphoreName), "%s", kSemaphoreName);
        std::swprintf(info.displayName, std::size(info.displayName), L"QVKEYWARD");
        std::snprintf(info.bundleId, sizeof(info.bundleId), "%s",
                      static_cast<const char*>(QvSystemUtils::GetModuleInfoString(&bundle, 3)));
        pool->RegisterApp(info);
    }
    QvResult result = QvApp::InitInstance(argc, argv, kAppId, const_cast<QvBundle*>(&bundle), kSemaphoreName, true);
    if (QvFailed(result)) {
        // A refused start shows no box; the pool is asked to activate the application registered
        // under the same id instead.
        if (result == kQvErrAppRefused) {
            if (QvExternalAppPool* pool = QvExternalAppPool::GetInstance(true))
                pool->ActivateApp(kAppId);
        } else {
            MsgBox(IQvKxShellUi::kIconCritical, kGroupDIAL, QvFourCC("INIT"), result);
        }
        // Comes after the box, since it drops the strings that the box's text is looked up in.
        ExitInstance();
        QvFileSystem::Release(fileSystem);
        starting = false;
        return result;
    }

    // Made only after the base start succeeded; until then GetWindowPosition answers false and
    // SaveWindowPosition does nothing.
    prefs = std::make_unique<QvPrefStorage>("com.quorvel.keyward");
    ReadCommandLine(GetArguments());

    QvTC_OPTIONS coreOptions;
    coreOptions.flags = options.flags;
    coreOptions.callback = TandrelCore_Callback;
    coreOptions.context = this;
    coreOptions.secure = true;
    // The options carry bare pointers into options and defaultList, so these strings must stay
    // unchanged and alive through core.Init.
    coreOptions.httpHost = options.httpHost.c_str();
    coreOptions.tolvexHost = options.tolvexHost.c_str();
    const std::string defaultList = std::string(GetAppPath()) + "/Contents/Resources/default.cfg";
    coreOptions.defaultListPath = defaultList.c_str();
    if (!options.group.empty())
        coreOptions.groupName = options.group.c_str();
    // The core reports its own failures by traces and events.
    static_cast<void>(core.Init(appName, appVersion, kAppId, coreOptions));
    // Set whatever Init answered, so ExitInstance calls Terminate after a failed Init too.
    coreStarted = true;

    if (imageBundlePath != nullptr)
        ZVImageDB::GetInstance()->AddImageBundle(imageBundlePath);
    // With a slot the view becomes a part of the main window; without one the toolkit takes over
    // the window itself.
    ZVRootWidget* root = viewSlot != nullptr
                             ? ZVCreatePlatformView(viewSlot, 0, 0, kInitialViewHeight, kInitialViewWidth, nullptr)
                             : ZVInitPlatformWindow(window);
    if (root != nullptr)
        CreateUI(root);
    // Needed when no root was made, as CreateUI's own drain did not run then. starting is still
    // set, so a device change from the core's start causes no scan here.
    FlushEventQueue();
    starting = false;
    return kQvOK;
}

void QvKxAppShell::LoadStrings(const char* languageFilePath)
{
    strings = std::make_unique<QvStringManager>("eng");
    if (languageFilePath != nullptr) {
        const std::string path = languageFilePath;
        const std::string::size_type slash = path.rfind('/');
        // The results file is looked for beside the given one: "/a/b/QvKeyward.lang" has its last
        // slash at 4, so the first 5 characters, "/a/b/", are kept and
        // "/a/b/QvKeywardResults.lang" is added. A path without a slash gives the bare file name.
        const std::string results =
            (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "QvKeywardResults.lang";
        static_cast<void>(strings->AddLanguageFile(results.c_str()));
        static_cast<void>(strings->AddLanguageFile(languageFilePath));
        // A file that does not load leaves its texts out; the boxes say so.
        static_cast<void>(strings->Parse());
    }
}

void QvKxAppShell::StartLog()
{
    const QvStringEx folder = GetDataPath(false);
    auto log = std::make_unique<QvKxLogFile>();
    if (!folder.IsEmpty())
        static_cast<void>(log->Open(folder));  // without a file the sink stays silent
    logFile = std::move(log);
    // The sink is registered by bare pointer, so it has to be removed before logFile is freed, as
    // ExitInstance does. The banner is traced afterwards so that this sink receives it.
    AddTraceSink(logFile.get());
    const QvStringEx banner = QvKxLogFile::Banner(appVersion, std::time(nullptr), QvSystemUtils::GetOSDescription());
    _Trace(banner, 0);
}

QvStringEx QvKxAppShell::GetLogPath() const
{
    return logFile ? logFile->GetPath() : QvStringEx();
}

void QvKxAppShell::CreateUI(ZVRootWidget* root)
{
    // A missing maker or a null view is allowed: the shell then runs without a view, and each use
    // of mainGUI tests for it.
    if (makeView != nullptr)
        mainGUI = makeView(*this);
    if (mainGUI != nullptr) {
        root->AddChild(mainGUI->GetWidget(), false);
        mainGUI->GetWidget()->RegisterNotificationReceiver(this, nullptr);
    }
    ZVWindowPort* rootPort = root->GetWindowPort();
    // Set before port is published below, so the first wake-up from another thread already finds
    // its handler.
    rootPort->SetMsgHandler(static_cast<ZVWindowPort::IMsgHandler*>(this), nullptr);
    {
        const std::lock_guard<std::mutex> hold(portLock);
        port = rootPort;
    }
    root->SizeToFitChildren(0, 0);
    // browserEnabled is never set: web pages open in the user's browser.
    if (browserEnabled && mainGUI != nullptr)
        mainGUI->CreateBrowser();
    root->Show(true, true);
    // Events posted before port was set sent no wake-up message, so they are fetched here.
    FlushEventQueue();
}

void QvKxAppShell::ExitInstance()
{
    if (exited)
        return;
    // Set before the work, so a nested or later call, such as the destructor's, returns above.
    exited = true;
    prefs.reset();
    // From here on MessageText finds no strings and falls back to its built-in texts.
    strings.reset();
    // The core ends while the log sink is still registered, so the failures it traces reach the
    // log.
    if (coreStarted) {
        static_cast<void>(core.Terminate());  // its failures are traced by the core
        coreStarted = false;
    }
    if (logFile) {
        _Trace(QvKxLogFile::Trailer(), 0);
        RemoveTraceSink(logFile.get());
        logFile.reset();
    }
    QvApp::ExitInstance();
    // Dropped only after the base's exit, because OnActivateRequest uses this pointer from the
    // listener thread.
    if (window != nullptr) {
        g_object_unref(window);
        window = nullptr;
    }
    if (unitsStarted) {
        ZVTerminate();
        static_cast<void>(PzDialog::Terminate());
        static_cast<void>(PzApp::Terminate());
        static_cast<void>(PzCore::Terminate());
        unitsStarted = false;
    }
    QvFileSystem::Release(fileSystem);
    // Comes last, when the core and the base application are down, and only if Exit was called
    // with true.
    if (launchTandrel && !QvSystemUtils::LaunchTandrel(QvKxHandOverArguments(options)))
        _Trace("The updater could not be started.\n", 2);
}

bool QvKxAppShell::PostEvent(const QvEVENT& event)
{
    // The event is in the queue before the wake-up goes out, so the drain that the message causes
    // can find it. A false answer means nothing was queued, and no message is sent.
    if (!eventQueue.Post(event))
        return false;
    WakeUp();
    return true;
}

bool QvKxAppShell::PostEventOnce(const QvEVENT& event, QvQueue<QvEVENT>::SameFunction compare)
{
    if (!eventQueue.PostOnce(event, compare, true))
        return false;
    WakeUp();
    return true;
}

void QvKxAppShell::GUIWillDestroy()
{
    mainGUI = nullptr;
    // Waits for a WakeUp that is just posting on another thread; once the lock is free again,
    // nobody uses the old port. Later events stay in the queue without a message.
    const std::lock_guard<std::mutex> hold(portLock);
    port = nullptr;
}

void QvKxAppShell::WakeUp()
{
    const std::lock_guard<std::mutex> hold(portLock);
    if (port != nullptr)
        static_cast<void>(port->PostMsg(kWakeMessage, nullptr));  // the next drain takes the event too
}

void QvKxAppShell::Exit(bool launchUpdater)
{
    // Only notes the choice for ExitInstance, which starts the updater at its very end; nothing is
    // torn down here.
    launchTandrel = launchUpdater;
    if (quit != nullptr)
        quit(quitContext);
}

void QvKxAppShell::SetQuitFunction(void (*function)(void* context), void* context)
{
    quit = function;
    quitContext = context;
}

void QvKxAppShell::TandrelCore_Callback(const QvTC_EVENT* coreEvent, void* context)
{
    if (coreEvent == nullptr || context == nullptr)
        return;
    auto* shell = static_cast<QvKxAppShell*>(context);
    // A server command is repacked: kind and flags travel in a1 and a2, and the url, buttons and
    // message follow as texts, with null turned into "". Like the other events it is only queued
    // here and handled later by the drain.
    if (coreEvent->type == kQvTC_EventServerCommand) {
        const auto* request = static_cast<const QvTC_COMMANDREQUEST*>(coreEvent->extra);
        if (request == nullptr)
            return;
        const auto text = [](const char* value) { return value != nullptr ? value : ""; };
        static_cast<void>(shell->PostEvent(
            QvEVENT(kQvTC_EventServerCommand, static_cast<i32>(request->kind), static_cast<i32>(request->flags), 0, 0,
                    0, 0, nullptr, text(request->url), text(request->buttons), text(request->message))));
        return;
    }
    const QvEVENT event(coreEvent->type, coreEvent->code, static_cast<i32>(coreEvent->param), 0, 0, 0, 0, nullptr,
                        coreEvent->text);
    // Progress of a download overwrites a waiting one, so a flood of it never
    // crowds out the download's result.
    if (coreEvent->type == kQvTC_EventReleaseDownload && coreEvent->code == kQvTC_Progress)
        static_cast<void>(shell->PostEventOnce(event, SameId));
    else
        static_cast<void>(shell->PostEvent(event));
}

i32 QvKxAppShell::OnWindowMsg(u32 message, void*, void*)
{
    if (message == kWakeMessage)
        FlushEventQueue();
    return 0;
}

void QvKxAppShell::FlushEventQueue()
{
    // Stops once it took the last waiting event, so a drain nested in a
    // dialog's loop leaves the outer one nothing to take twice; an event
    // posted while the last one is handled brings its own wake-up.
    QvEVENT event;
    // With two events waiting, the first call leaves this true and the second sets it to false, so
    // the loop ends without a third call.
    bool anotherWaits = true;
    while (anotherWaits && eventQueue.GetNextEvent(event, anotherWaits))
        OnQvEvent(event);
}

void QvKxAppShell::OnQvEvent(const QvEVENT& event)
{
    switch (event.id) {
    case kQvKxEventCommand: OnCommand(event.a1); break;
    case kQvTC_EventDeviceChange:
        if (!starting)
            core.ScanDevices(false);
        break;
    // Unlike a device change, this scans during the start as well.
    case kQvTC_EventReleasesLoaded: core.ScanDevices(false); break;
    case kQvTC_EventReleaseDownload:
        // Only negative codes are failures; progress and success go on to the view without a box.
        if (event.a1 < 0)
            MsgBox(IQvKxShellUi::kIconCritical, kGroupMSGB, QvFourCC("DNLD"), event.a1);
        break;
    case kQvTC_EventLogin:
        // Started and Progress are steps, not results, so they are left out. After a finished
        // login the group is chosen and its releases are requested before the devices are scanned.
        if (event.a1 >= 0 && event.a1 != kQvTC_Started && event.a1 != kQvTC_Progress) {
            CheckSetGroupAccess();
            core.ScanDevices(true);
        } else if (event.a1 < 0 && event.a1 != kQuietLoginFailure && !starting) {
            MsgBox(IQvKxShellUi::kIconCritical, kGroupMSGB, QvFourCC("LOGN"), event.a1);
        }
        break;
    case kQvTC_EventServerMessage:
        ui.MessageBox(appName, event.s1 != nullptr ? *event.s1 : QvStringEx(), IQvKxShellUi::kIconInformation);
        break;
    default: break;
    }
    // The view gets the event after the shell's own handling, including events the switch does not
    // know.
    if (mainGUI != nullptr)
        mainGUI->OnQvEvent(event);
}

void QvKxAppShell::OnCommand(i32 command)
{
    switch (command) {
    case kQvKxCommandAbout: ui.RunAbout(*this); break;
    case kQvKxCommandLogin: {
        QvKxLoginAnswer answer;
        // Nothing reaches the core unless the dialog ends with OK. The outcome comes back as a
        // kQvTC_EventLogin event.
        if (ui.RunLogin(answer) == kQvDlgResultOK)
            core.Login(answer.userName.c_str(), answer.password.c_str(), answer.remember);
        // The password leaves memory with the answer.
        std::fill(answer.password.begin(), answer.password.end(), '\0');
        break;
    }
    case kQvKxCommandLogout: core.Logout(); break;
    case kQvKxCommandScan: core.ScanDevices(true); break;
    case kQvKxCommandDiagnostics: OnDiagnostics(); break;
    default: break;
    }
}

void QvKxAppShell::OnDiagnostics()
{
    MsgBox(IQvKxShellUi::kIconInformation, kGroupMSGB, QvFourCC("DIAG"));
    QvStringEx folder = GetDataPath(false);
    // A path of 1100 bytes, for example, is handed on as its first 1023.
    if (folder.LengthBytes() > 1023)
        folder = QvStringEx(std::string(static_cast<const char*>(folder), 1023).c_str());
    const QvResult opened = ui.OpenFolder(folder);
    if (QvFailed(opened))
        ReportOpenFailure("The log folder", opened);
}

void QvKxAppShell::ReportOpenFailure(const char* what, QvResult result)
{
    // what begins the sentence: "The log folder" with kQvErrOpenMissing reads "The log folder does
    // not exist." Results without a case of their own are put down to the opening program.
    QvStringEx text(what);
    switch (result) {
    case kQvErrOpenMissing: text << " does not exist."; break;
    case kQvErrOpenerMissing:
        text << " could not be opened: no program to open it was found on this computer (install xdg-utils, "
                "which provides xdg-open).";
        break;
    default: text << " could not be opened: the program that opens it (xdg-open) failed."; break;
    }
    _Trace(text + "\n", 2);
    ui.MessageBox(appName, text, IQvKxShellUi::kIconCritical);
}

// No groups: nothing happens. One group: index 0 is taken without asking. With two or more, the
// first name equal to options.group, ignoring case, wins: for "Alpha" and "Beta" with the option
// "beta", index becomes 1 and no dialog opens. Otherwise the user is asked.
void QvKxAppShell::CheckSetGroupAccess()
{
    const u32 count = core.GetUserGroupCount();
    if (count == 0)
        return;
    i32 index = 0;
    if (count >= 2) {
        std::vector<std::string> names;
        bool found = false;
        for (u32 i = 0; i < count; ++i) {
            char name[128] = {};
            core.GetUserGroupName(i, name, sizeof(name));
            names.emplace_back(name);
            if (!found && !options.group.empty() && strcasecmp(name, options.group.c_str()) == 0) {
                index = static_cast<i32>(i);
                found = true;
            }
        }
        if (!found) {
            i32 chosen = 0;
            // Cancel, or an answer outside the list, leaves the first group selected.
            if (ui.RunGroups(names, chosen) == kQvDlgResultOK && chosen >= 0 && static_cast<u32>(chosen) < count)
                index = chosen;
        }
    }
    core.SetGroup(static_cast<u32>(index));
    char name[128] = {};
    // Read again for the final index, because the loop above does not run for a single group.
    core.GetUserGroupName(static_cast<u32>(index), name, sizeof(name));
    // A failed start comes back as a download event with its result.
    static_cast<void>(core.DownloadReleases(name, 0));
}

QvStringEx QvKxAppShell::MessageText(u32 group, u32 entry)
{
    QvStringEx text = strings ? strings->GetString(group, entry, "") : QvStringEx();
    // A missing text stays visible as its two keys in hex: an entry of 0x12 ends the text with
    // ":00000012". The longest result has 34 characters, which fits the buffer.
    if (text.IsEmpty()) {
        char missing[64];
        std::snprintf(missing, sizeof(missing), "String Not Found:%08x:%08x", group, entry);
        text = missing;
    }
    return text;
}

QvStringEx QvKxAppShell::MessageText(u32 group, u32 entry, QvResult result)
{
    QvStringEx text = MessageText(group, entry);
    QvStringEx resultText = strings ? strings->GetString(kGroupRESL, static_cast<u32>(result), "") : QvStringEx();
    // Three steps: the text for this very result, then the general "UERR" text with the code
    // filled in, then the built-in English one. A result of -1 without its own text gives the code
    // "ffffffff", which replaces the placeholder [1].
    if (resultText.IsEmpty()) {
        // The result goes in as a placeholder: no text is ever a format.
        char code[16];
        std::snprintf(code, sizeof(code), "%08x", static_cast<u32>(result));
        const std::vector<QvStringEx> args{QvStringEx(code)};
        resultText = strings ? strings->GetStringAndFormat(kGroupMSGB, QvFourCC("UERR"), args, "") : QvStringEx();
        if (resultText.IsEmpty())
            resultText = QvStringManager::Format("Unknown Error: (Code [1])", args);
    }
    text << "\n\n" << resultText;
    return text;
}

void QvKxAppShell::MsgBox(i32 icon, u32 group, u32 entry)
{
    // The finished text is traced before the box opens, so the log shows what the user saw even
    // while the box is waiting.
    const QvStringEx text = MessageText(group, entry);
    _Trace("Message Box: ", 0);
    _Trace(text, 0);
    ui.MessageBox(appName, text, icon);
}

void QvKxAppShell::MsgBox(i32 icon, u32 group, u32 entry, QvResult result)
{
    const QvStringEx text = MessageText(group, entry, result);
    _Trace("Message Box: ", 0);
    _Trace(text, 0);
    ui.MessageBox(appName, text, icon);
}

GtkWindow* QvKxAppShell::GetMainQvWNDREF()
{
    // The answer is null before the view is made and again after GUIWillDestroy. port is read
    // under its lock because it is shared with posting threads.
    if (mainGUI == nullptr)
        return nullptr;
    const std::lock_guard<std::mutex> hold(portLock);
    return port != nullptr ? GTK_WINDOW(port->GetPlatformWindowHandle()) : nullptr;
}

QvStringEx QvKxAppShell::GetDataPath(bool withSeparator)
{
    QvFileSystem* files = QvFileSystem::GetInstance();
    QvStringEx folder;
    if (QvFailed(files->GetSpecialDir(QvFileSystem::kApplicationSupport, QvFileSystem::kUserDomain, folder)))
        return {};
    folder << "/Quorvel";
    if (!appName.IsEmpty())
        folder << "/" << appName;
    // A failed creation does not matter as long as the folder is there. An empty string tells the
    // caller that there is no data folder.
    if (QvFailed(files->CreateDirTree(folder)) && !files->DirExists(folder))
        return {};
    if (withSeparator)
        folder << "/";
    return folder;
}

bool QvKxAppShell::GetWindowPosition(i64& x, i64& y)
{
    // True only when both values are found; after false neither may be used, as x may have been
    // filled already.
    return prefs && prefs->GetPreference("Position", "XPos", 0, x) && prefs->GetPreference("Position", "YPos", 0, y);
}

void QvKxAppShell::SaveWindowPosition(i64 x, i64 y)
{
    if (!prefs)
        return;
    // Positions are stored as decimal text, so -20 is kept as "-20".
    prefs->SetPreference("Position", "XPos", std::to_string(x).c_str());
    prefs->SetPreference("Position", "YPos", std::to_string(y).c_str());
}

void QvKxAppShell::OnActivateRequest()
{
    // From the listener thread: the window is presented on the UI thread.
    // The listener runs only while the shell holds its reference.
    if (window == nullptr)
        return;
    // The queued call carries its own reference to the window, given back through g_object_unref,
    // so the window outlives a shell exit that comes before the call runs. G_SOURCE_REMOVE makes
    // it run once.
    QvUiThread::Queue(
        [](gpointer data) -> gboolean {
            gtk_window_present(GTK_WINDOW(data));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(window), g_object_unref);
}
