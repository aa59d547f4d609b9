// QvCWAudioServiceMac: service 2 of a driver-served device, its audio
// engine. Each operation goes to the cwaudio user client's call of the same
// name and answers its result. Owned by the device's control; called from
// the caller's thread.
#pragma once

#include "services/QvCWAudioService.h"

#include <memory>

class QvIORegistryEntry;
class QvKIOCWAudio;

class QvCWAudioServiceMac final : public QvCWAudioService {
public:
    // Makes the client always; connects and opens it on the entry when there
    // is one. Without, every call but Init answers kQvDevErrDriverCall, the
    // unopened client's failure (GetAudioFormat into null answers
    // kQvErrInvalidParameter first).
    explicit QvCWAudioServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService);
    ~QvCWAudioServiceMac() override;

    // 0: nothing more to set up.
    [[nodiscard]] QvResult Init();

    [[nodiscard]] QvResult StartStreaming(u8 mode, u32 argument) override;
    [[nodiscard]] QvResult StopStreaming() override;
    [[nodiscard]] QvResult GetAudioFormat(_QvAUDIOFORMAT* format) override;
    [[nodiscard]] QvResult FillWithAUXData(void* destination, u32 bytes) override;
    [[nodiscard]] QvResult GetPPU(u32& ppu) override;
    [[nodiscard]] QvResult SetPPU(u32 ppu) override;
    [[nodiscard]] QvResult CalculateLatency(u32 argument, float& latency) override;
    [[nodiscard]] QvResult CPUUsageQuery(float& usage) override;
    [[nodiscard]] QvResult MuteMonitorStream(bool mute, u32 stream) override;
    [[nodiscard]] QvResult SetMonitorStreamGain(float first, float second, u32 stream) override;
    [[nodiscard]] QvResult SetMonitorStreamBoost(bool on, u32 stream) override;
    [[nodiscard]] QvResult GetMonitorStreamBoost(bool& on, u32 stream) override;
    [[nodiscard]] QvResult SetRecordGain(float first, float second, u32 stream) override;
    [[nodiscard]] QvResult SetRecordBoost(bool on, u32 stream) override;
    [[nodiscard]] QvResult SetDefaultAudioFormat(const _QvAUDIOFORMAT* format) override;
    [[nodiscard]] QvResult GetDefaultAudioFormat(_QvAUDIOFORMAT* format) override;
    [[nodiscard]] QvResult SetForceFormat(bool force) override;
    [[nodiscard]] QvResult GetForceFormat(bool& force) override;
    [[nodiscard]] QvResult GetStreamState(bool& running) override;
    [[nodiscard]] QvResult GetSRCState(bool& on) override;

private:
    const std::unique_ptr<QvKIOCWAudio> client;
};
