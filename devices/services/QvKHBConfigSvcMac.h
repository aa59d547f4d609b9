// QvKHBConfigSvcMac: service 4 of a driver-served recording interface, its
// configuration through the khbconfig user client: input selection, output
// mutes and the hardware meter selection. Owned by the device's control;
// called from the caller's thread.
#pragma once

#include "services/QvStudioKELConfigService.h"

#include <memory>

class QvIORegistryEntry;
class QvKIOHBConfig;

class QvKHBConfigSvcMac final : public QvStudioKELConfigService {
public:
    // Connects and opens a client on the entry; none for a null entry.
    explicit QvKHBConfigSvcMac(const std::shared_ptr<QvIORegistryEntry>& subService);
    ~QvKHBConfigSvcMac() override;

    // The client's answers; kQvDevErrDriverCall without a client.
    [[nodiscard]] QvResult SelectInput(u8 input) override;
    [[nodiscard]] QvResult GetInputSelection(u8& input) override;
    [[nodiscard]] QvResult MuteLineOuts(bool mute) override;
    [[nodiscard]] QvResult MuteDigitalOuts(bool mute) override;
    // Both numbers go to the driver widened to 32 bits.
    [[nodiscard]] QvResult SelectHardwareMeters(u8 first, u8 second) override;
    [[nodiscard]] QvResult GetSelectedHardwareMeters(HB2VUMeterSelection* selection) override;

private:
    const std::unique_ptr<QvKIOHBConfig> client;  // null without a sub-service
};
