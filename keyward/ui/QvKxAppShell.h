// QvKxAppShell: the second program's frame. It starts the library units and
// the toolkit, opens the day's log, loads the language file, takes the
// single-instance semaphore, reads the command line, starts the core, builds
// the main window's widget tree and carries every event, from the core's
// threads and from the windows alike, through one queue onto the
// user-interface thread. It owns the program's message boxes and the exit
// sequence, whose last step can start the updater.
#pragma once

#include "IQvKxShellUi.h"
#include "QvApp.h"
#include "QvEventQueue.h"
#include "QvKxCommandLine.h"
#include "QvKxCore.h"
#include "QvStringEx.h"
#include "QvTndrCoreApi.h"
#include "ZVWidget.h"
#include "ZVWindowPort.h"

#include <gtk/gtk.h>

#include <memory>
#include <mutex>

class QvBundle;
class QvFileSystem;
class QvKxAppShell;
class QvKxLogFile;
class QvPrefStorage;
class QvStringManager;
class ZVRootWidget;

// The application's commands, posted as events of type 1.
enum QvKxAppCommand : i32 {
    kQvKxCommandAbout = 1,
    kQvKxCommandLogin = 2,
    kQvKxCommandLogout = 3,
    kQvKxCommandNewUser = 4,
    kQvKxCommandScan = 5,
    kQvKxCommandDiagnostics = 9,
};
constexpr u32 kQvKxEventCommand = 1;

// What the shell needs of the main window panel: its widget, which the
// widget tree owns once added, and every event after the shell's own handling.
class IQvKxMainView {
public:
    virtual ~IQvKxMainView() = default;
    virtual ZVWidget* GetWidget() = 0;
    virtual void OnQvEvent(const QvEVENT& event) = 0;
    // Places the embedded browser window; a view without one ignores it.
    virtual void CreateBrowser() {}
};
using QvKxMainViewMaker = IQvKxMainView* (*)(QvKxAppShell& shell);

class QvKxAppShell : public QvApp, public ZVWidget::INotifyReceiver, public ZVWindowPort::IMsgHandler {
public:
    static constexpr u32 kAppId = 0x7d01002a;
    static constexpr const char* kSemaphoreName = "QvKeywardMutex";
    static constexpr const char* kDefaultWebHost = "www.quorvel.invalid";
    static constexpr const char* kDefaultTolvexHost = "tolvex.quorvel.invalid";
    static constexpr u32 kWakeMessage = 1;

    // core and ui outlive the shell; makeView builds the main window panel
    // (null: the window stays empty).
    QvKxAppShell(IQvKxCore& core, IQvKxShellUi& ui, QvKxMainViewMaker makeView);
    ~QvKxAppShell() override;

    // 0 on success, kQvErrAppRefused when another copy runs (that copy is
    // brought to the front), another failure when the start failed. The exit
    // sequence has then run already. window: the main window (null answers
    // kQvErrInvalidParameter at once); viewSlot: the container that takes
    // the toolkit's view (null: the view fills the window); dialogsFolder:
    // the "Dialogs" folder.
    [[nodiscard]] QvResult InitInstance(int argc, char** argv, const QvBundle& bundle, GtkWindow* window,
                                        GtkContainer* viewSlot, const char* dialogsFolder, const char* imageBundlePath,
                                        const char* languageFilePath);
    // The exit sequence; a second run does nothing more.
    void ExitInstance() override;

    // Any thread: queues the event and wakes the user-interface thread once
    // the windows exist. False when the queue is full (the event is lost).
    bool PostEvent(const QvEVENT& event);
    // As PostEvent, but a waiting event equal by compare is overwritten.
    bool PostEventOnce(const QvEVENT& event, QvQueue<QvEVENT>::SameFunction compare);
    // Asks the program to end; with launchUpdater the updater starts last.
    void Exit(bool launchUpdater);
    // The core's event callback; context is the shell.
    static void TandrelCore_Callback(const QvTC_EVENT* event, void* context);
    i32 OnWindowMsg(u32 message, void* data, void* context) override;
    void OnWidgetNotify(ZVWidget::eNotify, ZVWidget*, void*, void*) override {}
    // Handles the waiting events in order, up to the one that left the queue
    // empty.
    void FlushEventQueue();

