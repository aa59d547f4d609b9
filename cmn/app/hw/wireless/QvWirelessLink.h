// The report exchange with a wireless unit through its USB pass-thru: the
// HID interface (type 0) of the pass-thru device, one 64-byte command and one
// 64-byte answer at a time. Reads and pauses run in slices of at most 250 ms
// of clock time and end early with kQvErrCancelled once Cancel was called
// from another thread. One thread at a time exchanges; Cancel any thread.
#pragma once

#include "QvTypes.h"
#include "QvWirelessProtocol.h"

#include <atomic>

class QvHIDItf;
class QvUSBDevice;

class QvWirelessLink {
public:
    // device: the pass-thru, not owned (may be null); pauseMs: the pause
    // between writing a command and reading its answer.
    QvWirelessLink(QvUSBDevice* device, u32 pauseMs);
    ~QvWirelessLink();
    QvWirelessLink(const QvWirelessLink&) = delete;
    QvWirelessLink& operator=(const QvWirelessLink&) = delete;

    // Releases any interface held, takes the device's HID interface, opens
    // it and sets the 5000 ms read-write time-out. kQvDevErrNoDevice without
    // a device or interface, else the interface's open failure.
    [[nodiscard]] QvResult Open();
    // Closes and releases the interface, if any.
    void Close();
    bool IsOpen() const { return hid != nullptr; }
    void SetTimeout(u32 ms) { timeoutMs = ms; }

    // Writes the report and, after the pause, reads its answer (preset to
    // 0xFF) into answer when given, the thread's timed waits precise meanwhile
    // (QvPreciseWakeups). Reports queued before the write are
    // discarded: they answer exchanges that timed out. kQvDevErrNoDevice
    // without an interface; kQvDevErrReadRefused for an answer with another
    // report id or, with letterCheck, another first byte.
    [[nodiscard]] QvResult Exchange(const qvwl::Report& report, qvwl::Report* answer, bool letterCheck);
    // Writes the report without reading (queued reports discarded first).
    [[nodiscard]] QvResult Write(const qvwl::Report& report);
    // Reads one answer within the time-out (kQvErrWaitTimeout); answer is
    // preset to 0xFF. kQvDevErrReadRefused for another report id.
    [[nodiscard]] QvResult Read(qvwl::Report& answer);
    // Pauses ms of clock time; kQvErrCancelled when cancelled meanwhile.
    [[nodiscard]] QvResult Pause(u32 ms);

    void Cancel() { cancelled = true; }
    void ClearCancel() { cancelled = false; }
    bool Cancelled() const { return cancelled; }

    // A report of the letter and bytes given, the rest filler.
    static qvwl::Report MakeReport(std::initializer_list<u8> bytes, u8 filler = 0xFF);

private:
    void DiscardQueued();

    QvUSBDevice* const device;
    const u32 pauseMs;
    QvHIDItf* hid = nullptr;
    u32 timeoutMs = qvwl::kReadWriteTimeoutMs;
    std::atomic<bool> cancelled{false};
};
