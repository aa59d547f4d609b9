// QvPluginDSPImpl_DevMgr: one DSP processing instance of a driver-served
// device. The first Open acquires service 7 (the DSP factory) of its
// description and makes the instance, which this object owns; the last Close
// deletes the instance and gives the factory back. Made by the device
// object's query over the type's interface record and deleted by its last
// Release; one thread at a time opens, uses and closes it.
#pragma once

#include "itf/QvItfServices.h"
#include "itf/QvPluginDSPItf.h"
#include "itf/QvSharedCountItf.h"

#include <memory>

class QvSPFactorySubService;

class QvPluginDSPImpl_DevMgr final : public QvSharedCountItf<QvPluginDSPItf> {
public:
    QvPluginDSPImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);

    // First: 0 once the factory made the instance; the factory's failure
    // (service 7 given back) otherwise.
    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;

    // Not open: kQvDevErrUnavailable; otherwise the instance's answer.
    [[nodiscard]] QvResult Prepare(_QvAUDIOFORMAT in, _QvAUDIOFORMAT out, u32 a, u32 b) override;
    [[nodiscard]] QvResult Unprepare() override;
    [[nodiscard]] QvResult Process(u64 argument) override;
    [[nodiscard]] QvResult GetDMZBuffers(QvSP_DMZ_BUFFERS& buffers) override;
    QvVersion GetQvSPVersion() override;
    [[nodiscard]] QvResult SendQvSPMessage(const QvSP_MSG& message) override;
    [[nodiscard]] QvResult SendQvSPBlock(const void* data, u32 length) override;
    [[nodiscard]] QvResult PollLevelMeter(eMeterID id, float* level, bool* clip) override;
    [[nodiscard]] QvResult ClearMeters() override;

    // The instance's meter index for a meter id; kQvNoMeter outside the table.
    static u32 MeterIndex(eMeterID id);

private:
    QvItfServices services;
    // Declared after services, so it goes before they are given back.
    std::unique_ptr<QvSPFactorySubService> instance;
};
