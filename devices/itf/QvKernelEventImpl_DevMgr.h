// QvKernelEventImpl_DevMgr: the hardware key events of a driver-served
// device, over service 6 of its description. Made by the device object's
// query over the type's interface record and deleted by its last Release;
// one thread at a time opens, uses and closes it.
#pragma once

#include "itf/QvItfServices.h"
#include "itf/QvKernelEventItf.h"
#include "itf/QvSharedCountItf.h"

class QvKEvService;

class QvKernelEventImpl_DevMgr final : public QvSharedCountItf<QvKernelEventItf> {
public:
    QvKernelEventImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);

    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;

    [[nodiscard]] QvResult SetAction(eEventTarget target, u32 index, const QvKEVENT& action) override;
    [[nodiscard]] QvResult GetAction(eEventTarget target, u32 index, QvKEVENT& action) override;

private:
    QvKEvService* Events() const;

    QvItfServices services;
};
