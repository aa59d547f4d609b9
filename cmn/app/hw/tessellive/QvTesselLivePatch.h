// The floor units' patches as they travel over MIDI (the TesselLive
// engine's patch carry-over across firmware 1.21): the 160-byte patch with
// its checksum, the 197-byte patch message that carries it seven bits at a
// time, the 12-byte patch request, and the rewrite of a patch for the other
// layout. Pure functions; any thread.
#pragma once

#include "QvTypes.h"

// The TesselLive floor units' device ids.
inline constexpr u32 kQvTesselLiveIds[] = {0x140000, 0x140001};

inline constexpr u32 kQvTesselPatchBytes = 160;
inline constexpr u32 kQvTesselPatchMessageBytes = 197;
inline constexpr u32 kQvTesselPatchRequestBytes = 12;
inline constexpr u8 kQvTesselCommandPatch = 0x7B;
inline constexpr u8 kQvTesselCommandRequest = 0x7C;
inline constexpr u8 kQvTesselCommandAck = 0x7E;

// The checksum of bytes 0 to 157, as stored little-endian at 158.
u16 QvTesselPatchChecksum(const u8* patch);
// Computes the checksum into bytes 158 and 159.
void QvTesselStoreChecksum(u8* patch);

// The patch message for bank (high, low) and patch number of the model
// (bits 0-6 of the device id); the patch goes as it stands.
void QvTesselPackPatch(const u8* patch, u8 model, u8 bankHigh, u8 bankLow, u8 number, u8* message);
// The patch of a message of command 0x7B and exactly 197 bytes whose
// checksum holds; false, patch untouched, for any other.
bool QvTesselUnpackPatch(const u8* message, u32 length, u8* patch);

void QvTesselPatchRequest(u8 model, u8 bankHigh, u8 bankLow, u8 number, u8* request);

// A patch's amp model index (u16 at 18) and drive (s16 at 22: × 64 /
// 2097151 is the drive from 0.0 to 1.0).
u16 QvTesselAmpIndex(const u8* patch);
i16 QvTesselDrive(const u8* patch);
// The amp model code of a patch's amp model index; 0 for the indexes
// without one.
u32 QvTesselAmpModel(u16 ampIndex);
// Rewrites a patch for the layout after 1.21 (up) or before it: the drive
// translated along its amp model's curves, and the five values at 52 to 61
// reset. The checksum is left to the sender.
void QvTesselCarryPatch(u8* patch, bool up);
