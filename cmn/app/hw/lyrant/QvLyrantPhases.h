// The Lyrant guitars' phases: a run that erased the flash sectors is followed
// by the firmware run, which on the second-generation guitar writes the boot
// code too. Constant; any thread.
#pragma once

#include "QvHWEngineRoles.h"

class QvLyrantPhases final : public IQvHWUpdatePhases {
public:
    std::optional<QvHWNextPhase> AfterRun(QvHWUpdateEngine& engine, u32 deviceID, u32 options) const override;
};
