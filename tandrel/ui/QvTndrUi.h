// QvTndrUi: the updater's windows as its core asks for them. It makes the
// main window; the account-group, self-update, device-list and no-device
// questions answer "not OK" until their windows join. Registered with the
// application object by the entry point. UI thread.
#pragma once

#include "IQvTndrUi.h"
#include "QvTndrDeviceFacts.h"

class TandrelApp;

class QvTndrUi : public QvTndrNoUi {
public:
    // devices answers the current device for the main window; null: none.
    QvTndrUi(TandrelApp& application, IQvTndrDeviceSource* devices) : application(application), devices(devices) {}

    std::unique_ptr<QvOstrapDialog> CreateMainWindow() override;

private:
    TandrelApp& application;
    IQvTndrDeviceSource* devices;
};
