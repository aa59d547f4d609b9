// Built into each program, not into the library: the updater and the second
// program report different versions of the same device library.
#include "QvDeviceMgrBase.h"

#ifndef QV_DEVICE_MGR_VERSION
#error "set QV_DEVICE_MGR_VERSION with qv_device_mgr_version(<target> <packed version>)"
#endif

QvVersion QvDeviceMgrBase::GetDeviceMgrVersion()
{
    return QvVersion(QV_DEVICE_MGR_VERSION);
}
