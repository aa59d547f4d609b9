/*
 * Runs a port scan on a worker thread for each modal run and shows how far it has got. OnInit
 * makes a fresh Scan and hands a shared reference to ScanThread, whose OnScanReport stores copies
 * of the pairs found and posts events that OnDlgEvent turns into progress and the end of the run.
 * The dialog talks back to the thread only through the cancel flag. Both sides hold the Scan by
 * shared_ptr, so neither depends on the other's lifetime.
 */
#include "QvDialog_MIDIScan.h"

#include "QvLock.h"
#include "QvLockHold.h"
#include "QvPostDialogEvent.h"
#include "QvThreadManager.h"
#include "QvTrace.h"

#include <atomic>

// What one run shares with its scan thread; the last of the two to let go
// deletes the pairs. A thread left running by an earlier run keeps its own.
struct QvDialog_MIDIScan::Scan {
    Scan(std::shared_ptr<IQvMIDISys> midiSystem, std::shared_ptr<QvDialogLink> dialogLink)
        : system(std::move(midiSystem)), link(std::move(dialogLink))
    {
    }
    ~Scan() { DeleteResults(); }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    void DeleteResults()
    {
        const QvLockHold hold(lock);
        for (u32 i = 0; i < results.GetCount(); ++i)
            delete *results.Get(i);
        results.Clear();
    }

    const std::shared_ptr<IQvMIDISys> system;
    const std::shared_ptr<QvDialogLink> link;
    std::atomic<bool> cancel{false};
    QvLock lock;  // guards results while the thread appends
    QvArray<PzMIDI::PortPair*> results{8, 8};
};

QvDialog_MIDIScan::QvDialog_MIDIScan(PzMIDI::eMIDISysType type, GtkWindow* parent)
    : QvDialog_MIDIScan(PzMIDI::AcquireMIDISystem(type), parent)
{
}

// The parameter hides the member, hence this->system. Members initialise in declaration order, so
// system must stay declared before scan, which copies it.
QvDialog_MIDIScan::QvDialog_MIDIScan(IQvMIDISys* system, GtkWindow* parent)
    : QvOstrapDialog(nullptr, "MIDIScanBoxAll", kSignature, parent),
      system(system, [](IQvMIDISys* held) { PzMIDI::ReleaseMIDISystem(held); }),
      scan(std::make_shared<Scan>(this->system, GetLink()))
{
}

QvDialog_MIDIScan::~QvDialog_MIDIScan()
{
    scan->cancel = true;
    LetGoOfThread(kStopWaitMs);
}

// The array belongs to the current Scan, so the reference is good only until the next OnInit
// replaces that Scan or the dialog goes.
const QvArray<PzMIDI::PortPair*>& QvDialog_MIDIScan::GetResults() const
{
    return scan->results;
}

bool QvDialog_MIDIScan::OnInit()
{
    // The previous run's thread posted its end as its last act.
    LetGoOfThread(kStopWaitMs);
    scan = std::make_shared<Scan>(system, GetLink());
    progress.Attach(GetControl(1));
    // The thread takes a plain pointer, so the reference travels in a heap-held shared_ptr.
    // ScanThread deletes it; if no thread starts, it is deleted here.
    auto* handOver = new std::shared_ptr<Scan>(scan);
    if (QvFailed(QvThreadManager::GetInstance()->StartThread(ScanThread, handOver, &threadId))) {
        delete handOver;
        threadId = 0;
        _Trace("MIDI port scan: no scan thread\n", 2);
        // The run ends as a scan that found nothing.
        static_cast<void>(PostDialogEvent(*scan->link, kEventScanEnded, 0, 0, 0, 0, 0, 0, scan.get()));
    }
    SetInitialised(true);
    return true;
}

bool QvDialog_MIDIScan::OnCancel()
{
    // False keeps the run going: it ends when the thread posts kEventScanEnded, after the scan has
    // returned.
    scan->cancel = true;
    return false;
}

QvResult QvDialog_MIDIScan::OnDlgEvent(const QvEVENT& event)
{
    // Events carry their run's scan; a thread an earlier run left may still post.
    if (event.p != scan.get())
        return kQvOK;
    if (event.id == kEventScanReport) {
        if (event.a1 == PzMIDI::kScanProgress) {
            // The report with current 0 sets the scale: 0 of 12 gives the range 0 to 12, and a
            // later 5 of 12 only moves the value.
            if (event.a2 == 0)
                static_cast<void>(progress.SetRange(0, event.a3));
            static_cast<void>(progress.SetValue(event.a2));
        }
        static_cast<void>(PumpEvents());
    } else if (event.id == kEventScanEnded) {
        EndDlg(kQvDlgResultOK);
    }
    return kQvOK;
}

i32 QvDialog_MIDIScan::ScanThread(void* context)
{
    std::shared_ptr<Scan> shared = std::move(*static_cast<std::shared_ptr<Scan>*>(context));
    delete static_cast<std::shared_ptr<Scan>*>(context);
    if (shared->system != nullptr)
        static_cast<void>(PzMIDI::ScanPorts(shared->system.get(), kReplyWaitMs, OnScanReport, shared.get()));
    static_cast<void>(PostDialogEvent(*shared->link, kEventScanEnded, 0, 0, 0, 0, 0, 0, shared.get()));
    return 0;
}

bool QvDialog_MIDIScan::OnScanReport(QvResult status, u32 current, u32 total, PzMIDI::PortPair* pair, void* context)
{
    auto* shared = static_cast<Scan*>(context);
    if (pair != nullptr) {
        auto* copy = new PzMIDI::PortPair(*pair);
        const QvLockHold hold(shared->lock);
        shared->results.Append(copy);
    }
    static_cast<void>(PostDialogEvent(*shared->link, kEventScanReport, status, i32(current), i32(total), 0, 0, 0,
                                      shared));
    // Cancel takes effect only on a progress report, so a report of any other status still lets
    // the scan go on.
    return !(status == PzMIDI::kScanProgress && shared->cancel);
}

void QvDialog_MIDIScan::LetGoOfThread(u32 ms)
{
    if (threadId == 0)
        return;
    QvThreadManager* const threads = QvThreadManager::GetInstance();
    if (threads->WaitForThreadExit(threadId, ms) == kQvErrWaitTimeout)
        threads->KillThread(threadId);
    threadId = 0;
}
