/*
 * Sets up and tears down the program's main window and turns its buttons into update, bundle,
 * login and server actions. OnInit attaches the control wrappers, fills the panels and then
 * registers for USB plugs; OnDestroy ends running work before it takes these apart. The handlers
 * share eventNesting: while it is above 0 a further command is dropped and other events are held,
 * until the outer handler lowers it and calls RunHeldEvents. StopCurrentWork runs the main loop
 * itself, so its callers raise that count first.
 */
#include "QvDialogTndr_Main.h"

#include "QvClock.h"
#include "QvDialogTndr_QuitWarning.h"
#include "QvDialog_Wait.h"
#include "QvFileDownload.h"
#include "QvMIDIDeviceIO.h"
#include "QvMessageBox.h"
#include "QvTandrelDevice.h"
#include "QvTndrPanelTexts.h"
#include "QvTndrProgram.h"
#include "QvTrace.h"
#include "QvVersion.h"
#include "TandrelApp.h"

namespace {

constexpr u32 kPageUpdates = 1;
constexpr u32 kPageHelp = 2;
// A cancelled download ends at once unless its thread is stuck.
constexpr u32 kDownloadCancelBoundMs = 5000;
// An engine's run, at most: a firmware write of the largest device.
constexpr u32 kEngineWaitBoundMs = 30 * 60 * 1000;
constexpr u32 kPageBundles = 3;
// The machine's application support folder's firmware archive.
constexpr const char* kFirmwareArchiveFolder = "/usr/local/share/Quorvel/Firmware Archive";

// HandleCarbonEvent has one branch for each of these types; a branch for a further type needs its
// entry here as well.
constexpr QvPlatformEventType kEventTypes[] = {QvPlatformEvents::kWindowActivated, QvPlatformEvents::kControlHit,
                                               QvPlatformEvents::kControlClick};

// The commands whose handlers belong to the job, download, login and file
// flows: each traces its line at its level.
struct TracedCommand {
    u32 command;
    const char* trace;
    u32 level;
};
// A row here also needs a branch in RunCommand, or the press is traced and nothing follows. A
// command without a row is ignored, except 7TLI, which is handled before the table is searched.
constexpr TracedCommand kTracedCommands[] = {
    {QvFourCC("7TAC"), "My account button pressed.\n", 0},
    {QvFourCC("7TAH"), "Account help button pressed.\n", 0},
    {QvFourCC("7TCS"), "Support button pressed.\n", 1},
    {QvFourCC("7TCU"), "Check for updates button pressed.\n", 0},
    {QvFourCC("7TEI"), "Quorvel Edit Info button pressed.\n", 0},
    {QvFourCC("7TLB"), "Load Bundle button pressed.\n", 0},
    {QvFourCC("7TRB"), "Rollback button pressed.\n", 0},
    {QvFourCC("7TRI"), "Server command request button pressed.\n", 0},
    {QvFourCC("7TSB"), "Save Bundle button pressed.\n", 0},
    {QvFourCC("7TSD"), "Scan for devices button pressed.\n", 0},
    {QvFourCC("7TUF"), "Update from file button pressed.\n", 0},
    {QvFourCC("7TUP"), "Update button pressed.\n", 0},
};

QvStringEx CommandText(u32 command)
{
    QvStringEx text;
    // Takes the bytes from the highest down, so 0x41424344 becomes "ABCD".
    for (int shift = 24; shift >= 0; shift -= 8)
        text += static_cast<char>((command >> shift) & 0xFF);
    return text;
}

}  // namespace

// devices is kept as a bare pointer and may be null; CurrentDevice then answers with default
// facts.
QvDialogTndr_Main::QvDialogTndr_Main(TandrelApp& application, IQvTndrDeviceSource* devices)
    : QvOstrapDialog(nullptr, "MainWindow", kSignature, nullptr, QvDialogFlags::kQuitOnClose),
      application(application),
      devices(devices),
      ownMaker(application),
      midiIO(std::make_unique<QvMIDIDeviceIO>(kQvMIDISysExRingSize)),
      firmwareArchiveFolder(kFirmwareArchiveFolder)
{
}

