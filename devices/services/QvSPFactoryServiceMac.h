// QvSPFactoryServiceMac: service 7 of a driver-served device, the DSP
// factory. It keeps the kqvspf registry entry and makes processing
// instances (QvSPFactorySubServiceMac) on it, each with a user client of its
// own. Owned by the device's control; called from the caller's thread.
#pragma once

#include "services/QvSPFactoryService.h"

#include <memory>

class QvIORegistryEntry;

class QvSPFactoryServiceMac final : public QvSPFactoryService {
public:
    // Keeps the entry (may be null); talks to no driver.
    explicit QvSPFactoryServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService);

    // A new instance on the entry, owned by the caller; kQvDevErrNotOpen
    // without an entry (out stays).
    [[nodiscard]] QvResult CreateSubService(std::unique_ptr<QvSPFactorySubService>& out) override;

private:
    const std::shared_ptr<QvIORegistryEntry> entry;
};
