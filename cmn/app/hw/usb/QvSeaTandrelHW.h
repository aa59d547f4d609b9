// QvSeaTandrelHW: the updater's access object for the Lyrant USB interface's
// register file (QvSeaTandrelRegisters.h), over the device's secure-element
// interface (type 256): its firmware versions, the firmware update, and the
// interface's LEDs, manufacturing data, checkword and restart. The device
// object makes it for a USB device with product id 0x534D; the USB-interface
// engine uses it. Every register access holds the access semaphore for its
// whole duration (an update holds it throughout), so the user-interface and
// update threads may call it at once.
#pragma once

#include "QvSemaphore.h"
#include "QvStringEx.h"
#include "QvSyncEvent.h"
#include "QvTypes.h"
#include "QvVersion.h"

#include <atomic>
#include <mutex>

class IQvFile;
class QvStelkoItf;
class QvUSBDevice;

class QvSeaTandrelHW {
public:
    // (phase, percent, context) during UpdateFirmware: phase 0 starting,
    // 1 writing (percent of the data), 2 finishing (100). Update thread.
    using ProgressCallback = void (*)(u32 phase, u32 percent, void* context);

    static constexpr u32 kPhaseStarting = 0;
    static constexpr u32 kPhaseWriting = 1;
    static constexpr u32 kPhaseFinishing = 2;
    static constexpr u32 kActiveFirmware = 0;
    static constexpr u32 kSecondFirmware = 1;

    static constexpr u32 kUpdateServiceWaitMs = 5000;
    static constexpr u32 kReadyPolls = 50;
    static constexpr u32 kReadyPollMs = 200;
    static constexpr u32 kRestartWaitMs = 10000;
    static constexpr u32 kRestartSettleMs = 2000;
    // Interfaces from this version on show status bit 2 set.
    static constexpr u32 kMemoryStateVersion = 0x00930000;

    // The device is not owned and outlives this object.
    explicit QvSeaTandrelHW(QvUSBDevice* device);
    // Closes the object.
    ~QvSeaTandrelHW();
    QvSeaTandrelHW(const QvSeaTandrelHW&) = delete;
    QvSeaTandrelHW& operator=(const QvSeaTandrelHW&) = delete;

    // Takes and opens the interface (none: kQvDevErrUnavailable; its failures
    // as they stand), then reads the active version (a failure is only
    // traced).
    [[nodiscard]] QvResult Open();
    // Drops the interface; the version becomes 0. 0.
    [[nodiscard]] QvResult Close();
    bool IsOpen() const { return itf.load() != nullptr; }

    // The access semaphore within ms (negative: without limit; else
    // kQvSeaTandrelErrNoService) and the device checks: not connected
    // kQvDevErrNoDevice, no interface kQvDevErrUnavailable. On success the
    // caller calls ReleaseService.
    [[nodiscard]] QvResult AcquireService(i32 ms);
    void ReleaseService();

    // Reads the active version word; on a failure the version is 0.
    [[nodiscard]] QvResult UpdateVersion();
    // which kActiveFirmware: the cached active version, read first when
    // forced or 0; kSecondFirmware: read from the device. 0 on a failure or
    // another which.
    QvVersion GetVersion(u32 which, bool force);

    // Writes the image (size a nonzero multiple of 8, else
    // kQvSeaTandrelErrImage before any register is touched) into the
    // interface; its update mode is left on every path after it was entered.
    [[nodiscard]] QvResult UpdateFirmware(IQvFile& image, ProgressCallback progress, void* context);

    // LED 0 or 1, state 0..4; other arguments kQvErrInvalidParameter.
    [[nodiscard]] QvResult SetLEDState(u32 led, u32 state);
    // The manufacturer id; 0 on a failure.
    u8 GetMfgID();
    // The manufacturing time as asctime text of local time ("" when the
    // device holds 0). On a failure text stays.
    [[nodiscard]] QvResult GetMfgTimeStamp(QvStringEx& text);
    // Mode 0 or 1: the checkword the interface computes (bit 7 of the
    // status: kQvSeaTandrelErrCheckword; not done within 50 polls 200 ms
    // apart: kQvSeaTandrelErrNeverReady).
    [[nodiscard]] QvResult CalcCheckword(u32 mode, u16& word);
    // The status byte; 0 on a failure.
    u8 GetOperatingStatus();
    bool IsStatusFlagSet() { return (GetOperatingStatus() & 0x01) != 0; }
    // Restarts the interface into firmware 0 or 1 (else
    // kQvErrInvalidParameter), waits for it to leave and come back (10 s each,
    // a time-out is traced), and opens it again: Open's answer.
    [[nodiscard]] QvResult RestartDevice(u32 firmware);

private:
    class Service;
    enum : QvResult { kReadyForData = 2 };

    // Both with the service held.
    [[nodiscard]] QvResult Read(u32 address, u8* bytes, u32 length);
    [[nodiscard]] QvResult Write(u32 address, const u8* bytes, u32 length);
    [[nodiscard]] QvResult WriteByte(u32 address, u8 value) { return Write(address, &value, 1); }
    // Polls the status: 0 done, kReadyForData, the mapped error, a read's
    // failure, or kQvSeaTandrelErrNeverReady after 50 polls.
    [[nodiscard]] QvResult WaitUntilReady();
    [[nodiscard]] QvResult SendImage(const u8* data, u32 size, ProgressCallback progress, void* context);
    static void DeviceCallback(QvUSBDevice* device, bool added, void* object);

    QvUSBDevice* const device;
    std::atomic<QvStelkoItf*> itf{nullptr};
    std::atomic<u32> activeVersion{0};
    QvSemaphore access;
    std::mutex lifecycle;     // Open and Close, one at a time
    QvSyncEvent poweredDown;  // manual reset
    QvSyncEvent poweredUp;    // manual reset
};
