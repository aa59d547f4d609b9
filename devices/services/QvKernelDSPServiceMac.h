// QvKernelDSPServiceMac: service 3 of a driver-served device, its DSP
// through the kqvsp user client: the DSP's version, short messages and data
// blocks. Owned by the device's control; called from the caller's thread.
#pragma once

#include "services/QvSPService.h"

#include <memory>

class QvIORegistryEntry;
class QvKIODSP;

class QvKernelDSPServiceMac final : public QvSPService {
public:
    // Connects and opens a client on the entry; none for a null entry.
    explicit QvKernelDSPServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService);
    ~QvKernelDSPServiceMac() override;

    // QvDSPVersionFromDriver of the driver's value, of 0xFFFFFFFF when there
    // is no client or the call fails.
    QvVersion GetQvSPVersion() override;
    // The driver's reply; kNoReply without a client or when the call fails.
    u32 SendQvCMessage(const QvC_MESSAGE& message) override;
    u32 SendQvSPBlock(const void* data, u32 length) override;

private:
    const std::unique_ptr<QvKIODSP> client;  // null without a sub-service
};
