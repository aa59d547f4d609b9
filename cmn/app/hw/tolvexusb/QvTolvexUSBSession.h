// The few calls of the Tolvex session that the server-assisted USB engine
// makes, as an interface so that the engine's tests can stand in for the
// session; QvTolvexUSBSession forwards them to the program's QvTolvexSystem.
// The engine owns its session object; the calls come from the engine's
// caller thread (Open, Close) and from its update thread.
#pragma once

#include "QvTolvexSystem.h"

class IQvTolvexUSBSession {
public:
    virtual ~IQvTolvexUSBSession() = default;

    virtual void SetClientApp(IQvTolvexClientApp* app) = 0;
    virtual void SetHWClient(IQvTolvexClientStelkoHW* device) = 0;
    virtual IQvTolvexClientStelkoHW* GetHWClient() = 0;
    virtual void SetDeviceWord(u32 word) = 0;
    virtual void ClearSessionId() = 0;
    // The session's time-out in seconds.
    virtual u32 GetTimeout() = 0;

    virtual bool NeedsAuth() = 0;
    [[nodiscard]] virtual QvResult StartAuthentication(bool deviceFlavour, bool serverSide) = 0;
    virtual QvResult WaitAuthenticationComplete(bool pump) = 0;
    [[nodiscard]] virtual QvResult TNDRUpdateFirmware(QvVersion version, QvTolvexSystem::REQUESTCALLBACK callback,
                                                      void* context) = 0;
    [[nodiscard]] virtual QvResult WaitForServerFirmwareAccessRequest(i32 ms, u32& operation, QvStringEx& notice) = 0;
    [[nodiscard]] virtual QvResult AllowServerFirmwareAccess(QvTolvexSystem::FirmwareAccessProgress progress,
                                                             void* context) = 0;
    virtual QvResult WaitServerFirmwareAccess(bool pump) = 0;
};

class QvTolvexUSBSession final : public IQvTolvexUSBSession {
public:
    // The session is not owned and outlives this object.
    explicit QvTolvexUSBSession(QvTolvexSystem& session) : session(session) {}

    void SetClientApp(IQvTolvexClientApp* app) override { session.SetClientApp(app); }
    void SetHWClient(IQvTolvexClientStelkoHW* device) override { session.SetHWClient(device); }
    IQvTolvexClientStelkoHW* GetHWClient() override { return session.GetHWClient(); }
    void SetDeviceWord(u32 word) override { session.SetDeviceWord(word); }
    void ClearSessionId() override { session.ClearSessionId(); }
    u32 GetTimeout() override { return session.GetTimeout(); }

    bool NeedsAuth() override { return session.NeedsAuth(); }
    QvResult StartAuthentication(bool deviceFlavour, bool serverSide) override
    {
        return session.StartAuthentication(deviceFlavour, serverSide);
    }
    QvResult WaitAuthenticationComplete(bool pump) override { return session.WaitAuthenticationComplete(pump); }
    QvResult TNDRUpdateFirmware(QvVersion version, QvTolvexSystem::REQUESTCALLBACK callback, void* context) override
    {
        return session.TNDRUpdateFirmware(version, callback, context);
    }
    QvResult WaitForServerFirmwareAccessRequest(i32 ms, u32& operation, QvStringEx& notice) override
    {
        return session.WaitForServerFirmwareAccessRequest(ms, operation, notice);
    }
    QvResult AllowServerFirmwareAccess(QvTolvexSystem::FirmwareAccessProgress progress, void* context) override
    {
        return session.AllowServerFirmwareAccess(progress, context);
    }
    QvResult WaitServerFirmwareAccess(bool pump) override { return session.WaitServerFirmwareAccess(pump); }

private:
    QvTolvexSystem& session;
};
