// IQvTndrUi: what the updater's core asks of its windows: the main window,
// the self-update question, and the account-group, device-list, no-device
// and wireless dialogs (those of the update flows among them). The window
// layer registers one with the application object; tests register fakes. While none is registered, QvTndrNoUi answers:
// no main window, and every question the answer that is not OK. UI thread.
#pragma once

#include "QvArray.h"
#include "QvTypes.h"

#include <gtk/gtk.h>

#include <memory>
#include <vector>

class QvHWUpdateEngine;
class QvOstrapDialog;
class QvTandrelDevice;
class IQvTndrWirelessUnit;
class QvUSBDevice;

class IQvTndrUi {
public:
    virtual ~IQvTndrUi() = default;

    // A new main window, not shown yet; null when there is none.
    virtual std::unique_ptr<QvOstrapDialog> CreateMainWindow() = 0;
    // Offers the self-update to release; true when the user took it.
    virtual bool CheckTandrelUpdate(u32 releaseId, bool required) = 0;
    // The account-group choice: a dialog result; after kQvDlgResultOK,
    // choice is the 1-based group.
    virtual i32 RunUserGroups(u32& choice) = 0;
    // The device list over the scan's candidates, which stay the caller's
    // while it runs: a device that leaves is erased from candidates (which
    // deletes it), one that arrives is appended, and so is a device set up by
    // hand that matches none listed. After kQvDlgResultOK, selection is one
    // of candidates.
    virtual i32 RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>& candidates, bool startUp,
                           QvTandrelDevice*& selection) = 0;
    // No device found: after kQvDlgResultOK, device is the one the user set
    // up, or null. The caller owns whatever device holds afterwards.
    virtual i32 RunNoDevices(bool startUp, std::unique_ptr<QvTandrelDevice>& device) = 0;
    // Which first-generation wireless unit hangs on the receiver usbDevice:
    // after kQvDlgResultOK, chosenId is its device id (0xFFFFFFFF: none).
    virtual i32 RunChooseWireless(QvUSBDevice& receiver, GtkWindow* parent, u32& chosenId) = 0;
    // The same for the second-generation receivers.
    virtual i32 RunChooseGeneration2Wireless(QvUSBDevice& receiver, GtkWindow* parent, u32& chosenId) = 0;
    // The receiver controller's restore over engine, open, before a
    // first-generation unit is replaced.
    virtual i32 RunRestoreWireless(IQvTndrWirelessUnit& engine, GtkWindow* parent) = 0;
    // The update flows' wireless steps over the first-generation engine,
    // open and not owned: the prompt that waits for the unit deviceId to
    // answer after the user reconnects or power-cycles it, and the
    // preparation of the receiver's pass-thru for it. kQvDlgResultOK when
    // the unit is ready.
    virtual i32 RunPassThruPrompt(QvHWUpdateEngine& engine, u32 deviceId, GtkWindow* parent) = 0;
    virtual i32 RunPreparePassThru(QvHWUpdateEngine& engine, u32 deviceId, GtkWindow* parent) = 0;
    // The step-by-step version check of the wireless units after an update
    // of deviceId.
    virtual i32 RunCheckWirelessVersion(u32 deviceId, GtkWindow* parent) = 0;
};

class QvTndrNoUi : public IQvTndrUi {
public:
    std::unique_ptr<QvOstrapDialog> CreateMainWindow() override;
    bool CheckTandrelUpdate(u32 releaseId, bool required) override;
    i32 RunUserGroups(u32& choice) override;
    i32 RunDevices(std::vector<std::unique_ptr<QvTandrelDevice>>& candidates, bool startUp,
                   QvTandrelDevice*& selection) override;
    i32 RunNoDevices(bool startUp, std::unique_ptr<QvTandrelDevice>& device) override;
    i32 RunChooseWireless(QvUSBDevice& receiver, GtkWindow* parent, u32& chosenId) override;
    i32 RunChooseGeneration2Wireless(QvUSBDevice& receiver, GtkWindow* parent, u32& chosenId) override;
    i32 RunRestoreWireless(IQvTndrWirelessUnit& engine, GtkWindow* parent) override;
    i32 RunPassThruPrompt(QvHWUpdateEngine& engine, u32 deviceId, GtkWindow* parent) override;
    i32 RunPreparePassThru(QvHWUpdateEngine& engine, u32 deviceId, GtkWindow* parent) override;
    i32 RunCheckWirelessVersion(u32 deviceId, GtkWindow* parent) override;
};
