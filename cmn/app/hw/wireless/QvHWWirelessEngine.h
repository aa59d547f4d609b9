// QvHWWirelessEngine: what both generations of wireless update engines share:
// the pass-thru's report link, its opening with the update-mode entry, the
// progress in stages with waits in steps of 50 ms, the ready poll and the
// file filter. Threads as QvHWUpdateEngine; CancelWait any thread.
#pragma once

#include "QvHWUpdateEngine.h"
#include "QvWirelessLink.h"

#include <initializer_list>

class QvUSBDevice;

class QvHWWirelessEngine : public QvHWUpdateEngine {
public:
    [[nodiscard]] QvResult Close() override;
    void GetFileFilter(QvStringEx& description, QvStringEx& extension) override;
    // Ends a running wait for the unit or identify with kQvErrCancelled.
    void CancelWait() { link.Cancel(); }

protected:
    QvHWWirelessEngine(QvUSBDevice* device, u32 deviceID, u32 pauseMs);

    // Sends the stored update-mode blocks.
    [[nodiscard]] virtual QvResult EnterUpdateMode() = 0;
    // Opens the pass-thru, with the update-mode entry when asked; a refused
    // entry closes it again.
    [[nodiscard]] QvResult OpenPassThru(bool updateMode);
    // Progress of the stage: done × 100 / total percent, 0 when total is 0.
    void ReportStage(u32 stage, u32 done, u32 total);
    // Waits ms in (ms + 49) / 50 steps of 50 ms, reporting each.
    void WaitWithProgress(u32 ms, u32 stage);
    // Sends the poll until the unit answers 'P' (its byte 1 is the sequence
    // byte): kQvDevErrReportNotSent after ten 'B' answers,
    // kQvDevErrReadRefused after fifty polls, or the failed exchange.
    [[nodiscard]] QvResult PollReady(const qvwl::Report& poll, u8& sequence);
    // Sends the identify command up to retries + 1 times, pausing 1000 ms
    // between tries, until an answer's type byte is not 0xFF: its exchange
    // result, kQvHWErrNotDetected when none came, or kQvErrCancelled.
    [[nodiscard]] QvResult AskIdentity(u8 letter, size_t typeByte, u32 retries, qvwl::Report& answer);
    // A command report: the bytes given, the rest filler.
    static qvwl::Report Command(u8 letter, std::initializer_list<u8> rest = {}, u8 filler = 0xFF);

    QvWirelessLink link;
    u32 engineID;
};
