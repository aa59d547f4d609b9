// QvKernelEventItf: the actions a driver-served USB device's hardware keys
// trigger (type 263 of the device objects), for the maker's programs and for
// third-party ones. Obtained from a device object with one reference and
// released by its holder (see QvDeviceItf); one thread at a time opens, uses
// and closes it.
#pragma once

#include "kio/QvKIORecords.h"
#include "usb/QvDeviceItf.h"

class QvKernelEventItf : public QvDeviceItf {
public:
    // Whose action a call reads or sets; other values are refused.
    enum eEventTarget : u32 {
        kTargetMaker = 0,
        kTargetThirdParty = 1,
    };
    // One key's action, laid out as the key-event service's record.
    struct QvKEVENT {
        u8 bytes[sizeof(_QvKEvActionStruct)] = {};
    };
    static_assert(sizeof(QvKEVENT) == sizeof(_QvKEvActionStruct));

    // kQvDevErrUnavailable when not open, then kQvErrInvalidParameter for
    // another target.
    [[nodiscard]] virtual QvResult SetAction(eEventTarget target, u32 index, const QvKEVENT& action) = 0;
    // As SetAction; action changes only on success.
    [[nodiscard]] virtual QvResult GetAction(eEventTarget target, u32 index, QvKEVENT& action) = 0;
};
