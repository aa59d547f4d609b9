/*
 * Counts the library's users in one file-wide counter, raised by Init and lowered by Terminate,
 * and reports a fixed version.
 */
#include "PzFile.h"

#include "QvUnitUsers.h"

namespace {

QvUnitUsers gUsers;

}  // namespace

QvResult PzFile::Init()
{
    gUsers.Add();
    return kQvOK;
}

QvResult PzFile::Terminate()
{
    gUsers.Remove();
    return kQvOK;
}

QvVersion PzFile::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}

u32 PzFile::GetUserCount()
{
    return gUsers.Get();
}
