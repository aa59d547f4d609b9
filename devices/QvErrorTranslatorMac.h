// The one translation of the device layer's IOKit results into the tree's
// result codes, used by every user client and service of the device library.
// A plain function; any thread.
#pragma once

#include "QvIOReturn.h"
#include "QvTypes.h"

// 0 for success; memory, device-gone, bad-argument and not-open results
// become their result codes; any other result becomes defaultResult.
[[nodiscard]] QvResult QvErrorTranslatorMac(QvIOReturn ioResult, QvResult defaultResult);