QvDialogTndr_Main::~QvDialogTndr_Main()
{
    // A window deleted while still shown never ran OnDestroy: the USB
    // notification thread must not reach it any more, nor its list's
    // selection the controls that go before the follower.
    UnregisterPlugCallback();
    selectionFollower.Stop();
    DeleteDownload();
}

IQvTndrEngineMaker& QvDialogTndr_Main::GetEngineMaker()
{
    // The installed maker is looked up on each call, so one installed after the window was made is
    // used from then on; without one the window's own serves.
    IQvTndrEngineMaker* installed = QvTndrGetEngineMaker();
    return installed != nullptr ? *installed : ownMaker;
}

QvTandrelDevice& QvDialogTndr_Main::CurrentDeviceObject()
{
    // This is the hardware manager's device object, which an engine site points to. CurrentDevice
    // returns plain facts from the device source instead, and that source may be absent.
    return application.GetHWMgr().GetDevice();
}

QvTndrEngineSite QvDialogTndr_Main::EngineSite()
{
    // The site carries bare pointers to the window's MIDI link and the current device object, so
    // it must not be used after either has gone.
    QvTndrEngineSite site;
    site.midiLink = midiIO.get();
    site.device = &CurrentDeviceObject();
    // The newest release of the first USB firmware entry that has one.
    QvTndrReleaseDB& releases = application.GetReleaseDB();
    // The first match in list order ends the search, so a higher version in a later entry is not
    // considered. An entry of type 2 without releases is passed over, and if nothing matches,
    // newestUsbFirmware keeps its default.
    for (u32 index = 0; index < releases.GetSoftwareCount(); ++index) {
        const QvTndrReleaseDB::SOFTWARE* entry = releases.GetSoftware(index);
        if (entry != nullptr && entry->type == 2 && entry->releases.GetCount() > 0) {
            site.newestUsbFirmware = entry->releases.Get(0)->version;
            break;
        }
    }
    return site;
}

QvTndrDeviceFacts QvDialogTndr_Main::CurrentDevice() const
{
    return devices != nullptr ? devices->GetCurrentDevice() : QvTndrDeviceFacts{};
}

bool QvDialogTndr_Main::OnInit()
{
    PingServer();
    lastPingTime = PingClockSeconds();
    allUpToDate = true;
    firmwareVersionUnknown = false;
    bundlesAvailable = true;
    QvTndrAcctMgr& accounts = application.GetAccounts();
    // A known user name decides first. Without one, an existing account list leads straight to the
    // login form, and without that the panel starts in its no-user state, where the first press
    // just opens the form.
    if (!accounts.GetUserName().IsEmpty())
        loginState = QvTndrPanelTexts::kLoggedIn;
    else
        loginState = accounts.HasAccountList() ? QvTndrPanelTexts::kLoginForm : QvTndrPanelTexts::kNoUser;
    TakeMenuBar();
    AttachControls();
    // The button is hidden and its wrapper let go at once, so the wrapper has no widget for the
    // rest of the window's life, although RunCommand still answers 7TRI.
    static_cast<void>(serverRequestButton.Show(false));
    serverRequestButton.Detach();
    static_cast<void>(itemText.SetReadOnly(true));
    static_cast<void>(appImage.SetPNGImage("tandrel"));
    char version[QvVersion::kTextSize];
    QvVersion(application.GetVersion()).GetVersion(version, 3);
    static_cast<void>(SetTitle(application.GetProductName() + " - v" + version));
    AddEventTypes(std::size(kEventTypes), kEventTypes);
    static_cast<void>(checkUpdatesButton.Show(!application.GetReleaseDB().IsServerListLoaded()));
    AddColumns();
    // The follower works on the native tree view, so it is started only if the list control was
    // found. It must be stopped before the wrappers are detached.
    if (GtkWidget* list = updateList.GetControl())
        selectionFollower.Follow(GTK_TREE_VIEW(list));

    BuildUpdateList(true);
    RefreshBundlePage();
    static_cast<void>(tabControl.SetValue(kPageUpdates));
    RefreshUpdateButtons();
    UpdateDevicePanel();
    UpdateItemText();
    static_cast<void>(userEdit.SetText(accounts.GetRememberedUser()));
    UpdateLoginPanel();
    UpdateStatusLine();
    static_cast<void>(rememberCheck.SetCheck(true));
    // Without a user the Enter key should log in; with one, RefreshDefaultButton gives it to the
    // button that suits the page.
    if (accounts.GetUserName().IsEmpty())
        static_cast<void>(loginButton.SetDefault(true));
    else
        RefreshDefaultButton();
    SetInitialised(true);
    // Registration waits until the controls are attached and the panels filled, because a plug
    // notification comes from another thread and may arrive at once.
    RegisterPlugCallback();
    // OnCommand runs a command only while this count is 0.
    eventNesting = 0;
    return true;
}

