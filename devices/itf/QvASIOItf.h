// QvASIOItf: the ASIO settings of a driver-served USB device (type 260 of
// the device objects). No device control of this system serves them, so
// opening fails and every call answers kQvDevErrUnavailable. Obtained from a
// device object with one reference and released by its holder (see
// QvDeviceItf); one thread at a time opens, uses and closes it.
#pragma once

#include "usb/QvDeviceItf.h"

class QvASIOItf : public QvDeviceItf {
public:
    // kQvErrInvalidParameter for a null buffer.
    [[nodiscard]] virtual QvResult GetClient(char* buffer, u32 size) = 0;
    [[nodiscard]] virtual QvResult GetPreferedFormat(u32& first, u32& second) = 0;
    [[nodiscard]] virtual QvResult SetPreferedFormat(u32 first, u32 second) = 0;
    [[nodiscard]] virtual QvResult SetLatencyReampMode(bool on) = 0;
};
