// IQvKxCore: what the second program's shell asks of its core. The program
// runs QvKxFlatCore, which hands every call to the flat QvTC_ interface;
// the shell's suites put a recording core in its place. User-interface
// thread, apart from the callback the core calls from its own threads.
#pragma once

#include "QvTndrCoreApi.h"
#include "QvTypes.h"

class IQvKxCore {
public:
    virtual ~IQvKxCore() = default;
    [[nodiscard]] virtual QvResult Init(const char* appName, u32 appVersion, u32 appId,
                                        const QvTC_OPTIONS& options) = 0;
    [[nodiscard]] virtual QvResult Terminate() = 0;
    virtual void Login(const char* userName, const char* password, bool remember) = 0;
    virtual void Logout() = 0;
    virtual void ScanDevices(bool flag) = 0;
    virtual u32 GetUserGroupCount() = 0;
    virtual void GetUserGroupName(u32 index, char* buffer, u32 length) = 0;
    virtual u32 SetGroup(u32 index) = 0;
    [[nodiscard]] virtual QvResult DownloadReleases(const char* groupName, u32 value) = 0;
    virtual u32 GetDeviceCount() = 0;
    virtual bool GetDeviceInfo(u32 index, QvTC_DEVICEINFO& info) = 0;
    virtual void PingServer(u32 esn, const char* text) = 0;
    virtual void GetTandrelURL(u32 deviceIndex, const char* page, u32 value, u32 flag, const char* groupName,
                               char* buffer, u32 length) = 0;
};

class QvKxFlatCore final : public IQvKxCore {
public:
    QvResult Init(const char* appName, u32 appVersion, u32 appId, const QvTC_OPTIONS& options) override;
    QvResult Terminate() override;
    void Login(const char* userName, const char* password, bool remember) override;
    void Logout() override;
    void ScanDevices(bool flag) override;
    u32 GetUserGroupCount() override;
    void GetUserGroupName(u32 index, char* buffer, u32 length) override;
    u32 SetGroup(u32 index) override;
    QvResult DownloadReleases(const char* groupName, u32 value) override;
    u32 GetDeviceCount() override;
    bool GetDeviceInfo(u32 index, QvTC_DEVICEINFO& info) override;
    void PingServer(u32 esn, const char* text) override;
    void GetTandrelURL(u32 deviceIndex, const char* page, u32 value, u32 flag, const char* groupName, char* buffer,
                       u32 length) override;
};