// Widgets on a tab page are looked up through the tab control by page and id, so tabControl has to
// be attached before the first call.
QvDlgCtrl_Mac& QvDialogTndr_Main::PageControl(QvDlgCtrl_Mac& wrapper, u32 page, u32 id)
{
    wrapper.Attach(tabControl.GetSubControl(page, id));
    return wrapper;
}

void QvDialogTndr_Main::AttachControls()
{
    tabControl.Attach(GetControl(kTabControl));
    itemText.Attach(GetControl(kItemText));
    deviceImage.Attach(GetControl(kDeviceImage));
    deviceNameText.Attach(GetControl(kDeviceNameText));
    serialText.Attach(GetControl(kSerialText));
    connectionText.Attach(GetControl(kConnectionText));
    connectButton.Attach(GetControl(kConnectButton));
    appImage.Attach(GetControl(kAppImage));
    userEdit.Attach(GetControl(kUserEdit));
    passwordEdit.Attach(GetControl(kPasswordEdit));
    loginButton.Attach(GetControl(kLoginButton));
    accountButton.Attach(GetControl(kAccountButton));
    accountHelpButton.Attach(GetControl(kAccountHelpButton));
    checkUpdatesButton.Attach(GetControl(kCheckUpdatesButton));
    rememberCheck.Attach(GetControl(kRememberCheck));
    statusText.Attach(GetControl(kStatusText));
    statusIcon.Attach(GetControl(kStatusIcon));
    PageControl(updateList, kPageUpdates, kUpdateList);
    PageControl(updateProgress, kPageUpdates, kUpdateProgress);
    PageControl(updateStatusText, kPageUpdates, kUpdateStatusText);
    PageControl(updateButton, kPageUpdates, kUpdateButton);
    PageControl(rollbackButton, kPageUpdates, kRollbackButton);
    PageControl(updateFromFileButton, kPageUpdates, kUpdateFromFileButton);
    PageControl(serverRequestButton, kPageHelp, kServerRequestButton);
    PageControl(bundleProgress, kPageBundles, kBundleProgress);
    PageControl(bundleStatusText, kPageBundles, kBundleStatusText);
    PageControl(bundleSaveText, kPageBundles, kBundleSaveText);
    PageControl(bundleLoadText, kPageBundles, kBundleLoadText);
    PageControl(bundleInfoText, kPageBundles, kBundleInfoText);
    PageControl(saveBundleButton, kPageBundles, kSaveBundleButton);
    PageControl(loadBundleButton, kPageBundles, kLoadBundleButton);
    PageControl(bundleInfoButton, kPageBundles, kBundleInfoButton);
}

