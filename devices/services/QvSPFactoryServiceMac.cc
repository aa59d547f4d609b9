/*
 * Makes one processing instance per call on the kept registry entry; a client that fails to
 * connect or open shows only in that instance's own calls.
 */
#include "services/QvSPFactoryServiceMac.h"

#include "services/QvSPFactorySubServiceMac.h"

#include "QvDeviceCodes.h"

QvSPFactoryServiceMac::QvSPFactoryServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService)
    : entry(subService)
{
}

QvResult QvSPFactoryServiceMac::CreateSubService(std::unique_ptr<QvSPFactorySubService>& out)
{
    if (entry == nullptr)
        return kQvDevErrNotOpen;
    out = std::make_unique<QvSPFactorySubServiceMac>(entry);
    return kQvOK;
}
