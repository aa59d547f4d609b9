// The result codes particular to the second program's dialog layer. The
// others it answers (no window, no such tab, not supported, value not
// possible, item not removed) are the dialog core's, in QvDialogCodes.h.
#pragma once

#include "QvTypes.h"

// A run that ended without a stored result, or whose OnInit refused.
constexpr QvResult kQvErrDlgNotEnded = QvFailureCode(0x80005000u);
// A text was cut to fit the caller's buffer.
constexpr QvResult kQvErrTextCut = QvFailureCode(0x80000007u);

// The ids of tagged views that are not controls: kQvTaggedViewBase + n.
constexpr u32 kQvTaggedViewBase = 0x7F000000u;
