// TandrelApp's start-up sequence, one entry per step in the order they run,
// and the exit sequence that ends whatever the steps set up.
#include "TandrelApp.h"

#include "PzApp.h"
#include "PzCore.h"
#include "PzDialog.h"
#include "PzFile.h"
#include "PzMIDI.h"
#include "QvBundle.h"
#include "QvClock.h"
#include "QvDialogParent.h"
#include "QvDialog_EULA.h"
#include "QvDialog_Splash.h"
#include "QvExternalAppPool.h"
#include "QvIconRegistry.h"
#include "QvMessageBox.h"
#include "QvRegEx.h"
#include "QvSystemUtils.h"
#include "QvTndrHardware.h"
#include "QvTndrLogFiles.h"
#include "QvXML.h"
#include "RiDezavid.h"
#include "usb/PzDevice.h"

#include <cstdio>
#include <cwchar>

namespace {

constexpr const wchar_t* kWindowId = L"#32770:Quorvel Tandrel";
constexpr u32 kSplashTextColour = 0xFFFFFF;
constexpr const char* kListFailureText =
    "Failed to load default configuration database.\n\nTry reinstalling Quorvel Tandrel.";

}  // namespace

std::span<const TandrelApp::StartUpStep> TandrelApp::StartUpSteps()
{
    // Static storage keeps the returned span valid after the call. The order is a dependency
    // order: folders come before the log, the command line before the steps that read options, and
    // the network before the release list. StartUp also relies on the first entry being number 1.
    static constexpr StartUpStep kSteps[] = {
        {1, &TandrelApp::StepInitInstance},  {2, &TandrelApp::StepStartUnits},     {3, &TandrelApp::StepAcquireMidi},
        {4, &TandrelApp::StepRegisterIcons}, {5, &TandrelApp::StepReadBundle},     {6, &TandrelApp::StepRegisterApp},
        {7, &TandrelApp::StepSplash},        {8, &TandrelApp::StepFolders},        {9, &TandrelApp::StepRemoveOldLogs},
        {10, &TandrelApp::StepOpenLog},      {11, &TandrelApp::StepTraceSystem},   {12, &TandrelApp::StepCommandLine},
        {13, &TandrelApp::StepLoadPrefs},    {14, &TandrelApp::StepInitReleaseDB}, {15, &TandrelApp::StepNetwork},
        {16, &TandrelApp::StepReleaseList},  {17, &TandrelApp::StepSelfUpdate},    {18, &TandrelApp::StepAgreement},
        {19, &TandrelApp::StepTolvex},       {20, &TandrelApp::StepInitAccounts},  {21, &TandrelApp::StepLogin},
        {22, &TandrelApp::StepAccountGroup}, {23, &TandrelApp::StepScanDevices},   {24, &TandrelApp::StepSoftwareLists},
        {25, &TandrelApp::StepDone},
    };
    return kSteps;
}

QvResult TandrelApp::StartUp(int argc, char** argv, const QvBundle& bundle)
{
    // Kept in members because the steps receive only the bundle; StepInitInstance reads them back.
    startArgc = argc;
    startArgv = argv;
    for (const StartUpStep& step : StartUpSteps()) {
        const QvResult result = RunStartUpStep(step, bundle);
        // Only a negative result stops the sequence. ExitInstance then runs with later steps still
        // undone, so what it calls has to cope with things that were never set up; EndNetwork, for
        // example, returns on a null network.
        if (result < 0) {
            // The first step leaves nothing started when it fails.
            if (step.number > 1)
                ExitInstance();
            return result;
        }
    }
    return kQvOK;
}

QvResult TandrelApp::RunStartUpStep(const StartUpStep& step, const QvBundle& bundle)
{
    return (this->*step.run)(bundle);
}

QvResult TandrelApp::StepInitInstance(const QvBundle& bundle)
{
    return InitInstance(startArgc, startArgv, kAppId, const_cast<QvBundle*>(&bundle), kInstanceSemaphore, true);
}

