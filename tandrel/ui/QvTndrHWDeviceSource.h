// QvTndrHWDeviceSource: the main window's device source in the program: the
// application device manager's current device, or its default device, read
// into QvTndrDeviceFacts. Owned by the entry point beside QvTndrUi. UI thread.
#pragma once

#include "QvTndrDeviceFacts.h"

class QvTandrelDevice;
class TandrelApp;

class QvTndrHWDeviceSource : public IQvTndrDeviceSource {
public:
    explicit QvTndrHWDeviceSource(TandrelApp& application) : application(application) {}

    QvTndrDeviceFacts GetCurrentDevice() override;
    void SetCurrentDeviceId(u32 deviceId) override;
    void ForgetCurrentUSBDevice() override;
    void QueryCurrentVersions() override;

    // The facts of one device object.
    static QvTndrDeviceFacts FactsOf(const QvTandrelDevice& device);

private:
    TandrelApp& application;
};
