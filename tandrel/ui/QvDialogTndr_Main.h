// QvDialogTndr_Main: the updater's one modeless main window ("MainWindow",
// signature 7TDR). It shows the current device, the login state, a status
// line and the updates, help and bundles pages; its buttons send
// four-character commands; it keeps the server's pending command requests
// and pings the server when the user brings it to the front. Made by
// QvTndrUi after start-up, shown modeless; closing it ends the program.
// Everything runs on the UI thread; workers reach it only by posting.
//
// While one of its command, event or quit handlers runs (a modal box of a
// handler runs a nested main loop), events other than progress reports are
// held in order until the outermost handler returns, and commands are
// dropped with a trace, so that no flow starts inside another half done.
#pragma once

#include "IQvTndrEngineMaker.h"
#include "QvDlgCtrlTyped.h"
#include "QvDlgCtrl_ListView.h"
#include "QvOstrapDialog.h"
#include "QvTndrBundleProgress.h"
#include "QvTndrDeviceFacts.h"
#include "QvTndrEngineMaker.h"
#include "QvTndrJob.h"
#include "QvTndrReleaseDB.h"
#include "QvTndrSelectionFollower.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

class QvFileDownload;
class QvHWUpdateEngine;
struct QvHWNextPhase;
class QvMIDIDeviceIO;
class QvTandrelDevice;
class QvUSBDevice;
class TandrelApp;

// One pending server command request.
struct SERVERREQUEST {
    u32 Kind = 0;  // 1: open Operand in the user's browser
    QvStringEx Label;
    QvStringEx Description;
    QvStringEx Operand;
};