QvResult TandrelApp::StepStartUnits(const QvBundle& bundle)
{
    // Set before the first Init, so StopUnits terminates the units whatever their Init calls
    // answered. Those answers are dropped, and a unit that fails does not end start-up. A unit
    // added here needs its Terminate at the mirrored place in StopUnits.
    unitsStarted = true;
    static_cast<void>(PzCore::Init(0));
    static_cast<void>(PzFile::Init());
    static_cast<void>(PzRegEx::Init());
    static_cast<void>(PzApp::Init());
    static_cast<void>(RiDezavid::Init());
    static_cast<void>(PzXML::Init());
    static_cast<void>(PzMIDI::Init());
    static_cast<void>(PzDevice::Init(kAppId));
    QvTndrSetHardwareFactory(&QvTndrHardwareFactory::Get());
    static_cast<void>(PzDialog::Init(&bundle, nullptr, nullptr));
    return kQvOK;
}

QvResult TandrelApp::StepAcquireMidi(const QvBundle&)
{
    // Both systems are held until ExitInstance, which gives them back before StopUnits terminates
    // PzMIDI.
    platformMidi = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_CoreMIDI);
    driverMidi = PzMIDI::AcquireMIDISystem(PzMIDI::eMIDISys_USBDriver);
    return kQvOK;
}

QvResult TandrelApp::StepRegisterIcons(const QvBundle& bundle)
{
    RegisterIcons(bundle);
    return kQvOK;
}

QvResult TandrelApp::StepReadBundle(const QvBundle& bundle)
{
    // Runs ahead of the splash, which shows productName, and ahead of StepCommandLine, which works
    // on the same options that receive the creator code here.
    version = QvSystemUtils::GetModuleVersion(&bundle);
    productName = QvSystemUtils::GetModuleInfoString(&bundle, 0);
    rightsNotice = QvSystemUtils::GetModuleInfoString(&bundle, 1);
    companyText = QvSystemUtils::GetModuleInfoString(&bundle, 2);
    options.creatorCode = QvSystemUtils::GetModuleInfoInt(&bundle, 1);
    bundlePath = bundle.GetPath().c_str();
    return kQvOK;
}

QvResult TandrelApp::StepRegisterApp(const QvBundle& bundle)
{
    // The zeroed record matters for displayName: wcsncpy writes no terminator when the text fills
    // its limit, so the last element, left out by the "- 1", stays zero. std::size counts wide
    // characters, not bytes.
    Qv_EXT_APP_INFO info{};
    info.appId = kAppId;
    QvStringEx::CopyBuffer(info.semaphoreName, kInstanceSemaphore, sizeof info.semaphoreName);
    std::wcsncpy(info.displayName, kWindowId, std::size(info.displayName) - 1);
    QvStringEx::CopyBuffer(info.bundleId, QvSystemUtils::GetModuleInfoString(&bundle, 3), sizeof info.bundleId);
    // Registration is optional: without a pool, or when RegisterApp fails, start-up goes on.
    if (QvExternalAppPool* registry = QvExternalAppPool::GetInstance(true))
        static_cast<void>(registry->RegisterApp(info));
    return kQvOK;
}

QvResult TandrelApp::StepSplash(const QvBundle&)
{
    splash = std::make_unique<QvDialog_Splash>(productName, GetSplashText(), kSplashTextColour, "SplashMac", nullptr);
    // Without its window (no interface file) start-up goes on unseen.
    if (QvFailed(splash->DoModeless(true))) {
        // A null splash is the sign for "no window" that SetSplashStatus, EndSplash and
        // StepAgreement test.
        splash.reset();
        return kQvOK;
    }
    // Start-up's dialogs and alerts stand over the splash.
    QvDialogParent::SetProgramWindow(splash->GetWndRef());
    SetSplashStatus("Starting up...", 0);
    return kQvOK;
}

void TandrelApp::SetSplashStatus(const char* text, i32 percent)
{
    if (splash != nullptr)
        splash->SetStatus(text, percent);
}

void TandrelApp::EndSplash()
{
    // StepDone, a failed device scan and ExitInstance each call this, so a second call must find
    // nothing to do.
    if (splash == nullptr)
        return;
    // The program window is cleared only while it is still the splash's, which leaves a window set
    // since then in place. This comes before EndDlg, while the splash's window can still be
    // compared.
    if (QvDialogParent::ProgramWindow() == splash->GetWndRef())
        QvDialogParent::SetProgramWindow(nullptr);
    splash->EndDlg(kQvDlgResultOK);
    splash.reset();
}

