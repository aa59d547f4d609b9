// QvSidemonItf: Sidemon monitoring of a driver-served USB device (type 258
// of the device objects): streaming, the monitor stream's gains, the DSP and
// the level meters. Obtained from a device object with one reference and
// released by its holder (see QvDeviceItf); one thread at a time opens, uses
// and closes it.
#pragma once

#include "itf/QvDSPRecords.h"
#include "usb/QvDeviceItf.h"

#include "QvVersion.h"

class QvSidemonItf : public QvDeviceItf {
public:
    // The meters this interface names, 0 to 21; any other value reaches the
    // meter service as an index it refuses.
    enum eMeterID : u32 {};
    static constexpr u32 kMeterIds = 22;

    // Only the low 8 bits of mode reach the engine.
    [[nodiscard]] virtual QvResult StartStreaming(u32 mode, u32 argument) = 0;
    [[nodiscard]] virtual QvResult StopStreaming() = 0;
    [[nodiscard]] virtual QvResult MuteMonitorStream(bool mute, u32 stream) = 0;
    [[nodiscard]] virtual QvResult SetMonitorStreamGain(float first, float second, u32 stream) = 0;
    [[nodiscard]] virtual QvResult SetMonitorStreamBoost(bool on, u32 stream) = 0;
    [[nodiscard]] virtual QvResult GetMonitorStreamBoost(bool& on, u32 stream) = 0;
    // Version 0 when not open.
    virtual QvVersion GetQvSPVersion() = 0;
    // The DSP's status as a result code (QvSPStatusToResult).
    [[nodiscard]] virtual QvResult SendQvSPMessage(const QvSP_MSG& message) = 0;
    // kQvErrInvalidParameter for null data; else as SendQvSPMessage.
    [[nodiscard]] virtual QvResult SendQvSPBlock(const void* data, u32 length) = 0;
    [[nodiscard]] virtual QvResult FillWithAUXData(void* destination, u32 bytes) = 0;
    [[nodiscard]] virtual QvResult CPUUsageQuery(float& usage) = 0;
    // level -300.0 and clip false unless the meter was read; either may be null.
    [[nodiscard]] virtual QvResult PollLevelMeter(eMeterID id, float* level, bool* clip) = 0;
    [[nodiscard]] virtual QvResult ClearMeters() = 0;
};
