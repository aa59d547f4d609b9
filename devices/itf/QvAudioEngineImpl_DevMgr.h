// QvAudioEngineImpl_DevMgr: the audio engine interface of a driver-served
// device, over services 2 (audio engine) and 5 (level meters) of its
// description. Made by the device object's query over the type's interface
// record and deleted by its last Release; one thread at a time opens, uses
// and closes it.
#pragma once

#include "itf/QvAudioEngineItf.h"
#include "itf/QvItfServices.h"
#include "itf/QvSharedCountItf.h"

class QvCWAudioService;

class QvAudioEngineImpl_DevMgr final : public QvSharedCountItf<QvAudioEngineItf> {
public:
    QvAudioEngineImpl_DevMgr(QvDeviceDescription* description, std::shared_ptr<QvInterfaceInstance> record);

    [[nodiscard]] QvResult Open() override;
    [[nodiscard]] QvResult Close() override;

    // Not open: kQvDevErrUnavailable; otherwise the service's answer.
    [[nodiscard]] QvResult GetPPU(u32& ppu) override;
    [[nodiscard]] QvResult SetPPU(u32 ppu) override;
    [[nodiscard]] QvResult CalculateLatency(u32 argument, float& latency) override;
    [[nodiscard]] QvResult SetRecordGain(float first, float second, u32 stream) override;
    [[nodiscard]] QvResult SetRecordBoost(bool on, u32 stream) override;
    [[nodiscard]] QvResult GetAudioFormat(_QvAUDIOFORMAT* format) override;
    [[nodiscard]] QvResult SetDefaultAudioFormat(const _QvAUDIOFORMAT* format) override;
    [[nodiscard]] QvResult GetDefaultAudioFormat(_QvAUDIOFORMAT* format) override;
    [[nodiscard]] QvResult SetForceFormat(bool force) override;
    [[nodiscard]] QvResult GetForceFormat(bool& force) override;
    [[nodiscard]] QvResult GetStreamState(bool& running) override;
    [[nodiscard]] QvResult GetSRCState(bool& on) override;
    [[nodiscard]] QvResult PollLevelMeter(eMeterID id, float* level, bool* clip) override;
    [[nodiscard]] QvResult ClearMeters() override;

    // The meter service's index for a meter id; kQvNoMeter outside the table.
    static u32 MeterIndex(eMeterID id);

private:
    QvCWAudioService* Audio() const;

    QvItfServices services;
};
