// The main window's events: the event table, held events, server requests
// and notices, the preferences and the idle ping.
#include "QvClock.h"
#include "QvDialogTndr_Main.h"
#include "QvDialogTndr_Prefs.h"
#include "QvMessageBox.h"
#include "QvSystemUtils.h"
#include "QvTrace.h"
#include "TandrelApp.h"

namespace {

// Progress reports run at once, also inside another handler.
bool IsProgressReport(const QvEVENT& event)
{
    // An a1 of 2 marks progress. Other values report an end, and those have to wait their turn
    // like the remaining events.
    return (event.id == QvDialogTndr_Main::kEventDownload || event.id == QvDialogTndr_Main::kEventEngine) &&
           event.a1 == 2;
}

}  // namespace

// Seconds of the program's clock, compared unsigned so that a wrap stays a
// small difference.
u32 QvDialogTndr_Main::PingClockSeconds()
{
    // The cast keeps the low 32 bits, so callers may subtract two readings but should not compare
    // them for order.
    return static_cast<u32>(QvClock::NowMs() / 1000);
}

namespace {

QvStringEx TextOf(const QvStringEx* text)
{
    // Event texts are optional pointers; a missing one becomes an empty string, so handlers need
    // no null test.
    return text != nullptr ? *text : QvStringEx();
}

}  // namespace

QvResult QvDialogTndr_Main::OnDlgEvent(const QvEVENT& event)
{
    // The quit path waits for these while its handler runs.
    if (event.id == kEventDownload && event.a1 != 2 && event.p == download.get())
        downloadFinished = true;
    if (event.id == kEventEngine && event.a1 != 2)
        engineRunning = false;
    // Tried at each incoming event, ahead of the holding test, so it also happens while another
    // handler is still running.
    if (nextJobRefused)
        PostNextJob();
    // A handler that shows a modal box can let events in here before it returns. Holding them
    // keeps, for instance, a re-scan from changing the device under a running flash flow.
    if (eventNesting > 0 && !IsProgressReport(event)) {
        heldEvents.push_back(event);
        return kQvOK;
    }
    HandleEvent(event);
    RunHeldEvents();
    return kQvOK;
}

void QvDialogTndr_Main::RunHeldEvents()
{
    // The nesting test makes this a no-op after a progress report that ran inside another handler.
    // Events held during the loop join the back and are run by the same loop, in order of arrival.
    while (eventNesting == 0 && !heldEvents.empty()) {
        // Copied before pop_front, which destroys the element.
        const QvEVENT event = heldEvents.front();
        heldEvents.pop_front();
        HandleEvent(event);
    }
}

void QvDialogTndr_Main::HandleEvent(const QvEVENT& event)
{
    // Each case must leave through break to reach the decrement. A return from inside the switch
    // would keep the count above zero, and from then on everything but progress would be held.
    ++eventNesting;
    switch (event.id) {
    case kEventDownload:
        if (event.a1 == 2)
            static_cast<void>(updateProgress.SetValue(event.a2));
        else
            OnDownloadDone(static_cast<QvFileDownload*>(event.p), event.a1, event.a3 != 0);
        break;
    case kEventEngine:
        if (event.a1 == 2)
            ShowUpdateStatus(event.a2, event.a3);
        else
            OnUpdateFinished(static_cast<QvHWUpdateEngine*>(event.p), event.a1);
        break;
    case kEventNextJob: StartNextJob(); break;
    case kEventPreferences: ShowPreferences(); break;
    case kEventServerMessage: {
        const QvStringEx title = event.s1 != nullptr ? *event.s1 : application.GetProductName();
        ShowMessageBox(title, TextOf(event.s2), event.a1);
        break;
    }
    case kEventServerCommand: OnServerCommand(event); break;
    case kEventRescan: ScanForDevices(); break;
    case kEventDeviceArrived: OnDeviceChange(true, static_cast<QvUSBDevice*>(event.p)); break;
    case kEventDeviceRemoved: OnDeviceChange(false, static_cast<QvUSBDevice*>(event.p)); break;
    case kEventIdle: IdleStep(); break;
    default: break;
    }
    --eventNesting;
}

