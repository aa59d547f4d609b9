/*
 * Forwards each core call, with its arguments and result unchanged, to the QvTC_ function of the
 * same name. The class has no members, so whatever a call sets up lives behind that interface and
 * not in the object.
 */
#include "QvKxCore.h"

// A failure goes back to the caller as it came. Nothing here records whether the start succeeded,
// so pairing it with Terminate is the caller's task.
QvResult QvKxFlatCore::Init(const char* appName, u32 appVersion, u32 appId, const QvTC_OPTIONS& options)
{
    return QvTC_Init(appName, appVersion, appId, options);
}

QvResult QvKxFlatCore::Terminate()
{
    return QvTC_Terminate();
}

void QvKxFlatCore::Login(const char* userName, const char* password, bool remember)
{
    QvTC_Login(userName, password, remember);
}

void QvKxFlatCore::Logout()
{
    QvTC_Logout();
}

void QvKxFlatCore::ScanDevices(bool flag)
{
    QvTC_ScanDevices(flag);
}

u32 QvKxFlatCore::GetUserGroupCount()
{
    return QvTC_GetUserGroupCount();
}

// The name comes back through buffer, which the caller has to own; there is no result to test.
void QvKxFlatCore::GetUserGroupName(u32 index, char* buffer, u32 length)
{
    QvTC_GetUserGroupName(index, buffer, length);
}

u32 QvKxFlatCore::SetGroup(u32 index)
{
    return QvTC_SetGroup(index);
}

QvResult QvKxFlatCore::DownloadReleases(const char* groupName, u32 value)
{
    return QvTC_DownloadReleases(groupName, value);
}

u32 QvKxFlatCore::GetDeviceCount()
{
    return QvTC_GetDeviceCount();
}

bool QvKxFlatCore::GetDeviceInfo(u32 index, QvTC_DEVICEINFO& info)
{
    return QvTC_GetDeviceInfo(index, info);
}

void QvKxFlatCore::PingServer(u32 esn, const char* text)
{
    QvTC_PingServer(esn, text);
}

void QvKxFlatCore::GetTandrelURL(u32 deviceIndex, const char* page, u32 value, u32 flag, const char* groupName,
                                 char* buffer, u32 length)
{
    QvTC_GetTandrelURL(deviceIndex, page, value, flag, groupName, buffer, length);
}