QvResult TandrelApp::StepFolders(const QvBundle&)
{
    dataFolder = GetDataPath(kDataFolder);
    tonesFolder = GetDataPath(kTonesFolder);
    QvStringEx resources = GetAppPath();
    resources += "/Contents/Resources/";
    QvStringEx restorePath = dataFolder;
    // The file name is appended without a separator, so dataFolder has to end in one.
    restorePath += "R63Restore.wuf";
    QvTndrHardwareFactory::Get().SetWirelessFiles(resources, restorePath);
    return kQvOK;
}

QvResult TandrelApp::StepRemoveOldLogs(const QvBundle&)
{
    // Comes before StepOpenLog, so this run's log is not yet open during the clean-up.
    QvTndrLogFiles::RemoveOldLogs(dataFolder, QvClock::NowUnixSeconds());
    return kQvOK;
}

QvResult TandrelApp::StepOpenLog(const QvBundle&)
{
    AddTraceSink(this);
    sinkAdded = true;
    // A log that cannot be opened does not end the run. The banner is traced after the sink is
    // added and the log opened, so that it can reach the file.
    static_cast<void>(log.Open(dataFolder, QvTndrLogFiles::kWord));
    _Trace(QvTndrLogFiles::Banner(QvClock::NowUnixSeconds(), GetSplashText()), 0);
    return kQvOK;
}

QvResult TandrelApp::StepTraceSystem(const QvBundle&)
{
    QvStringEx system(QvSystemUtils::GetOSDescription());
    system << "\n";
    _Trace(system, 0);
    QvStringEx userAgent(GetHTTPUserAgentString());
    userAgent << "\n";
    _Trace(userAgent, 2);
    return kQvOK;
}

QvResult TandrelApp::StepCommandLine(const QvBundle&)
{
    // The web host, the network time-out and the local list path are read from options by the next
    // steps, so this has to come before them.
    QvTndrCommandLine::Apply(GetArguments(), options);
    return kQvOK;
}

QvResult TandrelApp::StepLoadPrefs(const QvBundle&)
{
    LoadPrefs();
    return kQvOK;
}

QvResult TandrelApp::StepInitReleaseDB(const QvBundle&)
{
    return releaseDB.Init(options.webHost);
}

QvResult TandrelApp::StepNetwork(const QvBundle&)
{
    SetSplashStatus("Initializing network...", 20);
    network = QvNetwork::Create();
    // The option is in seconds and the call takes milliseconds: 10 becomes 10000. It is set before
    // Init, so it already holds for anything Init connects to.
    if (network != nullptr) {
        // A server that cannot be reached ends within the user's time-out.
        network->SetConnectTimeoutMs(options.networkTimeout * 1000);
        if (QvSucceeded(InitNetwork(*network)))
            return kQvOK;
    }
    _Trace("Network init failed\n", 2);
    // Reached both when Create gave null and when Init failed. The member is nulled because later
    // code takes a null network as offline, and the step still succeeds so that the release list
    // can come from its fallbacks.
    QvNetwork::Release(network);
    network = nullptr;
    return kQvOK;
}

QvResult TandrelApp::InitNetwork(QvNetwork& starting)
{
    return starting.Init(this);
}

QvResult TandrelApp::StepReleaseList(const QvBundle&)
{
    SetSplashStatus("Contacting Quorvel server...", 40);
    // The server path fails only after the download, the cached list and the built-in list have
    // all failed. A list named on the command line has no fallback, so its failure ends start-up
    // directly.
    const QvResult result = options.localXmlPath.IsEmpty() ? releaseDB.UpdateFromServer("", 0, true)
                                                           : releaseDB.LoadLocalXML(options.localXmlPath);
    if (QvFailed(result))
        ShowErrorMessageBox(productName, kListFailureText, result, kQvAlertStop);
    return result;
}

QvResult TandrelApp::StepSelfUpdate(const QvBundle&)
{
    bool required = false;
    const u32 release = releaseDB.IsNewerTandrelAvailable(&required);
    // Offline, even a required update is passed over, and start-up continues.
    if (release == 0 || network == nullptr || !network->IsConnectedToNetwork())
        return kQvOK;
    // The call stands first so that the user is asked even when the update is required. A required
    // update then ends the run whatever the answer; an optional one ends it only when the call
    // returns true.
    if (GetUi().CheckTandrelUpdate(release, required) || required)
        return kQvErrCancelled;
    return kQvOK;
}

