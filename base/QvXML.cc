/*
 * Keeps one shared count of the XML unit's users and answers the unit's fixed version.
 */
#include "QvXML.h"

#include "QvUnitUsers.h"

namespace {
QvUnitUsers xmlUsers;
}

QvResult PzXML::Init()
{
    xmlUsers.Add();
    return kQvOK;
}

QvResult PzXML::Terminate()
{
    xmlUsers.Remove();
    return kQvOK;
}

QvVersion PzXML::GetVersion()
{
    QvVersion version;
    version.SetVersionNum("3.90");
    return version;
}
