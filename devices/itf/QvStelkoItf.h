// QvStelkoItf: the secure-element interface of a driver-served USB device
// (type 256 of the device objects): its memory read and written a few bytes
// at a time, its status and versions. Obtained from a device object with one
// reference and released by its holder (see QvDeviceItf); one thread at a
// time opens, uses and closes it.
#pragma once

#include "usb/QvDeviceItf.h"

class QvStelkoItf : public QvDeviceItf {
public:
    // length bytes (at most 8) at the 16-bit address; the number of bytes
    // moved stays inside: success or failure is the whole answer.
    // kQvErrInvalidParameter for a null buffer, also when not open.
    [[nodiscard]] virtual QvResult ReadEEProm(u32 address, u8* buffer, u32 length) = 0;
    [[nodiscard]] virtual QvResult WriteEEProm(u32 address, const u8* data, u32 length) = 0;
    [[nodiscard]] virtual QvResult GetStatus(u8& status) = 0;
    [[nodiscard]] virtual QvResult GetVersion(u16& version) = 0;
    [[nodiscard]] virtual QvResult GetIOPVersion(u16& version) = 0;
    [[nodiscard]] virtual QvResult GetIOPChecksum(u16& checksum) = 0;
};
