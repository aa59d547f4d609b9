// The gathering of one update phase's part of an Osmar flash image: from its
// information records (code; model defaults then presets) or, in an older
// image without records, from its tagged blocks. Every range read comes
// from a download, so each is checked against the image in 64-bit
// arithmetic before its bytes are allocated. Used on the update thread;
// pure apart from the image stream it reads and its traces.
#pragma once

#include "IQvFile.h"
#include "QvArray.h"
#include "QvDocFlash.h"
#include "QvTypes.h"

#include <vector>

struct QvOsmarParts {
    std::vector<u8> bytes;          // the messages to send, in order
    size_t modelDefaultLength = 0;  // the model defaults at the front of bytes
};

// Gathers the part the options' selector names from image (open for
// reading), by records when there are any. 0 with parts filled, else parts
// is left unchanged: kQvErrFailure for a selector other than code or model
// defaults and presets; kQvDocErrEndOfContainer for a record or tag the
// phase needs that is missing (with its trace); kQvHWErrCorruptFile for a
// range past the image; kQvErrOutOfMemory; the stream's failure.
// QvHWUPDATEOPTION_KEEPPATCHES leaves the presets out (the newer image must
// still have their record).
[[nodiscard]] QvResult QvGatherOsmarParts(IQvFile& image, const QvArray<QvDocFlash::DINF_CK>& records, u32 options,
                                          QvOsmarParts& parts);
