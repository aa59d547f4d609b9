// QvTndrUi: the updater's windows as its core asks for them. It makes the
// main window, the device list and no-device dialogs (above the main
// window when there is one), the account group choice and the offer of the
// updater's own update; the wireless choices, the receiver's restore and
// the update flows' wireless steps run the wireless dialogs. Registered with
// the application object by the entry point. UI thread.
#pragma once

#include "IQvTndrUi.h"
#include "QvTndrDeviceFacts.h"
#include "QvTndrWireless.h"

class TandrelApp;

class QvTndrUi : public QvTndrNoUi {
public:
    // devices answers the current device for the main window; null: none.
    QvTndrUi(TandrelApp& application, IQvTndrDeviceSource* devices) : application(application), devices(devices) {}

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

    // What the wireless dialogs read of the application, as it stands now.
    QvTndrWirelessHost WirelessHost() const;

private:
    TandrelApp& application;
    IQvTndrDeviceSource* devices;
};
