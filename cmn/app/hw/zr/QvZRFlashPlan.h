// Planning a ZR-base flash update from the image held in memory, and the
// messages that carry it: which records are written and which are empty,
// the words to count, the address and data messages of a segment, and the
// tone area in use. Pure functions over the caller's buffers; any thread.
#pragma once

#include "QvDocFlash.h"
#include "QvTypes.h"

#include <functional>
#include <span>
#include <vector>

struct QvZRSegment {
    QvDocFlash::DINF_CK record;
    bool write;  // false: a tone area kept with QvHWUPDATEOPTION_KEEPPATCHES
    bool empty;  // every big-endian word of its range is 0xFFFF
};

// 0 when every record lies inside an image of imageSize bytes and starts on
// a word; else kQvHWErrCorruptFile, planned is unchanged.
[[nodiscard]] QvResult QvZRPlanSegments(std::span<const QvDocFlash::DINF_CK> records, std::span<const u8> image,
                                        bool keepPatches, std::vector<QvZRSegment>& planned);

// The words written: length / 2 of the segments written and not empty.
u64 QvZRTotalWords(std::span<const QvZRSegment> segments);

// The address message for a byte address: the word address as eight
// nibbles, most significant first.
std::vector<u8> QvZRAddressMessage(u32 byteAddress);

// The address message followed by the erase message, sent as one.
std::vector<u8> QvZREraseMessages(u32 byteAddress);

// The data message for up to 64 big-endian words (2 bytes each) of bytes.
std::vector<u8> QvZRDataMessage(std::span<const u8> words);

// Cuts a segment's bytes into data messages of up to 64 words and hands
// each to send with its word count; stops at the first failure and answers
// it, else 0. An odd last byte goes out as the high byte of a word with 0xFF.
[[nodiscard]] QvResult QvZRForEachDataMessage(std::span<const u8> segment,
                                              const std::function<QvResult(std::span<const u8>, u32 words)>& send);

// The tone area of the image that a device's tones are carried into: the
// first and second records of length 0x10000 and type 1 or 2 are areas A
// and B; A is taken unless it reads fully erased, then B. Records are the
// map the update writes (the default map when the file brings none), so an
// area no record gives would never reach the device. 0 with its address in
// base; kQvHWErrCorruptFile when the area needed is missing or does not lie
// inside the image (base is unchanged then).
[[nodiscard]] QvResult QvZRFindUserPatchArea(std::span<const QvDocFlash::DINF_CK> records, std::span<const u8> image,
                                             u32& base);

// The test-mode, store and tone-request messages.
std::vector<u8> QvZRShortMessage(u8 command);
std::vector<u8> QvZRToneRequest(u16 number);
