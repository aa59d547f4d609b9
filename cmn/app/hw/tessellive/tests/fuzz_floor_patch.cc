// Feeds arbitrary messages to the floor units' patch decoder, copied to a
// buffer of their exact size so that a read past it is caught. Checks: a
// decoded patch's checksum holds, and packing it again for the message's
// bank and number gives back a message that decodes to the same patch.
#include "QvTesselLivePatch.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size)
{
    const std::vector<u8> message(data, data + size);
    u8 patch[kQvTesselPatchBytes] = {};
    if (!QvTesselUnpackPatch(message.data(), u32(message.size()), patch))
        return 0;
    const u16 stored = u16(patch[158] | patch[159] << 8);
    if (QvTesselPatchChecksum(patch) != stored)
        std::abort();
    u8 again[kQvTesselPatchMessageBytes];
    QvTesselPackPatch(patch, message[5], message[8], message[9], message[10], again);
    u8 decoded[kQvTesselPatchBytes] = {};
    if (!QvTesselUnpackPatch(again, sizeof again, decoded))
        std::abort();
    for (u32 i = 0; i < kQvTesselPatchBytes; ++i) {
        if (decoded[i] != patch[i])
            std::abort();
    }
    return 0;
}
