/*
 * Decides after an update run whether the user must be prompted for another one. The engine is
 * asked through IQvHWPassThru; one that lacks this interface, or needs no pass-thru phase, gets
 * nullopt.
 */
#include "QvWirelessPhases.h"

#include "QvHWUpdateEngine.h"
#include "QvWirelessProtocol.h"

std::optional<QvHWNextPhase> QvWirelessPhases::AfterRun(QvHWUpdateEngine& engine, u32 deviceID, u32 options) const
{
    const auto* passThru = dynamic_cast<const IQvHWPassThru*>(&engine);
    if (passThru == nullptr || !passThru->NeedsPassThruPhase())
        return std::nullopt;
    QvHWNextPhase next;
    next.runsAgain = true;
    next.options = options;
    if (deviceID == qvwl::kPassThruReceiver) {
        next.prompt = QvHWPhasePrompt::kPassThruReceiver;
        next.text =
            "Turn the %s OFF and than turn it back ON.\nOnce the AUDIO light (green) is the only one lit, press "
            "the OK button";
        next.deviceID = qvwl::kPassThruUnit;
    } else {
        // next.deviceID keeps its default here; only the receiver's next run changes the id.
        next.prompt = QvHWPhasePrompt::kPassThruUnit;
        next.text = "Turn the %s ON and click the OK button.";
    }
    return next;
}
