// QvKEvServiceMac: service 6 of a driver-served device, the actions of its
// hardware keys through the kev user client. Owned by the device's control;
// called from the caller's thread.
#pragma once

#include "services/QvKEvService.h"

#include <memory>

class QvIORegistryEntry;
class QvKIOKEv;

class QvKEvServiceMac final : public QvKEvService {
public:
    // Makes the client always; connects and opens it on the entry when there
    // is one. Without, every call but Init answers kQvDevErrDriverCall, the
    // unopened client's failure.
    explicit QvKEvServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService);
    ~QvKEvServiceMac() override;

    // 0 for every product: nothing more to set up.
    [[nodiscard]] QvResult Init(u16 productId);

    [[nodiscard]] QvResult SetRDKEvAction(u32 key, _QvKEvActionStruct& action) override;
    [[nodiscard]] QvResult GetRDKEvAction(u32 key, _QvKEvActionStruct& action) override;
    [[nodiscard]] QvResult Set3rdPartyKEvAction(u32 key, _QvKEvActionStruct& action) override;
    [[nodiscard]] QvResult Get3rdPartyKEvAction(u32 key, _QvKEvActionStruct& action) override;

private:
    const std::unique_ptr<QvKIOKEv> client;
};