void QvDialogTndr_Main::DetachControls()
{
    // Mirrors AttachControls: a wrapper attached there has to appear here too, or it would keep
    // its widget after the window has gone.
    QvDlgCtrl* const wrappers[] = {&tabControl,        &itemText,           &deviceImage,          &deviceNameText,
                                   &serialText,        &connectionText,     &connectButton,        &appImage,
                                   &userEdit,          &passwordEdit,       &loginButton,          &accountButton,
                                   &accountHelpButton, &checkUpdatesButton, &rememberCheck,        &statusText,
                                   &statusIcon,        &updateList,         &updateProgress,       &updateStatusText,
                                   &updateButton,      &rollbackButton,     &updateFromFileButton, &serverRequestButton,
                                   &bundleProgress,    &bundleStatusText,   &bundleSaveText,       &bundleLoadText,
                                   &bundleInfoText,    &saveBundleButton,   &loadBundleButton,     &bundleInfoButton};
    for (QvDlgCtrl* wrapper : wrappers)
        wrapper->Detach();
}

void QvDialogTndr_Main::AddColumns()
{
    static_cast<void>(updateList.AddColumn(0, "Item", 0, kColumnItem, 53, 3));
    static_cast<void>(updateList.AddColumn(1, "Installed", 0, kColumnInstalled, 24, 33));
    static_cast<void>(updateList.AddColumn(2, "Newest", 0, kColumnNewest, 22, 33));
}

void QvDialogTndr_Main::TakeMenuBar()
{
    GtkWidget* menuBar = QvTndrProgram::GetMenuBar();
    GtkWidget* box = GetControl(kMenuBox);
    // A GTK widget has one parent at a time, so the bar is taken only while it is free. If it sits
    // elsewhere, this window does without it.
    if (menuBar != nullptr && box != nullptr && gtk_widget_get_parent(menuBar) == nullptr) {
        gtk_box_pack_start(GTK_BOX(box), menuBar, FALSE, TRUE, 0);
        gtk_widget_show_all(menuBar);
    }
}

// The run keeps its reference: the menu bar outlives the window's widgets.
void QvDialogTndr_Main::GiveBackMenuBar()
{
    GtkWidget* menuBar = QvTndrProgram::GetMenuBar();
    GtkWidget* box = GetControl(kMenuBox);
    // Destroying a GTK container destroys its children too, so the bar has to leave the box before
    // the window's widgets go. The parent test makes a second call do nothing and leaves a bar in
    // another container alone.
    if (menuBar != nullptr && box != nullptr && gtk_widget_get_parent(menuBar) == box)
        gtk_container_remove(GTK_CONTAINER(box), menuBar);
}

void QvDialogTndr_Main::OnDestroy()
{
    // Work is ended first, while the wrappers are still attached, because a final engine report
    // handled on the way may update the panels. Plugs are cut off next, and the follower stops
    // before the list it watches is detached.
    FinishWorkBeforeClose();
    UnregisterPlugCallback();
    GiveBackMenuBar();
    selectionFollower.Stop();
    DetachControls();
    ClearServerRequests();
    jobQueue.clear();
}

void QvDialogTndr_Main::ClearServerRequests()
{
    serverRequests.clear();
}

bool QvDialogTndr_Main::OnCommand(u32 command)
{
    // A command can arrive while another runs, since a handler may open a modal dialog or run the
    // main loop. It is dropped and not queued, so the user has to press again.
    if (eventNesting > 0) {
        _Trace((QvStringEx("Command '") + CommandText(command) + "' dropped while another runs.\n"), 2);
        return false;
    }
    ++eventNesting;
    RunCommand(command);
    --eventNesting;
    // Held events run after the count has been lowered, so their handlers find the window free
    // again.
    RunHeldEvents();
    return false;
}

