// Service 5: a driver-served device's level meters, kept current by the
// implementation from the driver's notifications on a thread of its own and
// read on the caller's thread. Owned by the device's control.
#pragma once

#include "services/QvBaseService.h"

#include "QvTypes.h"

// One level meter, also the layout the driver delivers.
struct _QvLvlMeterStruct {
    static constexpr float kClearedLevel = -300.0f;

    u8 clip = 0;  // 0 or 1
    u8 padding[3] = {};
    float level = kClearedLevel;
};
static_assert(sizeof(_QvLvlMeterStruct) == 8);

class QvMeterSystemService : public QvBaseService {
public:
    static constexpr u32 kMeterCount = 30;

    // kQvErrInvalidParameter for an index of 30 or more or a null out.
    [[nodiscard]] virtual QvResult PollLevelMeter(u32 index, _QvLvlMeterStruct* out) = 0;
    // Every meter back to clip 0 and level -300.0.
    [[nodiscard]] virtual QvResult ClearMeters() = 0;
};