class QvDialogTndr_Main : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("7TDR");
    // Event codes.
    static constexpr u32 kEventDownload = 0x800F0001;
    static constexpr u32 kEventEngine = 0x800F0002;
    static constexpr u32 kEventNextJob = 0x800F0003;
    static constexpr u32 kEventPreferences = 0x800F0005;
    static constexpr u32 kEventRescan = 0x800F0006;
    static constexpr u32 kEventServerMessage = 0x81010002;
    static constexpr u32 kEventDeviceArrived = 0x81080005;
    static constexpr u32 kEventDeviceRemoved = 0x81080006;
    static constexpr u32 kEventServerCommand = 0x80090004;
    static constexpr u32 kEventIdle = 0x80010015;
    // Window controls.
    enum : u32 {
        kUserEdit = 1,
        kPasswordEdit = 2,
        kLoginButton = 3,
        kAccountButton = 4,
        kAccountHelpButton = 5,
        kWelcomeText = 6,
        kStatusIcon = 7,
        kStatusText = 8,
        kCheckUpdatesButton = 9,
        kDeviceImage = 10,
        kDeviceNameText = 11,
        kSerialText = 12,
        kConnectButton = 13,
        kTabControl = 14,
        kItemText = 15,
        kUserLabel = 19,
        kPasswordLabel = 20,
        kRememberCheck = 21,
        kConnectionText = 22,
        kAppImage = 23,
        kMenuBox = 30,  // takes the program's menu bar
    };
    // Page 1 controls.
    enum : u32 {
        kUpdateButton = 1,
        kRollbackButton = 2,
        kUpdateFromFileButton = 3,
        kUpdateList = 4,
        kUpdateStatusText = 5,
        kUpdateProgress = 6
    };
    static constexpr u32 kServerRequestButton = 6;  // page 2
    // Page 3 controls.
    enum : u32 {
        kBundleSaveText = 4,
        kBundleLoadText = 5,
        kBundleInfoText = 6,
        kSaveBundleButton = 7,
        kLoadBundleButton = 8,
        kBundleInfoButton = 9,
        kBundleStatusText = 10,
        kBundleProgress = 11
    };
    // List columns.
    static constexpr u32 kColumnItem = QvFourCC("ITEM");
    static constexpr u32 kColumnInstalled = QvFourCC("INST");
    static constexpr u32 kColumnNewest = QvFourCC("NEWE");

    // devices answers the current device; null: there is none.
    QvDialogTndr_Main(TandrelApp& application, IQvTndrDeviceSource* devices);
    ~QvDialogTndr_Main() override;

    bool OnInit() override;
    void OnDestroy() override;
    bool OnCommand(u32 command) override;
    bool OnCancel() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;
    bool HandleCarbonEvent(const QvPlatformEvent& event) override;

    // Updates list (the window's list rows, its buttons and description).
    void BuildUpdateList(bool selectFirstAttention);
    u32 GetItemState(QvLVItemOstrap* row) const;
    void RefreshUpdateButtons();
    void UpdateItemText();
    void RefreshControls(bool busy);

    // Panels and status line.
    void UpdateDevicePanel();
    void UpdateLoginPanel();
    void RefreshBundlePage();
    void UpdateStatusLine();
    void RefreshDefaultButton();

    // Devices: the re-scan (command 7TSD, event 0x800F0006) and a plug of
    // the current device's USB device.
    void ScanForDevices();
    void OnDeviceChange(bool added, QvUSBDevice* device);
    // The USB plug callback: posts (device, added) to the window in context.
    static void USBDeviceChangeCallback(QvUSBDevice* device, bool added, void* context);
    u32 GetUSBCallbackID() const { return usbCallbackId; }

    // Tones (command 7TEI): the transfer window for a J4 device, the
    // tone-sharing site in the browser for any other.
    void OpenToneTools();

    // Server requests.
    void OnServerCommand(const QvEVENT& event);
    void RunServerRequest();
    void RefreshServerRequestButton();

    // Jobs. Update is the command 7TUP: the selection's rows become jobs,
    // drivers first, then USB firmware, flash firmware and applications.
    void Update();
    // Ascending software type of two rows' entries: -1, 0 or 1.
    static i32 CompareItemsBySoftwareType(QvLVItemOstrap* a, QvLVItemOstrap* b);
    // The next-job event: takes the head of the queue when no job runs and
    // downloads its release file or dispatches it; with none left the busy
    // state ends. A job already running is left alone.
    void StartNextJob();
    // Runs the current job's flow, or ends the job when it has none.
    void DispatchJob();
    // Starts the download of the current job's release file.
    void DownloadRelease();
    // The download's progress and final report (network thread): progress
    // replaces a waiting report; a final report the full queue refuses is
    // offered again every 10 ms until taken or the window has gone.
    static void DownloadProgressCallback(QvFileDownload* download, long status, unsigned long done, unsigned long total,
                                         void* context);
    // A download's final report: the job gets the file and is dispatched, or
    // the failure is shown and the job ends.
    void OnDownloadDone(QvFileDownload* download, QvResult result, bool reachedEnd);
    // An update engine's progress and final report (engine thread): progress
    // replaces a waiting report, the final report is offered as a
    // download's is.
    static void UpdateProgressCallback(QvHWUpdateEngine* engine, i32 kind, u32 stage, u32 percent, void* context);
    // Status text and progress bar of an engine's progress report.
    void ShowUpdateStatus(i32 stage, i32 percent);
    // Deletes the current job (its temporary file with it) and asks for the
    // next one.
    void EndJob();
    // The flash firmware flow of the current job: the engine of the device's
    // family, its questions, and the engine's update thread started; every
    // way out before the start ends the job and moves the queue on.
    void FlashUpdate();
    // The USB firmware flow of the current job: the USB engine of the device
    // (server-assisted, floor unit or USB-interface unit), the agreement and
    // the engine started; every way out before the start ends as the flash
    // flow's does.
    void USBFirmwareUpdate();
    // The boxes of both firmware flows, titled with the job's item name: a
    // failed image load, and a failed engine start (none for a start the
    // user cancelled).
    void ShowLoadFailure(QvResult loaded);
    void ShowStartFailure(QvResult started);
    // The bundle flows (QvTndrMainBundles.cc). The commands 7TLB and 7TSB
    // queue a job of type 2 or 3 and ask for the next job; the dispatcher
    // runs LoadBundle or SaveBundle for it, which either leave the engine
    // running or end the job. The engine's final report ends in
    // OnBundleLoadDone or OnBundleSaveDone, which show the outcome and end
    // the job.
    void QueueBundleLoad();
    void QueueBundleSave();
    void LoadBundle();
    void SaveBundle();
    void OnBundleLoadDone(std::unique_ptr<QvHWUpdateEngine> engine, QvResult result);
    void OnBundleSaveDone(std::unique_ptr<QvHWUpdateEngine> engine, QvResult result);
    // The engine's questions before it starts (context: the window): the
    // older-file and start alerts; true only for their OK.
    static bool UpdateConfirmCallback(u32 question, void* context);
    // Runs the alert window name of the interface file, titled title, over
    // the window: its dialog result.
    i32 RunAlertWindow(const char* name, u32 signature, const QvStringEx& title);
    // Appends a job made by another flow and asks for the next job.
    void QueueJob(std::unique_ptr<JOB> job);
    // The firmware file of a device id and software type the user picks in
    // the open dialog, filtered by its engine's files (QvTndrMainFromFile.cc);
    // empty when the pair has no engine or the dialog was cancelled.
    QvStringEx ChooseFirmwareFile(u32 deviceID, u32 softwareType);
    // The folder that dialog starts in when it exists (else the bundle's).
    void SetFirmwareArchiveFolder(const QvStringEx& folder) { firmwareArchiveFolder = folder; }
    const QvStringEx& GetFirmwareArchiveFolder() const { return firmwareArchiveFolder; }
    // A flow calls this just before it starts an update engine with
    // UpdateProgressCallback: the window then waits for the engine's final
    // report before it lets the program quit.
    void EngineStarting();
    // An engine's final report (QvTndrMainCompletion.cc): the window owns the
    // engine from here on. Starts the device's next run, or shows the
    // outcome, deletes the engine and ends the job.
    void OnUpdateFinished(QvHWUpdateEngine* engine, QvResult result);

    // The account panel's operations: login (7TLI with the form shown),
    // logout (7TLI logged in) and the check for updates (7TCU). Login and
    // logout do nothing while a job is current.
    void Login();
    void Logout();
    void CheckForUpdates();

    // Download links and web pages. DownloadLink answers true when the job
    // went on to AutoRunDownload, which ends it.
    bool DownloadLink();
    void AutoRunDownload(bool quit);
    void OpenServerPage(const char* page, u32 id, u32 extra);

    // Engines: the installed maker, else the window's own; the site of the
    // current device's engines (the window's MIDI link, the device object and
    // the newest USB firmware release).
    IQvTndrEngineMaker& GetEngineMaker();
    QvTndrEngineSite EngineSite();
    // The device object of the current device, or the default device.
    QvTandrelDevice& CurrentDeviceObject();
    // The window's MIDI link, which the flows bind to the device's ports.
    QvMIDIDeviceIO& GetMIDIIO() { return *midiIO; }

    JOB* GetCurrentJob() const { return currentJob.get(); }
    // Final reports that had to wait for room in a full queue.
    u32 GetRefusedFinalReports() const { return refusedFinalReports.load(); }
    const std::deque<std::unique_ptr<JOB>>& GetJobQueue() const { return jobQueue; }
    i32 GetLastStage() const { return lastStage; }
    i32 GetEngineResult() const { return engineResult; }

    // The format text with the current device's model name in its "%s".
    QvStringEx FormatDeviceText(const char* format);

    // Read by tests and the later flows.
    u32 GetLoginState() const { return loginState; }
    bool IsAllUpToDate() const { return allUpToDate; }
    bool IsFirmwareVersionUnknown() const { return firmwareVersionUnknown; }
    bool AreBundlesAvailable() const { return bundlesAvailable; }
    u32 GetEventNesting() const { return eventNesting; }
    const std::vector<std::unique_ptr<SERVERREQUEST>>& GetServerRequests() const { return serverRequests; }
    QvDlgCtrl_ListView& GetUpdateList() { return updateList; }

