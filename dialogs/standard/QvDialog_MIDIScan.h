// QvDialog_MIDIScan: the MIDI port scan with its progress. A run starts a scan
// thread that probes every port pair of one MIDI system and posts its progress
// and its end to the dialog through the dialog's link; the run ends when the
// scan has ended, Cancel only asking the scan to stop at its next port. The
// caller makes it, runs it modally, reads the pairs found and destroys it, all
// on the UI thread. Each run's pairs and the system are shared with its thread, so a
// dialog destroyed while it scans leaves the thread nothing that has gone.
#pragma once

#include "PzMIDI.h"
#include "QvArray.h"
#include "QvDlgCtrlTyped.h"
#include "QvOstrapDialog.h"
#include "QvTypes.h"

#include <memory>

class IQvMIDISys;

class QvDialog_MIDIScan : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XMSB");
    // The scan thread's events: a report (a1 status, a2 current, a3 total),
    // and the end of the scan.
    static constexpr u32 kEventScanReport = 0x80010001u;
    static constexpr u32 kEventScanEnded = 0x80010002u;
    // How long each port's device has to answer, in clock milliseconds.
    static constexpr u32 kReplyWaitMs = 500;
    // How long the destructor waits for a scan asked to stop: one port's
    // wait and the detection behind it, with room; then the thread is left
    // to end alone.
    static constexpr u32 kStopWaitMs = 4000;

    // Scans the shared MIDI system of that type.
    QvDialog_MIDIScan(PzMIDI::eMIDISysType type, GtkWindow* parent);
    // Scans system, whose reference the dialog takes over (null: no MIDI
    // system, so every run ends at once having found nothing).
    QvDialog_MIDIScan(IQvMIDISys* system, GtkWindow* parent);
    // Asks a running scan to stop and waits for it within kStopWaitMs.
    ~QvDialog_MIDIScan() override;

    // The pairs the last run found, in scan order; the dialog's. Read after
    // the run has ended.
    const QvArray<PzMIDI::PortPair*>& GetResults() const;

    bool OnInit() override;
    bool OnCancel() override;
    [[nodiscard]] QvResult OnDlgEvent(const QvEVENT& event) override;

private:
    struct Scan;

    static i32 ScanThread(void* context);
    static bool OnScanReport(QvResult status, u32 current, u32 total, PzMIDI::PortPair* pair, void* context);
    // Waits up to ms for the scan thread; a thread still running is left to end alone.
    void LetGoOfThread(u32 ms);

    // Released when the dialog and every scan thread have let go of it.
    std::shared_ptr<IQvMIDISys> system;
    // The current run's; each run starts a fresh one.
    std::shared_ptr<Scan> scan;
    u32 threadId = 0;
    QvDlgCtrl_Progress progress;
};
