/*
 * Asks for a second run only when the finished one had the erase bit, and clears that bit so the
 * second run does not lead to a third.
 */
#include "QvLyrantPhases.h"

#include "QvHWUpdateOptions.h"
#include "QvLyrantProtocol.h"

std::optional<QvHWNextPhase> QvLyrantPhases::AfterRun(QvHWUpdateEngine&, u32 deviceID, u32 options) const
{
    if ((options & QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS) == 0)
        return std::nullopt;
    QvHWNextPhase next;
    next.finished = "Lyrant flash sector erase complete.\n";
    next.runsAgain = true;
    next.options = options & ~QvHWUPDATEOPTION_UPSECT_ERASEFLASHSECTORS;
    // Must come after the assignment above, which would overwrite the bit.
    if (deviceID == qvly::kGuitarV2)
        next.options |= QvHWUPDATEOPTION_UPSECT_BOOTCODE;
    next.starting = "Performing Lyrant firmware update...\n";
    return next;
}
