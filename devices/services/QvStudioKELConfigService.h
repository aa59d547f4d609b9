// Service 4: the recording interface configuration of a driver-served
// device: input selection, output mutes and the hardware meter selection.
// Owned by the device's control and called from the caller's thread.
#pragma once

#include "services/QvBaseService.h"

#include "QvTypes.h"

struct HB2VUMeterSelection;  // 2 bytes, passed through unchanged

class QvStudioKELConfigService : public QvBaseService {
public:
    [[nodiscard]] virtual QvResult SelectInput(u8 input) = 0;
    [[nodiscard]] virtual QvResult GetInputSelection(u8& input) = 0;
    [[nodiscard]] virtual QvResult MuteLineOuts(bool mute) = 0;
    [[nodiscard]] virtual QvResult MuteDigitalOuts(bool mute) = 0;
    [[nodiscard]] virtual QvResult SelectHardwareMeters(u8 first, u8 second) = 0;
    [[nodiscard]] virtual QvResult GetSelectedHardwareMeters(HB2VUMeterSelection* selection) = 0;
};
