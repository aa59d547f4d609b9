// Service 2: a driver-served device's audio engine (streaming, monitor and
// record gains, formats). The implementation forwards each call to its user
// client; owned by the device's control and called from the caller's thread.
#pragma once

#include "services/QvBaseService.h"

#include "QvTypes.h"

struct _QvAUDIOFORMAT;  // 28 bytes, passed through unchanged

class QvCWAudioService : public QvBaseService {
public:
    [[nodiscard]] virtual QvResult StartStreaming(u8 mode, u32 argument) = 0;
    [[nodiscard]] virtual QvResult StopStreaming() = 0;
    [[nodiscard]] virtual QvResult GetAudioFormat(_QvAUDIOFORMAT* format) = 0;
    [[nodiscard]] virtual QvResult FillWithAUXData(void* destination, u32 bytes) = 0;
    [[nodiscard]] virtual QvResult GetPPU(u32& ppu) = 0;
    [[nodiscard]] virtual QvResult SetPPU(u32 ppu) = 0;
    [[nodiscard]] virtual QvResult CalculateLatency(u32 argument, float& latency) = 0;
    [[nodiscard]] virtual QvResult CPUUsageQuery(float& usage) = 0;
    [[nodiscard]] virtual QvResult MuteMonitorStream(bool mute, u32 stream) = 0;
    [[nodiscard]] virtual QvResult SetMonitorStreamGain(float first, float second, u32 stream) = 0;
    [[nodiscard]] virtual QvResult SetMonitorStreamBoost(bool on, u32 stream) = 0;
    [[nodiscard]] virtual QvResult GetMonitorStreamBoost(bool& on, u32 stream) = 0;
    [[nodiscard]] virtual QvResult SetRecordGain(float first, float second, u32 stream) = 0;
    [[nodiscard]] virtual QvResult SetRecordBoost(bool on, u32 stream) = 0;
    [[nodiscard]] virtual QvResult SetDefaultAudioFormat(const _QvAUDIOFORMAT* format) = 0;
    [[nodiscard]] virtual QvResult GetDefaultAudioFormat(_QvAUDIOFORMAT* format) = 0;
    [[nodiscard]] virtual QvResult SetForceFormat(bool force) = 0;
    [[nodiscard]] virtual QvResult GetForceFormat(bool& force) = 0;
    [[nodiscard]] virtual QvResult GetStreamState(bool& running) = 0;
    [[nodiscard]] virtual QvResult GetSRCState(bool& on) = 0;
};
