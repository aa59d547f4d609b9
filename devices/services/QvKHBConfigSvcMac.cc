/*
 * Passes each configuration call to a user client and returns its answer as it comes. The client
 * exists only when the constructor got an entry and the pointer is const, so construction settles
 * whether calls can reach a driver; each method tests for null first.
 */
#include "services/QvKHBConfigSvcMac.h"

#include "kio/QvKIOHBConfig.h"

#include "QvDeviceCodes.h"

QvKHBConfigSvcMac::QvKHBConfigSvcMac(const std::shared_ptr<QvIORegistryEntry>& subService)
    : client(subService != nullptr ? std::make_unique<QvKIOHBConfig>() : nullptr)
{
    // A client that does not connect or open fails each call instead.
    if (client != nullptr && client->connect(subService))
        static_cast<void>(client->open());
}

// Defined here, where QvKIOHBConfig is complete: the header only forward-declares it, and
// unique_ptr needs the full type to delete the client.
QvKHBConfigSvcMac::~QvKHBConfigSvcMac() = default;

QvResult QvKHBConfigSvcMac::SelectInput(u8 input)
{
    return client != nullptr ? client->SelectInput(input) : kQvDevErrDriverCall;
}

QvResult QvKHBConfigSvcMac::GetInputSelection(u8& input)
{
    return client != nullptr ? client->GetInputSelection(input) : kQvDevErrDriverCall;
}

QvResult QvKHBConfigSvcMac::MuteLineOuts(bool mute)
{
    return client != nullptr ? client->MuteLineOuts(mute) : kQvDevErrDriverCall;
}

QvResult QvKHBConfigSvcMac::MuteDigitalOuts(bool mute)
{
    return client != nullptr ? client->MuteDigitalOuts(mute) : kQvDevErrDriverCall;
}

QvResult QvKHBConfigSvcMac::SelectHardwareMeters(u8 first, u8 second)
{
    return client != nullptr ? client->SelectHWMeters(first, second) : kQvDevErrDriverCall;
}

QvResult QvKHBConfigSvcMac::GetSelectedHardwareMeters(HB2VUMeterSelection* selection)
{
    return client != nullptr ? client->GetSelectedHWMeters(selection) : kQvDevErrDriverCall;
}
