/*
 * Turns the phase bits an engine leaves after a run into the owner's next step: run again after a
 * power cycle, stop with a message, or finish.
 */
#include "QvPL49Phases.h"

#include "QvHWUpdateEngine.h"
#include "QvPL49Protocol.h"

std::optional<QvHWNextPhase> QvPL49Phases::AfterRun(QvHWUpdateEngine& engine, u32, u32) const
{
    const u32 phase = engine.GetOptions();
    QvHWNextPhase next;
    // The first matching bit decides.
    if ((phase & QvPL49::kPhasePrepared) != 0) {
        next.finished = "Hushbox Keyboard prepared for update...\n";
    } else if ((phase & QvPL49::kPhaseFlashWritten) != 0) {
        next.finished = "Hushbox Keyboard Update phase 2 complete...\n";
    } else if ((phase & QvPL49::kPhaseVerified) != 0) {
        next.finished = "Hushbox Keyboard Update finished.\n";
        return next;
    } else if ((phase & QvPL49::kPhaseOlderFirmware) != 0) {
        next.prompt = QvHWPhasePrompt::kStop;
        next.text = "Please update your Hushbox PL49 USB firmware before attempting this operation.\n";
        return next;
    } else {
        // Without a phase bit there is no next step to describe.
        return std::nullopt;
    }
    next.prompt = QvHWPhasePrompt::kPowerCycle;
    next.runsAgain = true;
    // The whole options word goes on, not just its phase bits, so other options stay set for the
    // next run.
    next.options = phase;
    next.starting = "Starting next phase of PL49 firmware update...\n";
    return next;
}
