// The Osmar amplifiers' phases: a code run is confirmed by the player, then,
// unless the patches are kept, followed by the presets run once the patch
// wizard is through; a presets run ends with a note that the amplifier is
// expanding them. Constant; any thread.
#pragma once

#include "QvHWEngineRoles.h"

class QvOsmarPhases final : public IQvHWUpdatePhases {
public:
    std::optional<QvHWNextPhase> AfterRun(QvHWUpdateEngine& engine, u32 deviceID, u32 options) const override;
};
