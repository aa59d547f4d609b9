// Byte builders for the MIDI link's tests: the maker's messages and identity
// replies built from the manufacturer id header (never from literals), and
// their hex text for comparing whole outputs. Header-only; any thread.
#pragma once

#include "QvHexBytes.h"
#include "QvMidiManufacturerId.h"
#include "QvTypes.h"

#include <algorithm>
#include <string>
#include <vector>

using QvBytes = std::vector<u8>;

// F0, the maker's id, the body, F7.
inline QvBytes MakerMessage(const QvBytes& body)
{
    QvBytes message(body.size() + 5);
    message[0] = 0xF0;
    std::copy_n(QvMIDI_MANUFACTURER_ID, 3, message.begin() + 1);
    std::copy(body.begin(), body.end(), message.begin() + 4);
    message.back() = 0xF7;
    return message;
}

// The fields of an identity reply after the manufacturer id: family low and
// high, model low and high, letter, three version bytes.
struct IdentityFields {
    u8 family0 = 0;
    u8 family1 = 0;
    u8 model0 = 0;
    u8 model1 = 0;
    u8 letter = 0;
    u8 version[3] = {};
};

inline QvBytes IdentityReply(const IdentityFields& f, const u8* manufacturer = QvMIDI_MANUFACTURER_ID,
                             u8 channel = 0x10)
{
    return {0xF0,      0x7E,      channel,   0x06,     0x02,          manufacturer[0], manufacturer[1],
            manufacturer[2], f.family0, f.family1, f.model0, f.model1, f.letter,       f.version[0],
            f.version[1], f.version[2], 0xF7};
}
