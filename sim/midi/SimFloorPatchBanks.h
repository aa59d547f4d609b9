// The floor unit's patch banks (a TesselLive, family 0x14), as the device
// keeps them: banks (00 00), (00 01), (7F 00) and (7F 01) of 128 patches and
// bank (7F 7F) of patch 0 alone, 160 bytes each, stored as received. It
// speaks the patch messages of the device's normal operation:
//   request: F0 M 14 model 7C 00 bank-high bank-low number F7 (12 bytes)
//   patch:   F0 M 14 model 7B 00 bank-high bank-low number 00, 23 groups of
//            a byte of top bits (bit 6 for the group's first byte) and seven
//            bytes of seven bits (the last group six and a 0), F7 (197 bytes)
//   ack:     F0 M 14 model 7E 00 F7
// A patch's last two bytes are its checksum over bytes 0 to 157 (two running
// sums from 0xFF in passes of 21 bytes, each folded to eight bits after its
// pass; stored low byte first: the folded second sum, then the first).
// A request of a patch it holds is answered with the patch as stored; a
// patch message whose checksum holds is stored and acknowledged; one that
// fails it is refused without an answer. The file form (patch-banks, and
// patches.bin in the dump) is the 513 patches in the order above.
// Without a file each patch starts as a pattern of its bank and number with
// a good checksum. Server thread only.
#pragma once

#include "QvTypes.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

inline constexpr size_t kSimFloorPatchBytes = 160;
inline constexpr size_t kSimFloorPatches = 4 * 128 + 1;
inline constexpr size_t kSimFloorBanksBytes = kSimFloorPatches * kSimFloorPatchBytes;

class SimFloorPatchBanks {
public:
    // The banks of the file form's bytes; a pattern without any.
    explicit SimFloorPatchBanks(const std::vector<u8>* initial);

    // The patch's slot in the file form; none for a patch the device lacks.
    static std::optional<size_t> Slot(u8 bankHigh, u8 bankLow, u8 number);
    // The patch message of the stored patch in slot.
    std::vector<u8> PatchMessage(size_t slot, u8 model) const;
    // Decodes a patch message into patch: false when its form is wrong.
    static bool Decode(std::span<const u8> message, std::vector<u8>& patch);
    static u16 Checksum(std::span<const u8> patch);
    void Store(size_t slot, std::span<const u8> patch);
    // Bit 0 of the patch's byte 40 flips, its checksum left as it was.
    void FlipBit(size_t slot) { bytes[slot * kSimFloorPatchBytes + 40] ^= 0x01; }
    const std::vector<u8>& Bytes() const { return bytes; }

private:
    std::vector<u8> bytes;  // the file form
};
