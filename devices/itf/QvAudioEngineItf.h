// QvAudioEngineItf: the audio engine of a driver-served USB device (type 257
// of the device objects): buffer size, latency, record gains, formats and
// the level meters. Obtained from a device object with one reference and
// released by its holder (see QvDeviceItf); one thread at a time opens, uses
// and closes it.
#pragma once

#include "usb/QvDeviceItf.h"

struct _QvAUDIOFORMAT;  // 28 bytes, passed through unchanged

class QvAudioEngineItf : public QvDeviceItf {
public:
    // The meters this interface names, 0 to 11; any other value reaches the
    // meter service as an index it refuses.
    enum eMeterID : u32 {};
    static constexpr u32 kMeterIds = 12;

    [[nodiscard]] virtual QvResult GetPPU(u32& ppu) = 0;
    [[nodiscard]] virtual QvResult SetPPU(u32 ppu) = 0;
    [[nodiscard]] virtual QvResult CalculateLatency(u32 argument, float& latency) = 0;
    [[nodiscard]] virtual QvResult SetRecordGain(float first, float second, u32 stream) = 0;
    [[nodiscard]] virtual QvResult SetRecordBoost(bool on, u32 stream) = 0;
    // The three format calls answer kQvErrInvalidParameter for a null format.
    [[nodiscard]] virtual QvResult GetAudioFormat(_QvAUDIOFORMAT* format) = 0;
    [[nodiscard]] virtual QvResult SetDefaultAudioFormat(const _QvAUDIOFORMAT* format) = 0;
    [[nodiscard]] virtual QvResult GetDefaultAudioFormat(_QvAUDIOFORMAT* format) = 0;
    [[nodiscard]] virtual QvResult SetForceFormat(bool force) = 0;
    [[nodiscard]] virtual QvResult GetForceFormat(bool& force) = 0;
    [[nodiscard]] virtual QvResult GetStreamState(bool& running) = 0;
    [[nodiscard]] virtual QvResult GetSRCState(bool& on) = 0;
    // level -300.0 and clip false unless the meter was read; either may be null.
    [[nodiscard]] virtual QvResult PollLevelMeter(eMeterID id, float* level, bool* clip) = 0;
    [[nodiscard]] virtual QvResult ClearMeters() = 0;
};
