/*
 * Decides what follows a finished run from its options alone: a run without the code bit is the
 * last and gets a closing note, while a code run asks for confirmation and, unless patches are
 * kept, describes a second run.
 */
#include "QvOsmarPhases.h"

#include "QvHWUpdateOptions.h"

std::optional<QvHWNextPhase> QvOsmarPhases::AfterRun(QvHWUpdateEngine&, u32, u32 options) const
{
    QvHWNextPhase next;
    if ((options & QvHWUPDATEOPTION_UPSECT_CODE) == 0) {
        next.prompt = QvHWPhasePrompt::kNote;
        next.text =
            "Factory Presets Complete.\n\nOsmar should be expanding the factory presets now.\n\nAllow Osmar time "
            "to complete this task. When complete, Osmar's display will return to the Test Display, press the "
            "REVERB button to Exit.\n\nYou may close this dialog.";
        return next;
    }
    next.finished = "Osmar code update complete.\n";
    next.prompt = QvHWPhasePrompt::kConfirm;
    next.text = "Update complete.\n\nPress the SAVE button to return Osmar to normal operation. (If it does not, try "
                "Power Off then On).\n\nIf the Osmar still fails to operate, press Cancel on this dialog and try "
                "running the update again.\n\nOtherwise, press OK to continue.";
    next.declined = "User aborted osmar patch update...\n";
    if ((options & QvHWUPDATEOPTION_KEEPPATCHES) == 0) {
        next.runsAgain = true;
        // The code bit is cleared as the other is set, because QvGatherOsmarParts refuses a
        // selector holding both. The selector goes from 1 to 2 and the remaining option bits carry
        // over.
        next.options = (options & ~QvHWUPDATEOPTION_UPSECT_CODE) | QvHWUPDATEOPTION_UPSECT_MODPRST;
        next.starting = "Performing osmar patch update...\n";
        next.patchWizard = true;
    }
    return next;
}
