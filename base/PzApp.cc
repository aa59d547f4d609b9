/*
 * Passes start and stop on to one shared user counter, gUsers, which GetUserCount reads back; both
 * always answer kQvOK.
 */
#include "PzApp.h"

#include "QvUnitUsers.h"

namespace {

QvUnitUsers gUsers;

}  // namespace

QvResult PzApp::Init()
{
    gUsers.Add();
    return kQvOK;
}

QvResult PzApp::Terminate()
{
    gUsers.Remove();
    return kQvOK;
}

QvVersion PzApp::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}

u32 PzApp::GetUserCount()
{
    return gUsers.Get();
}