void QvDialogTndr_Main::RunCommand(u32 command)
{
    // Login stands apart from the table because its trace text and its action both depend on
    // loginState.
    if (command == QvFourCC("7TLI")) {
        LoginCommand();
        return;
    }
    // The matching row gives the trace line, the chain below starts at most one handler, and the
    // return ends the search.
    for (const TracedCommand& traced : kTracedCommands) {
        if (traced.command != command)
            continue;
        _Trace(traced.trace, traced.level);
        if (command == QvFourCC("7TRI"))
            RunServerRequest();
        else if (command == QvFourCC("7TSD"))
            ScanForDevices();
        else if (command == QvFourCC("7TUP"))
            Update();
        else if (command == QvFourCC("7TUF"))
            UpdateFromFile();
        else if (command == QvFourCC("7TRB"))
            Rollback();
        else if (command == QvFourCC("7TCU"))
            CheckForUpdates();
        else if (command == QvFourCC("7TEI"))
            OpenToneTools();
        else if (command == QvFourCC("7TAC"))
            OpenServerPage(loginState == QvTndrPanelTexts::kLoggedIn ? "account" : "newaccount", 0, 0);
        else if (command == QvFourCC("7TAH"))
            OpenServerPage("forgot", 0, 0);
        else if (command == QvFourCC("7TCS"))
            OpenSupportPage();
        else if (command == QvFourCC("7TLB"))
            QueueBundleLoad();
        else if (command == QvFourCC("7TSB"))
            QueueBundleSave();
        return;
    }
}

void QvDialogTndr_Main::OpenSupportPage()
{
    // Without a connected device the source gives its default device.
    const QvTndrDeviceFacts device = CurrentDevice();
    // Both values come from one set of facts, so the id and the serial belong to the same device
    // even if the current device changes meanwhile.
    OpenServerPage("support", device.deviceId, device.esn);
}

void QvDialogTndr_Main::LoginCommand()
{
    // One button serves three states: the first press in the no-user state shows the form and puts
    // the cursor in the user field, a press on the form logs in, and a press while logged in logs
    // out.
    switch (loginState) {
    case QvTndrPanelTexts::kNoUser:
        _Trace("Login (no user) button pressed.\n", 0);
        loginState = QvTndrPanelTexts::kLoginForm;
        UpdateLoginPanel();
        static_cast<void>(userEdit.SetFocus());
        break;
    case QvTndrPanelTexts::kLoginForm:
        _Trace("Login button pressed.\n", 0);
        Login();
        break;
    default:
        _Trace("Logout button pressed.\n", 0);
        Logout();
        break;
    }
}

bool QvDialogTndr_Main::OnCancel()
{
    // Raised before the warning opens, because its modal loop delivers this window's events too.
    // Both ways out of the function have to lower it again.
    ++eventNesting;
    if (currentJob != nullptr) {
        _Trace("Attempting quit while jobs are pending.\n", 2);
        QvDialogTndr_QuitWarning warning(application, GetWndRef());
        static_cast<void>(warning.DoModal(true));
        // StopCurrentWork runs only after the user has chosen to quit. If the user declines, or an
        // engine does not end in time, the window stays open and the events held meanwhile are
        // handled.
        if (!warning.GetQuit() || !StopCurrentWork()) {
            --eventNesting;
            RunHeldEvents();
            return false;
        }
    }
    --eventNesting;
    // Plug notifications are cut off before the hardware manager shuts down, so none arrives for
    // devices it has already let go.
    UnregisterPlugCallback();
    application.GetHWMgr().UnInit();
    return true;
}

// Returns true when no download or engine is left and the jobs have been dropped. False means an
// engine outlasted its bound: the current job and the queue are kept, though a download has been
// cancelled by then. Callers must have raised eventNesting.
bool QvDialogTndr_Main::StopCurrentWork()
{
    // Runs the main loop until done() or the bound; events of this window
    // are held meanwhile (the handler's nesting), its flags still set.
    const auto runUntil = [](const auto& done, u32 boundMs) {
        // The deadline is set once. The loop does not block: with nothing pending it sleeps 1 ms
        // and looks again, so a flag or the deadline is noticed even if no event comes. The
        // condition is tested afresh at the end, so work that finishes in the last pass counts as
        // done.
        const u64 deadline = QvClock::NowMs() + boundMs;
        while (!done() && QvClock::NowMs() < deadline) {
            if (g_main_context_pending(nullptr))
                g_main_context_iteration(nullptr, FALSE);
            else
                QvClock::SleepMs(1);
        }
        return done();
    };
    // A download that outlasts its bound is deleted all the same and does not prevent quitting; an
    // engine that outlasts its own does.
    if (download != nullptr) {
        // The cancel ends the download soon; its temporary file goes with it.
        download->CancelDownload();
        if (!runUntil([this] { return downloadFinished; }, QvClock::GiveUpMs(kDownloadCancelBoundMs)))
            _Trace("The cancelled download did not end in time; it is let go.\n", 2);
        DeleteDownload();
    }
    if (engineRunning) {
        // An engine cannot be stopped safely: the device would be left half
        // written. Its final report is awaited behind a wait window.
        QvDialog_Wait wait("Waiting for the update to finish...", GetWndRef());
        // The wait window is modeless so that this call returns and runUntil can go on running the
        // main loop, which delivers the engine's report.
        static_cast<void>(wait.DoModeless(true));
        const bool ended = runUntil([this] { return !engineRunning; }, kEngineWaitBoundMs);
        wait.EndDlg(kQvDlgResultCancel);
        if (!ended) {
            _Trace("The update did not finish; the program stays open.\n", 2);
            return false;
        }
    }
    currentJob.reset();
    jobQueue.clear();
    return true;
}

