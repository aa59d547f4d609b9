// The PL49 keyboard interface's phases, read from the phase bits its engine
// leaves in its options word: after the preparing run and after the flash
// run the device is power-cycled and the engine runs on with that word; a
// USB firmware too old for the update stops it. Constant; any thread.
#pragma once

#include "QvHWEngineRoles.h"

class QvPL49Phases final : public IQvHWUpdatePhases {
public:
    std::optional<QvHWNextPhase> AfterRun(QvHWUpdateEngine& engine, u32 deviceID, u32 options) const override;
};