QvResult TandrelApp::StepAgreement(const QvBundle&)
{
    if (agreementAccepted)
        return kQvOK;
    QvDialog_EULA agreement(releaseDB.GetEULAText(), productName, splash != nullptr ? splash->GetWndRef() : nullptr);
    // A window that failed to load ends the run like a decline; the log tells them apart.
    if (const i32 answer = agreement.DoModal(true); answer != kQvDlgResultOK) {
        char line[64];
        // The cast prints a negative result as its bit pattern: -1 appears as 0xFFFFFFFF.
        std::snprintf(line, sizeof line, "Agreement not accepted (result 0x%08X)\n", static_cast<u32>(answer));
        _Trace(line, 1);
        return kQvErrCancelled;
    }
    agreementAccepted = true;
    return kQvOK;
}

QvResult TandrelApp::StepDone(const QvBundle&)
{
    SetSplashStatus("Done.", 100);
    EndSplash();
    return kQvOK;
}

void TandrelApp::ExitInstance()
{
    if (exited)
        return;
    // Set before the work starts, so a further call, such as one after StartUp's own on a failed
    // step, does nothing.
    exited = true;
    EndSplash();
    UnregisterIcons();
    accounts.UnInit();
    hwMgr.UnInit();
    EndTolvex();
    EndNetwork();
    // A run that ended before StepLoadPrefs has no loaded preferences, and saving then could
    // overwrite the stored ones with unread values.
    if (prefs.IsLoaded())
        SavePrefs();
    CloseLog();
    QvApp::ExitInstance();
    // Released in reverse order of StepAcquireMidi, and before StopUnits terminates the unit they
    // came from.
    PzMIDI::ReleaseMIDISystem(driverMidi);
    PzMIDI::ReleaseMIDISystem(platformMidi);
    driverMidi = nullptr;
    platformMidi = nullptr;
    StopUnits();
}

void TandrelApp::CloseLog()
{
    if (!sinkAdded)
        return;
    // The trailer has to be traced while the log is open and this object is still a sink.
    _Trace(QvTndrLogFiles::Trailer(), 0);
    log.Close();
    // Lines of threads that outlive the run reach nothing of this object.
    RemoveTraceSink(this);
    sinkAdded = false;
}

void TandrelApp::EndNetwork()
{
    if (network == nullptr)
        return;
    // Ends a list download still running after its fetch gave up on it.
    static_cast<void>(network->UnInit());  // the object goes either way
    QvNetwork::Release(network);
    network = nullptr;
}

void TandrelApp::StopUnits()
{
    if (!unitsStarted)
        return;
    unitsStarted = false;
    // The exact reverse of StepStartUnits: dialogs end before the hardware factory is withdrawn,
    // and PzCore, started first, goes last.
    static_cast<void>(PzDialog::Terminate());
    QvTndrSetHardwareFactory(nullptr);
    static_cast<void>(PzDevice::Terminate());
    static_cast<void>(PzMIDI::Terminate());
    static_cast<void>(PzXML::Terminate());
    static_cast<void>(RiDezavid::Terminate());
    static_cast<void>(PzApp::Terminate());
    static_cast<void>(PzRegEx::Terminate());
    static_cast<void>(PzFile::Terminate());
    static_cast<void>(PzCore::Terminate());
}

void TandrelApp::RegisterIcons(const QvBundle& bundle)
{
    // Earlier icons must go while iconCreator still holds the code they were registered under; the
    // next two lines overwrite both the code and the list.
    UnregisterIcons();
    iconCreator = QvCreatorCodeOf(&bundle);
    iconTypes = QvIconRegistry::Instance().RegisterBundleIcons(bundle, iconCreator);
}

void TandrelApp::UnregisterIcons()
{
    for (const u32 type : iconTypes)
        QvIconRegistry::Instance().Unregister(iconCreator, type);
    // An empty list makes a repeated call harmless, as when ExitInstance runs before any icon was
    // registered.
    iconTypes.clear();
}
