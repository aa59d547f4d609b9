// QvDialog_HWPowerCycle: the instructions to power-cycle a device (unplug its
// USB or power cable, or switch it off and on), which the device itself ends
// by coming back on USB. Its caller makes it, runs it with RunWithUSBWatch and
// destroys it on the UI thread; the USB arrival callback runs on the USB
// device list's notification thread and only ends the watched run.
#pragma once

#include "QvDlgCtrlTyped.h"
#include "QvLock.h"
#include "QvOstrapDialog.h"
#include "QvTypes.h"

class QvUSBDevice;

// The window's texts for a device of that USB product id: title, instruction
// (with one %s for the model name) and hint.
struct QvPowerCycleTexts {
    const char* title;
    const char* instruction;
    const char* hint;
};
QvPowerCycleTexts QvPowerCycleTextsFor(u16 productId);

class QvDialog_HWPowerCycle : public QvOstrapDialog {
public:
    static constexpr u32 kSignature = QvFourCC("XHWP");
    // The settling time after every run, in clock milliseconds.
    static constexpr u32 kSettleMs = 1000;

    explicit QvDialog_HWPowerCycle(GtkWindow* parent);

    // Runs the window modally, centred, while an added USB device with these
    // ids ends it with kQvDlgResultOK; Cancel gives kQvDlgResultCancel. Then,
    // with the window hidden, waits kSettleMs so the device can settle.
    [[nodiscard]] i32 RunWithUSBWatch(u16 productId, u16 vendorId);

    bool OnInit() override;
    bool OnOK() override;
    bool OnCancel() override;
    void OnDestroy() override;

private:
    static void DeviceChanged(QvUSBDevice* device, bool added, void* context);
    // Ends the watch: an arrival from now on ends nothing.
    void StopWatching();

    // Guards the watch: whether an arrival may still end this run, and the ids.
    QvLock watchLock;
    bool watching = false;
    u16 watchedVendorId = 0;
    u16 watchedProductId = 0;
    QvDlgCtrl_StaticText instruction;
    QvDlgCtrl_StaticText hint;
};
