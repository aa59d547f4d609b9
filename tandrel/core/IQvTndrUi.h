// IQvTndrUi: what the updater's core asks of its windows: the main window,
// the self-update question, and the account-group, device-list and no-device
// dialogs. The window layer registers one with the application object; tests
// register fakes. While none is registered, QvTndrNoUi answers: no main
// window, and every question the answer that is not OK. UI thread.
#pragma once

#include "QvArray.h"
#include "QvTypes.h"

#include <memory>

class QvOstrapDialog;
class QvTandrelDevice;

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
    // The device list: after kQvDlgResultOK, selection is one of candidates.
    virtual i32 RunDevices(const QvArray<QvTandrelDevice*>& candidates, bool startUp,
                           QvTandrelDevice*& selection) = 0;
    // No device found: after kQvDlgResultOK, device is the one the user set
    // up, or null.
    virtual i32 RunNoDevices(bool startUp, QvTandrelDevice*& device) = 0;
};

class QvTndrNoUi : public IQvTndrUi {
public:
    std::unique_ptr<QvOstrapDialog> CreateMainWindow() override;
    bool CheckTandrelUpdate(u32 releaseId, bool required) override;
    i32 RunUserGroups(u32& choice) override;
    i32 RunDevices(const QvArray<QvTandrelDevice*>& candidates, bool startUp, QvTandrelDevice*& selection) override;
    i32 RunNoDevices(bool startUp, QvTandrelDevice*& device) override;
};
