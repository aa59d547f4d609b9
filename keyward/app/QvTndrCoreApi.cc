// The flat interface over the one core object of the process.
#include "QvTndrCoreApi.h"

#include "QvNetwork.h"
#include "QvSecretsSystem.h"
#include "QvTndrCore.h"

#include <cstring>

namespace {

// Null until QvTC_Init and again after the core is stopped. The functions below test it without a
// lock, so they rely on being called on one thread.
QvTndrCore* gTC = nullptr;
u32 gRefCount = 0;

// The server user ids of this program, kept by the keyring or, without one,
// for the life of the process.
std::shared_ptr<qvsecrets::SecretStore> ServerIdStore()
{
    // Made on first use and handed to each later core, so ids held only in memory outlast a
    // QvTC_Terminate followed by a new QvTC_Init.
    static const std::shared_ptr<qvsecrets::SecretStore> store =
        qvsecrets::MakeSystemStore({"com.quorvel.Keyward.ServerUserId", "Quorvel Keyward server user id"});
    return store;
}

}  // namespace

void QvTC_CopyText(const char* text, char* buffer, u32 length)
{
    if (buffer == nullptr || length == 0)
        return;
    size_t size = text != nullptr ? std::strlen(text) : 0;
    // With length 4 and the bytes 61 62 C3 A9, size is first cut to 3; text[3] is the continuation
    // byte A9, so size drops to 2, where C3 starts a character. The buffer gets 61 62 and the NUL,
    // not half a character.
    if (size > length - 1) {
        size = length - 1;
        // Back up over continuation bytes so the cut falls between characters.
        while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80)
            --size;
    }
    // Null text has size 0 and must not reach memcpy.
    if (size > 0)
        std::memcpy(buffer, text, size);
    buffer[size] = 0;
}

QvResult QvTC_Init(const char* appName, u32 appVersion, u32 appID, const QvTC_OPTIONS& options)
{
    // A repeated call leaves the running core as it is: the new name, options and callback are not
    // taken over.
    if (gRefCount != 0)
        return kQvOK;
    // Assigned before Init runs, so a callback raised during the start already finds a core behind
    // these functions.
    gTC = new QvTndrCore(ServerIdStore(), [] { return QvNetwork::Create(); });
    const QvResult result = gTC->Init(appName, appVersion, appID, options);
    if (QvFailed(result)) {
        delete gTC;
        gTC = nullptr;
        return result;
    }
    gRefCount = 1;
    return result;
}

QvResult QvTC_Terminate()
{
    if (gRefCount > 1) {
        --gRefCount;
        return kQvOK;
    }
    if (gTC != nullptr) {
        // Clears the core's fStarted, so the destructor on the next line does not stop the parts
        // again.
        static_cast<void>(gTC->Terminate());  // the core goes either way
        delete gTC;
        gTC = nullptr;
    }
    gRefCount = 0;
    return kQvOK;
}

bool QvTC_IsLoggedIn()
{
    return gTC != nullptr && gTC->GetAcctMgr().IsLoggedIn();
}

void QvTC_GetCurrentUserName(char* buffer, u32 length)
{
    // Whatever the getter returns lives until the end of this full expression, so the copy is done
    // before a temporary string could go.
    QvTC_CopyText(gTC != nullptr ? static_cast<const char*>(gTC->GetAcctMgr().GetUserName()) : "", buffer, length);
}

void QvTC_GetCurrentUserID(char* buffer, u32 length)
{
    QvTC_CopyText(gTC != nullptr ? static_cast<const char*>(gTC->GetAcctMgr().GetUserID()) : "", buffer, length);
}

void QvTC_Login(const char* userName, const char* password, bool remember)
{
    if (gTC != nullptr)
        gTC->GetAcctMgr().Login(userName, password, remember);
}

void QvTC_Logout()
{
    if (gTC != nullptr)
        gTC->GetAcctMgr().Logout();
}

u32 QvTC_GetUserGroupCount()
{
    return gTC != nullptr ? gTC->GetAcctMgr().GetUserGroupCount() : 0;
}

void QvTC_GetUserGroupName(u32 index, char* buffer, u32 length)
{
    QvTC_CopyText(gTC != nullptr ? static_cast<const char*>(gTC->GetAcctMgr().GetUserGroupName(index)) : "", buffer,
                  length);
}

u32 QvTC_GetGroup()
{
    return gTC != nullptr ? gTC->GetAcctMgr().GetGroup() : 0;
}

u32 QvTC_SetGroup(u32 index)
{
    return gTC != nullptr ? gTC->GetAcctMgr().SetGroup(index) : 0;
}

void QvTC_ScanDevices(bool flag)
{
    if (gTC != nullptr)
        gTC->GetHWMgr().ScanDevices(flag);
}

u32 QvTC_GetDeviceCount()
{
    return gTC != nullptr ? gTC->GetHWMgr().GetNumDevices() : 0;
}

bool QvTC_GetDeviceInfo(u32 index, QvTC_DEVICEINFO& info)
{
    // Without a core the test stops early and info is left untouched.
    return gTC != nullptr && gTC->GetHWMgr().GetDeviceInfo(index, info);
}

void QvTC_PingServer(u32 esn, const char* text)
{
    if (gTC != nullptr)
        gTC->GetHWMgr().PingServer(esn, text);
}

QvResult QvTC_DownloadReleases(const char* groupName, u32 value)
{
    // Without a core this reports success, while QvTC_UpdateReleases reports an invalid parameter.
    return gTC != nullptr ? gTC->GetReleaseDB().StartUpdate(groupName, value) : kQvOK;
}

QvResult QvTC_UpdateReleases(const char* path)
{
    return gTC != nullptr ? gTC->GetReleaseDB().UpdateFromFile(path, false) : kQvErrInvalidParameter;
}

void QvTC_GetTandrelURL(u32 deviceIndex, const char* page, u32 value, u32 flag, const char* groupName, char* buffer,
                        u32 length)
{
    // Done before the test, so the buffer holds an empty string on the early return too.
    QvTC_CopyText("", buffer, length);
    if (gTC == nullptr)
        return;
    QvTC_DEVICEINFO info{};
    // A missing entry and an entry without a model both arrive as -1, because 0xFFFFFFFF turns
    // into -1 in the cast.
    const i32 deviceId = gTC->GetHWMgr().GetDeviceInfo(deviceIndex, info) ? static_cast<i32>(info.deviceId) : -1;
    const QvStringEx url = gTC->GetReleaseDB().MakeTandrelURL(deviceId, page, value, flag, groupName);
    QvTC_CopyText(url, buffer, length);
}
