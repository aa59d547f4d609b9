// QvPluginDSPItf: one DSP processing instance on a driver-served USB device
// (type 264 of the device objects), made at the first Open and deleted at the
// last Close. Obtained from a device object with one reference and released
// by its holder (see QvDeviceItf); one thread at a time opens, uses and
// closes it.
#pragma once

#include "itf/QvDSPRecords.h"
#include "usb/QvDeviceItf.h"

#include "QvVersion.h"

struct _QvAUDIOFORMAT;  // 28 bytes, passed through unchanged

class QvPluginDSPItf : public QvDeviceItf {
public:
    // The meters this interface names, 0 to 15; any other value reaches the
    // instance as an index it refuses.
    enum eMeterID : u32 {};
    static constexpr u32 kMeterIds = 16;

    [[nodiscard]] virtual QvResult Prepare(_QvAUDIOFORMAT in, _QvAUDIOFORMAT out, u32 a, u32 b) = 0;
    [[nodiscard]] virtual QvResult Unprepare() = 0;
    [[nodiscard]] virtual QvResult Process(u64 argument) = 0;
    // buffers is cleared first; on success it holds the instance's 13 buffers.
    [[nodiscard]] virtual QvResult GetDMZBuffers(QvSP_DMZ_BUFFERS& buffers) = 0;
    // Version 0 when not open.
    virtual QvVersion GetQvSPVersion() = 0;
    // The DSP's status as a result code (QvSPStatusToResult).
    [[nodiscard]] virtual QvResult SendQvSPMessage(const QvSP_MSG& message) = 0;
    // kQvErrInvalidParameter for null data; else as SendQvSPMessage.
    [[nodiscard]] virtual QvResult SendQvSPBlock(const void* data, u32 length) = 0;
    // level -300.0 and clip false unless the meter was read; either may be null.
    [[nodiscard]] virtual QvResult PollLevelMeter(eMeterID id, float* level, bool* clip) = 0;
    [[nodiscard]] virtual QvResult ClearMeters() = 0;
};
