// QvASIOImpl_DevMgr: the ASIO settings interface of a driver-served device,
// over service 8 of its description (which no control of this system
// serves, so Open answers kQvDevErrUnavailable). Made by the device object's
// query over the type's interface record and deleted by its last Release;
// one thread at a time opens, uses and closes it.
#pragma once

#include "itf/QvASIOItf.h"
#include "itf/QvItfServices.h"
#include "itf/QvSharedCountItf.h"

class QvASIOService;

class QvASIOImpl_DevMgr final : public QvSharedCountItf<QvASIOItf> {
public:
    QvASIOImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);

    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;

    // Not open: kQvDevErrUnavailable; otherwise the service's answer.
    [[nodiscard]] QvResult GetClient(char* buffer, u32 size) override;
    [[nodiscard]] QvResult GetPreferedFormat(u32& first, u32& second) override;
    [[nodiscard]] QvResult SetPreferedFormat(u32 first, u32 second) override;
    [[nodiscard]] QvResult SetLatencyReampMode(bool on) override;

private:
    QvASIOService* ASIO() const;

    QvItfServices services;
};
