/*
 * Translates DSP status words into result codes; status 3 becomes QvFailureCode(0x80007403).
 */
#include "itf/QvDSPRecords.h"

QvResult QvSPStatusToResult(u32 status)
{
    switch (status) {
    case 0: return kQvSPAccepted;
    case 2:
    case 3:
    case 4:
    case 5: return QvFailureCode(0x80007400u + status);
    default: return kQvSPRefused;
    }
}
