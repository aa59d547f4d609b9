// QvTolvexHWProxy: the device as the Tolvex session reaches it during a
// server-assisted update, forwarding each call to the device's secure element
// (QvStelkoHW) with the device lock required for reads and writes. Owned by
// QvHWUpdateEngineTolvexUSB, which opens its access window for the update the
// user confirmed and closes it when the update ends; outside the window reads
// and writes answer kQvDevErrUnavailable and the lock is refused, so the
// server cannot reach the device at any other time. The session's threads call
// the slots; the engine's threads open and close the window.
#pragma once

#include "QvTolvexSystem.h"

#include <atomic>
#include <mutex>

class QvStelkoHW;

class QvTolvexHWProxy final : public IQvTolvexClientStelkoHW {
public:
    // The secure element is not owned and outlives the proxy.
    explicit QvTolvexHWProxy(QvStelkoHW& secureElement) : element(secureElement) {}

    // The update's window. Closing it also releases a device lock the
    // server left held.
    void OpenAccessWindow() { windowOpen = true; }
    void CloseAccessWindow();
    bool IsAccessWindowOpen() const { return windowOpen.load(); }

    void TolvexCloseHW() override;
    QvVersion TolvexGetHWVersion() override;
    u32 TolvexGetHWESN() override;
    bool TolvexHWHasValidESN() override;
    bool TolvexIsHWPresent() override;
    bool TolvexLockHW(u32 ms) override;
    void TolvexUnlockHW() override;
    bool TolvexIsHWLocked() override;
    QvResult TolvexWriteFirmware(u32 address, const u8* data, u32 length, u32& written, ProgressCallback progress,
                                 void* context) override;
    QvResult TolvexWriteFirmwareAndVerify(u32 address, const u8* data, u32 length, u32& written,
                                          ProgressCallback progress, void* context) override;
    QvResult TolvexReadFirmware(u32 address, u8* buffer, u32 length, u32& read, ProgressCallback progress,
                                void* context) override;

private:
    // The session's last callback and context of one direction.
    struct Pair {
        ProgressCallback callback = nullptr;
        void* context = nullptr;
    };
    void Keep(Pair& pair, ProgressCallback callback, void* context);
    Pair Kept(const Pair& pair);
    // The secure element's progress to the kept pair of one direction.
    template <Pair QvTolvexHWProxy::*kept>
    static void Forward(u32 block, u32 done, u32 total, void* proxy);

    QvStelkoHW& element;
    std::atomic<bool> windowOpen{false};
    std::mutex pairs;
    Pair writePair;  // under pairs
    Pair readPair;   // under pairs
};
