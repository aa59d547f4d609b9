// The first-generation wireless units' phases: a run that left the unit to
// be finished through the pass-thru receiver is followed by one more run
// with the same options, the receiver's under the pass-thru unit's id.
// Constant; any thread.
#pragma once

#include "QvHWEngineRoles.h"

class QvWirelessPhases final : public IQvHWUpdatePhases {
public:
    std::optional<QvHWNextPhase> AfterRun(QvHWUpdateEngine& engine, u32 deviceID, u32 options) const override;
};