protected:
    // For a subclass that runs an engine without a flow (the completion's
    // suites): makes job the current job, as the dispatcher does.
    void TakeCurrentJob(std::unique_ptr<JOB> job) { currentJob = std::move(job); }

private:
    // Runs one event; held events run after the outermost handler.
    void HandleEvent(const QvEVENT& event);
    void RunHeldEvents();
    void RunCommand(u32 command);
    void LoginCommand();
    // The support page with the current device's id and serial number.
    void OpenSupportPage();
    void ShowPreferences();
    void IdleStep();
    void PingServer();
    static u32 PingClockSeconds();
    QvTndrDeviceFacts CurrentDevice() const;
    void AttachControls();
    void DetachControls();
    void AddColumns();
    // The program's menu bar in the window's top box while the window lives.
    void TakeMenuBar();
    void GiveBackMenuBar();
    QvDlgCtrl_Mac& PageControl(QvDlgCtrl_Mac& wrapper, u32 page, u32 id);
    bool HasJob() const { return currentJob != nullptr || !jobQueue.empty(); }
    // The candidates of the selection's first row for the Update command.
    std::vector<QvLVItemOstrap*> UpdateCandidates();
    // The job of entry's newest release, or the chained pair of the
    // intermediate release the device needs first.
    std::unique_ptr<JOB> MakeReleaseJob(const QvTndrReleaseDB::SOFTWARE& entry);
    bool DownloadFirst(const JOB& job);
    void ShowDownloadFailure(const char* format, QvResult result, bool withReason);
    // Offers a final report until the queue takes it or the window has gone.
    static void PostFinalReport(QvDialogTndr_Main* window, u32 eventId, i32 a1, i32 a2, i32 a3, void* pointer);
    // The quit path with a job current: cancels a download and waits for its
    // final report, or waits for a running engine's. True when it ended.
    bool StopCurrentWork();
    // The window's close, however it came (the program quitting on a
    // signal among others): a download still running is cancelled and an
    // update still running awaited first, so no device is left half written;
    // an engine whose final report waits among the held events is given back.
    void FinishWorkBeforeClose();
    void DeleteDownload();
    void PostNextJob();
    // Update from file (7TUF) and rollback (7TRB): a job of the selected
    // row's entry with a file the user picks, or with an older release.
    void UpdateFromFile();
    void Rollback();
    // The selected row's entry for those two; null after the trace while a
    // job is current or without a usable row.
    const QvTndrReleaseDB::SOFTWARE* FileJobEntry();
    // The completion's steps: true when the engine runs its next phase
    // (result then stays unread); result may become cancelled or the
    // start's failure.
    // The device's phases say what follows the run.
    bool ContinueWithNextPhase(std::unique_ptr<QvHWUpdateEngine>& engine, QvResult& result);
    // Shows the next phase's prompt; false when the update ends there.
    bool AskBeforeNextPhase(QvHWUpdateEngine& engine, const QvHWNextPhase& next);
    // The unit turned on for its pass-thru run (the receiver restarted as
    // the pass-thru first); false when it was not found.
    bool AskForPassThru(QvHWUpdateEngine& engine, const QvHWNextPhase& next);
    // Starts engine again with options; true when it runs (the window lets go
    // of it), else result is the start's failure.
    bool StartEnginePhase(std::unique_ptr<QvHWUpdateEngine>& engine, u32 options, QvResult& result);
    // The power-cycle instructions, with the window's plug callback off.
    void RunPowerCycle(u16 productId);
    void FinishUpdate(std::unique_ptr<QvHWUpdateEngine> engine, QvResult result);
    void ShowUpdateFailure(QvHWUpdateEngine& engine, QvResult result);
    void ShowUpdateSuccess();
    // The flash flow's end before its engine runs: the engine closed and
    // deleted, the job deleted, the link's ports released, plugs seen again
    // and the next job asked for.
    void EndFlashFlow(std::unique_ptr<QvHWUpdateEngine> engine);
    // The firmware flows' last step: the engine started with options and the
    // window's callbacks (it then travels in its reports), or the start's
    // failure shown and the flow ended.
    void StartFlowEngine(std::unique_ptr<QvHWUpdateEngine> engine, u32 options);
    QvStringEx JobItemName() const;
    // Texts and boxes the flows share: a failed Open, a device other than
    // the current one, a failed StartUpdate.
    QvStringEx PortsFailureText(QvResult opened);
    void ShowDeviceChanged(const QvStringEx& title);
    QvStringEx StartFailureText(QvResult started);
    // The bundle flows' steps: the file dialog of the device's file kind
    // into the job's LocalPath (false: cancelled); the engine of the bundle
    // device table with its tone paths and, over MIDI, the device's ports
    // on the link (null: the device has no bundles); the unsupported-device
    // box and the job's end; the engine opened, checked and started.
    bool ChooseBundleFile(bool save, const QvStringEx& proposedName);
    std::unique_ptr<QvHWUpdateEngine> MakeBundleEngine(const QvStringEx& load, const QvStringEx& save);
    void ShowBundleUnsupported();
    void StartBundleEngine(std::unique_ptr<QvHWUpdateEngine> engine, bool load);
    // The Bundles page at the job's end: a finished label over the outcome's
    // box, and on success a full bar.
    void ShowBundleFinished(bool load, bool succeeded);
    // The Mini KEL's wait for update mode: false when the user cancelled.
    bool RunMiniKELLoop(QvHWUpdateEngine& engine);
    // The patch questions; false when the user stopped the flow.
    bool AskPatchQuestions(QvHWUpdateEngine& engine);
    // The tone choice dialog's answers into the job, its options and the
    // engine's bundle paths; false when it was cancelled.
    bool RunToneChoice(QvHWUpdateEngine& engine);
    void SetLoginControlsShown(bool shown);
    // The one selected row, or null with none or several.
    QvLVItemOstrap* SingleSelection();
    i32 CurrentPage() const;
    void ClearServerRequests();
    void RegisterPlugCallback();
    void UnregisterPlugCallback();
    // Whether a posted plug concerns the current device (on the UI thread).
    bool PlugConcernsCurrentDevice(QvUSBDevice* device, bool added);
    // The panels after the device changed, in the order of a plug.
    void RefreshAfterPlug();

    TandrelApp& application;
    IQvTndrDeviceSource* devices;

    QvDlgCtrl_TabDlg tabControl;
    QvDlgCtrl_Edit itemText;
    QvDlgCtrl_StaticImage deviceImage;
    QvDlgCtrl_StaticText deviceNameText;
    QvDlgCtrl_StaticText serialText;
    QvDlgCtrl_StaticText connectionText;
    QvDlgCtrl_Button connectButton;
    QvDlgCtrl_StaticImage appImage;
    QvDlgCtrl_Edit userEdit;
    QvDlgCtrl_Edit passwordEdit;
    QvDlgCtrl_Button loginButton;
    QvDlgCtrl_Button accountButton;
    QvDlgCtrl_Button accountHelpButton;
    QvDlgCtrl_Button checkUpdatesButton;
    QvDlgCtrl_CheckBox rememberCheck;
    QvDlgCtrl_StaticText statusText;
    QvDlgCtrl_StaticImage statusIcon;
    QvDlgCtrl_ListView updateList;
    // The buttons and the description follow the list's selection.
    QvTndrSelectionFollower selectionFollower{[this] {
        RefreshUpdateButtons();
        UpdateItemText();
    }};
    QvDlgCtrl_Progress updateProgress;
    QvDlgCtrl_StaticText updateStatusText;
    QvDlgCtrl_Button updateButton;
    QvDlgCtrl_Button rollbackButton;
    QvDlgCtrl_Button updateFromFileButton;
    QvDlgCtrl_Button serverRequestButton;
    QvDlgCtrl_Progress bundleProgress;
    QvDlgCtrl_StaticText bundleStatusText;
    QvDlgCtrl_StaticText bundleSaveText;
    QvDlgCtrl_StaticText bundleLoadText;
    QvDlgCtrl_StaticText bundleInfoText;
    QvDlgCtrl_Button saveBundleButton;
    QvDlgCtrl_Button loadBundleButton;
    QvDlgCtrl_Button bundleInfoButton;

    u32 lastPingTime = 0;  // PingClockSeconds of the last ping
    u32 eventNesting = 0;
    u32 usbCallbackId = 0;
    u32 loginState = 2;
    bool allUpToDate = true;
    bool firmwareVersionUnknown = false;
    bool bundlesAvailable = true;
    std::vector<std::unique_ptr<SERVERREQUEST>> serverRequests;
    std::deque<QvEVENT> heldEvents;

    QvTndrEngineMaker ownMaker;
    std::unique_ptr<QvMIDIDeviceIO> midiIO;

    std::deque<std::unique_ptr<JOB>> jobQueue;
    std::unique_ptr<JOB> currentJob;
    i32 lastStage = -1;
    std::optional<QvTndrBundleProgress> bundleJobProgress;  // the running bundle job's bar
    i32 engineResult = -1;
    bool engineRunning = false;          // from EngineStarting to the final report's arrival
    std::unique_ptr<QvFileDownload> download;  // the current job's download
    bool downloadFinished = false;       // its final report has arrived
    bool nextJobRefused = false;         // the last next-job request found the queue full
    QvStringEx firmwareArchiveFolder;    // set by the constructor
    // Set while the window lets a download go: the callbacks stop offering
    // a refused final report, so the download's release cannot wait on a
    // queue nobody drains.
    std::atomic<bool> stopPosting{false};
    std::atomic<u32> refusedFinalReports{0};  // final reports a full queue turned away, at least once each
    // The percentage the current download last posted; the download's
    // thread posts only a different one.
    std::atomic<i32> postedPercent{kNoPercent};
    static constexpr i32 kNoPercent = -2;
};