void QvDialogTndr_Main::FinishWorkBeforeClose()
{
    // After a successful StopCurrentWork in OnCancel neither condition holds. This serves a window
    // that is destroyed while work still runs.
    if (engineRunning || download != nullptr) {
        _Trace("The window closes while an update runs: waiting for it to end first.\n", 2);
        ++eventNesting;
        const bool ended = StopCurrentWork();
        --eventNesting;
        _Trace(ended ? "The update ended; the window closes.\n"
                     : "The update did not end in time; the window closes without it.\n",
               2);
    }
    // With no job current, a held final report closes its engine and lets go
    // of the device's ports; nothing else held runs any more.
    currentJob.reset();
    // Of the held events, just engine reports that carry an engine and whose a1 is not 2 are acted
    // on. A report with a1 2 is not final, so it goes with the rest when the list is cleared.
    for (const QvEVENT& event : heldEvents) {
        if (event.id == kEventEngine && event.a1 != 2 && event.p != nullptr)
            OnUpdateFinished(static_cast<QvHWUpdateEngine*>(event.p), event.a1);
    }
    heldEvents.clear();
}

bool QvDialogTndr_Main::HandleCarbonEvent(const QvPlatformEvent& event)
{
    // Activation posts an idle event and leaves the work to its handler. While a command runs none
    // is posted, so switching windows does not pile up held events.
    if (event.type == QvPlatformEvents::kWindowActivated) {
        if (eventNesting == 0)
            static_cast<void>(PostEvent(QvEVENT(kEventIdle)));
    } else if (event.type == QvPlatformEvents::kControlHit) {
        if (event.control == tabControl.GetControl()) {
            UpdateItemText();
            RefreshDefaultButton();
        }
    } else if (event.type == QvPlatformEvents::kControlClick) {
        // A click into the user or password field gives the Enter key to the login button; the
        // next RefreshDefaultButton takes it away again.
        if (event.control == userEdit.GetControl() || event.control == passwordEdit.GetControl())
            static_cast<void>(loginButton.SetDefault(true));
    }
    return false;
}

void QvDialogTndr_Main::RefreshDefaultButton()
{
    // On the help and bundle pages no button is made the default; the login button just loses that
    // role.
    if (CurrentPage() == kPageUpdates)
        static_cast<void>(updateButton.SetDefault(true));
    static_cast<void>(loginButton.SetDefault(false));
}

i32 QvDialogTndr_Main::CurrentPage() const
{
    // If the tab control gives no value, page stays 0, which matches none of the page constants,
    // as they start at 1.
    i32 page = 0;
    static_cast<void>(tabControl.GetValue(page));
    return page;
}

QvStringEx QvDialogTndr_Main::FormatDeviceText(const char* format)
{
    // The facts are fetched on each call, so the text follows a change of device; without a device
    // source it is made from default facts.
    return QvTndrPanelTexts::FormatDeviceText(format, CurrentDevice(), false);
}