    void MsgBox(i32 icon, u32 group, u32 entry);
    void MsgBox(i32 icon, u32 group, u32 entry, QvResult result);
    // Says in the log and in a box why what ("The web page", "The log
    // folder") was not opened: result is an answer of QvSystemUtils'
    // openers.
    void ReportOpenFailure(const char* what, QvResult result);
    GtkWindow* GetMainQvWNDREF();
    QvStringEx GetDataPath(bool withSeparator);
    // The windows are going: no wake-up reaches their port any more.
    void GUIWillDestroy();
    bool AppWillQuit() { return true; }
    bool GetWindowPosition(i64& x, i64& y);
    void SaveWindowPosition(i64 x, i64 y);

    // Reads the options of the command line over the current ones.
    void ReadCommandLine(const QvArray<QvStringEx>& arguments) { QvKxReadCommandLine(arguments, options); }
    // Loads the language file, and the generated result texts beside it
    // ("QvKeywardResults.lang"), into a new string manager.
    void LoadStrings(const char* languageFilePath);
    QvStringManager* GetStringManager() { return strings.get(); }
    const QvStringEx& GetAppName() const { return appName; }
    u32 GetAppVersion() const { return appVersion; }
    const char* GetDialogsFolder() const { return dialogsFolder.c_str(); }
    const QvKxOptions& GetOptions() const { return options; }
    IQvKxCore& GetCore() { return core; }
    // The main window panel, null before the windows exist and after they go.
    IQvKxMainView* GetMainView() const { return mainGUI; }
    bool IsStarting() const { return starting; }
    bool WillLaunchTandrel() const { return launchTandrel; }
    // Called by Exit to end the main loop (the program quits it).
    void SetQuitFunction(void (*quit)(void* context), void* context);
    // The log's path, "" without a log.
    QvStringEx GetLogPath() const;

    // The text of a message box: (group, entry) or "String Not Found:%08x:%08x".
    QvStringEx MessageText(u32 group, u32 entry);
    // The same with "\n\n" and the result's text appended: (RESL, result),
    // else (MSGB, UERR) with the result as placeholder [1].
    QvStringEx MessageText(u32 group, u32 entry, QvResult result);

protected:
    void OnActivateRequest() override;

private:
    // The base's own start, which this one runs inside.
    using QvApp::InitInstance;

    void StartLog();
    void CreateUI(ZVRootWidget* root);
    void OnQvEvent(const QvEVENT& event);
    void OnCommand(i32 command);
    void OnDiagnostics();
    void CheckSetGroupAccess();
    void WakeUp();

    IQvKxCore& core;
    IQvKxShellUi& ui;
    QvKxMainViewMaker makeView;

    IQvKxMainView* mainGUI = nullptr;
    std::mutex portLock;  // guards port against the core's threads
    ZVWindowPort* port = nullptr;
    GtkWindow* window = nullptr;
    QvEventQueue eventQueue;
    std::unique_ptr<QvStringManager> strings;
    QvStringEx appName;
    u32 appVersion = 0;
    std::unique_ptr<QvPrefStorage> prefs;
    std::string dialogsFolder;
    std::unique_ptr<QvKxLogFile> logFile;
    QvKxOptions options;
    bool starting = false;
    bool browserEnabled = false;
    bool launchTandrel = false;

    QvFileSystem* fileSystem = nullptr;
    bool unitsStarted = false;
    bool coreStarted = false;
    bool exited = false;
    void (*quit)(void* context) = nullptr;
    void* quitContext = nullptr;
};