void QvDialogTndr_Main::ShowPreferences()
{
    QvDialogTndr_Prefs prefs(application, GetWndRef());
    QvTndrOptions& options = application.GetOptions();
    prefs.SetNetworkTimeout(options.networkTimeout);
    // Cancel and an unchanged value both end here, so the restart notice appears only when the
    // timeout really changed.
    if (prefs.DoModal(true) != kQvDlgResultOK || prefs.GetNetworkTimeout() == options.networkTimeout)
        return;
    options.networkTimeout = prefs.GetNetworkTimeout();
    ShowMessageBox(application.GetProductName(),
                   "You must close and restart Quorvel Tandrel for these settings to take effect.", -3);
}

void QvDialogTndr_Main::IdleStep()
{
    RefreshDefaultButton();
    const u32 now = PingClockSeconds();
    // Unsigned subtraction survives the wrap: last 0xFFFFFFF0 and now 0x10 give 0x20, that is 32
    // seconds.
    const u32 elapsed = now - lastPingTime;
    if (HasJob() || elapsed <= application.GetOptions().pingInterval.load() || application.GetTolvex() == nullptr)
        return;
    _Trace("Pinging server...\n", 2);
    PingServer();
    // Set only when a ping goes out. During a job the elapsed time keeps growing, so a ping that
    // fell due is sent at the first idle step after it.
    lastPingTime = now;
}

void QvDialogTndr_Main::PingServer()
{
    QvTolvexSystem* tolvex = application.GetTolvex();
    if (tolvex == nullptr)
        return;
    const QvStringEx userId = application.GetServerUserId();
    static_cast<void>(tolvex->TNDRPing2(userId, CurrentDevice().esn, nullptr, nullptr, nullptr));
}

void QvDialogTndr_Main::OnServerCommand(const QvEVENT& event)
{
    const u32 kind = static_cast<u32>(event.a1);
    if (kind == 2)
        return;
    auto request = std::make_unique<SERVERREQUEST>();
    request->Kind = kind;
    request->Label = TextOf(event.s1);
    request->Operand = TextOf(event.s2);
    request->Description = TextOf(event.s3);
    _Trace("Got server command request:\n", 1);
    _Trace(QvStringEx("Button label:") + request->Label + "\n", 1);
    _Trace(QvStringEx("Operand:") + request->Operand + "\n", 1);
    _Trace(QvStringEx("Description:") + request->Description + "\n", 1);
    // Bit 0 of a2 asks for the request to run at once. It goes to the front because
    // RunServerRequest takes the first entry; without a server system it simply stays there.
    if ((static_cast<u32>(event.a2) & 0x1) != 0) {
        serverRequests.insert(serverRequests.begin(), std::move(request));
        RunServerRequest();
        return;
    }
    auto at = serverRequests.begin();
    // Goes past equal kinds, so lower kinds come first and equal ones keep their order of arrival:
    // a new 1 among 1, 1, 3 lands before the 3.
    while (at != serverRequests.end() && (*at)->Kind <= kind)
        ++at;
    serverRequests.insert(at, std::move(request));
    RefreshServerRequestButton();
}

void QvDialogTndr_Main::RunServerRequest()
{
    if (application.GetTolvex() == nullptr || serverRequests.empty())
        return;
    // Taken out of the list before it is acted on, so the request cannot be run a second time
    // while the message box is open. It is freed on return.
    const std::unique_ptr<SERVERREQUEST> request = std::move(serverRequests.front());
    serverRequests.erase(serverRequests.begin());
    // Only kind 1 opens a page; a request of another kind is just removed from the list.
    if (request->Kind == 1 && !QvSystemUtils::OpenExternalHTML(request->Operand, false)) {
        ShowMessageBox(application.GetProductName(),
                       QvStringEx("Failed to open external browser.\n\nPlease manually open a browser and go to:\n\n") +
                           request->Operand,
                       -4);
    }
    RefreshServerRequestButton();
}

void QvDialogTndr_Main::RefreshServerRequestButton()
{
    u32 pages = 0;
    // With fewer than two pages, or when the count cannot be read, the button keeps its state and
    // only the status line is refreshed.
    if (tabControl.GetMaximum(pages) == kQvOK && pages >= 2) {
        static_cast<void>(serverRequestButton.Show(!serverRequests.empty()));
        if (!serverRequests.empty())
            static_cast<void>(serverRequestButton.SetTitle(serverRequests.front()->Label));
    }
    UpdateStatusLine();
}
