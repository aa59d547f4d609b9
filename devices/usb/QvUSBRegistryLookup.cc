/*
 * Matches a device record's three ids against the registry and reports only whether a service
 * answered; no result is kept here, so each call asks the registry again.
 */
#include "usb/QvUSBRegistryLookup.h"

#include "QvIORegistry.h"
#include "QvIOUSB.h"

#include <cstdint>

bool QvHasRegistryEntry(const char* className, const char* vendorKey, const char* productKey, const char* locationKey,
                        const QvUSBINFO& info)
{
    // All three keys must match, so the same model on another port does not count.
    const QvIOMatching matching = QvIOMatching::Class(className)
                                      .Set(vendorKey, std::uint64_t{info.vendorId})
                                      .Set(productKey, std::uint64_t{info.productId})
                                      .Set(locationKey, std::uint64_t{info.locationId});
    return QvIORegistry::Get().GetMatchingService(matching) != nullptr;
}

bool QvHasUSBDeviceEntry(const QvUSBINFO& info)
{
    return QvHasRegistryEntry(kQvIOUSBDeviceClass, kQvUSBVendorID, kQvUSBProductID, kQvUSBLocationID, info);
}
