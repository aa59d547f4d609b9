// QvHWUpdateEngineTolvexUSB: the USB firmware update of a device whose
// firmware comes from the Tolvex server: it asks the server for the release
// of the target version, then lets the server read and write the device's
// secure element through the session and this engine's device proxy, and
// waits for it to finish. The main window's USB firmware flow owns it, sets
// the target version (IQvHWServerRelease) and drives it as every engine
// (Open, StartUpdate, Close on its thread; DoUpdate on the update thread,
// which only waits while the session's threads do the work).
#pragma once

#include "QvHWEngineRoles.h"
#include "QvHWUpdateEngine.h"
#include "QvTolvexHWProxy.h"
#include "QvTolvexUSBSession.h"

#include <memory>

class QvStelkoHW;

class QvHWUpdateEngineTolvexUSB final : public QvHWUpdateEngine, public IQvHWServerRelease {
public:
    // Either pointer may be null (then Open or DoUpdate refuse); the
    // secure element and the client application are not owned.
    QvHWUpdateEngineTolvexUSB(std::unique_ptr<IQvTolvexUSBSession> session, QvStelkoHW* secureElement,
                              IQvTolvexClientApp* clientApp);
    // Waits for the update thread, then Close.
    ~QvHWUpdateEngineTolvexUSB() override;

    // Opens the secure element, detects, and makes this engine's proxy the
    // session's device (a new binding clears the session id). No secure
    // element: kQvDevErrNoDevice.
    [[nodiscard]] QvResult Open(u32 forcedDeviceID) override;
    // Closes the secure element and unbinds the session.
    [[nodiscard]] QvResult Close() override;
    void GetFileFilter(QvStringEx& description, QvStringEx& extension) override;
    // Flag kDeviceThroughServer, the USB product id and the firmware version.
    void Detect(u32 timeoutMs, u32 forcedDeviceID) override;
    bool IsSupportedDevice(u32 deviceID) override;
    [[nodiscard]] QvResult DoUpdate() override;

    void SetReleaseVersion(QvVersion version) override { targetVersion = version; }

    // The proxy the session is bound to (for tests).
    QvTolvexHWProxy* Proxy() { return proxy.get(); }

    // Stages of the progress reports.
    static constexpr u32 kStageAuthenticate = 4;
    static constexpr u32 kStageQuery = 5;
    static constexpr u32 kStageAccess = 6;

private:
    struct Completion;
    static void QueryCompleted(i32 result, QvTolvexSystem::TOLVEXREQUEST* request, void* context);
    static void AccessProgress(u32 percent, void* engine);
    [[nodiscard]] QvResult RunUpdate();

    std::unique_ptr<IQvTolvexUSBSession> session;
    QvStelkoHW* const secureElement;
    IQvTolvexClientApp* const clientApp;
    std::unique_ptr<QvTolvexHWProxy> proxy;
    QvVersion targetVersion;
    // The last stage-6 percent reported; the update thread sets it to 0, the
    // session's read thread then alone changes it.
    u32 previousPercent = 0;
};
