// QvHIDItf: the HID-report interface of a USB device (type 0 of the device
// objects): one output report sent at a time, input reports taken one at a
// time in arrival order with a blocking read bounded by a time-out. Obtained
// from a device object with one reference and released by its holder (see
// QvDeviceItf); one thread at a time opens, uses and closes it.
#pragma once

#include "usb/QvDeviceItf.h"

class QvHIDItf : public QvDeviceItf {
public:
    // How long GetReport waits for a report, in clock milliseconds.
    virtual void SetReadWriteTimeout(u32 ms) = 0;
    // Sends length bytes of data as output report reportId.
    [[nodiscard]] virtual QvResult SendReport(u8 reportId, const u8* data, u32 length) = 0;
    // Takes the oldest input report. length holds the buffer's size on entry
    // and the report's length on return.
    [[nodiscard]] virtual QvResult GetReport(u8& reportId, u8* buffer, u32& length) = 0;
};
