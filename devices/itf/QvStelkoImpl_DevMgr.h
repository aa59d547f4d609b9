// QvStelkoImpl_DevMgr: the secure-element interface of a driver-served
// device, over service 0 of its description. Made by the device object's
// query over the type's interface record and deleted by its last Release;
// one thread at a time opens, uses and closes it.
#pragma once

#include "itf/QvItfServices.h"
#include "itf/QvSharedCountItf.h"
#include "itf/QvStelkoItf.h"

class QvStelkoImpl_DevMgr final : public QvSharedCountItf<QvStelkoItf> {
public:
    QvStelkoImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);

    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;

    // Not open: kQvDevErrUnavailable; otherwise the service's answer.
    [[nodiscard]] QvResult ReadEEProm(u32 address, u8* buffer, u32 length) override;
    [[nodiscard]] QvResult WriteEEProm(u32 address, const u8* data, u32 length) override;
    [[nodiscard]] QvResult GetStatus(u8& status) override;
    [[nodiscard]] QvResult GetVersion(u16& version) override;
    [[nodiscard]] QvResult GetIOPVersion(u16& version) override;
    [[nodiscard]] QvResult GetIOPChecksum(u16& checksum) override;

private:
    QvItfServices services;
};
