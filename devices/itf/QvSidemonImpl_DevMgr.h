// QvSidemonImpl_DevMgr: Sidemon monitoring of a driver-served device, over
// services 2 (audio engine), 5 (level meters) and 3 (DSP) of its
// description. Made by the device object's query over the type's interface
// record and deleted by its last Release; one thread at a time opens, uses
// and closes it.
#pragma once

#include "itf/QvItfServices.h"
#include "itf/QvSharedCountItf.h"
#include "itf/QvSidemonItf.h"

class QvCWAudioService;
class QvSPService;

class QvSidemonImpl_DevMgr final : public QvSharedCountItf<QvSidemonItf> {
public:
    QvSidemonImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);

    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;

    // Not open: kQvDevErrUnavailable; otherwise the service's answer.
    [[nodiscard]] QvResult StartStreaming(u32 mode, u32 argument) override;
    [[nodiscard]] QvResult StopStreaming() override;
    [[nodiscard]] QvResult MuteMonitorStream(bool mute, u32 stream) override;
    [[nodiscard]] QvResult SetMonitorStreamGain(float first, float second, u32 stream) override;
    [[nodiscard]] QvResult SetMonitorStreamBoost(bool on, u32 stream) override;
    [[nodiscard]] QvResult GetMonitorStreamBoost(bool& on, u32 stream) override;
    QvVersion GetQvSPVersion() override;
    [[nodiscard]] QvResult SendQvSPMessage(const QvSP_MSG& message) override;
    [[nodiscard]] QvResult SendQvSPBlock(const void* data, u32 length) override;
    [[nodiscard]] QvResult FillWithAUXData(void* destination, u32 bytes) override;
    [[nodiscard]] QvResult CPUUsageQuery(float& usage) override;
    [[nodiscard]] QvResult PollLevelMeter(eMeterID id, float* level, bool* clip) override;
    [[nodiscard]] QvResult ClearMeters() override;

    // The meter service's index for a meter id; kQvNoMeter outside the table.
    static u32 MeterIndex(eMeterID id);

private:
    QvCWAudioService* Audio() const;
    QvSPService* DSP() const;

    QvItfServices services;
};
