// Service 6: the actions a driver-served device's hardware keys trigger, for
// the maker's programs (RD) and for third-party ones. Owned by the device's
// control and called from the caller's thread.
#pragma once

#include "services/QvBaseService.h"

#include "QvTypes.h"

struct _QvKEvActionStruct;  // 264 bytes, passed through unchanged

class QvKEvService : public QvBaseService {
public:
    // Not offered unless an implementation says so: kQvErrNotImplemented.
    [[nodiscard]] virtual QvResult SetRDKEvAction(u32 key, _QvKEvActionStruct& action);
    [[nodiscard]] virtual QvResult GetRDKEvAction(u32 key, _QvKEvActionStruct& action);
    [[nodiscard]] virtual QvResult Set3rdPartyKEvAction(u32 key, _QvKEvActionStruct& action);
    [[nodiscard]] virtual QvResult Get3rdPartyKEvAction(u32 key, _QvKEvActionStruct& action);
};
