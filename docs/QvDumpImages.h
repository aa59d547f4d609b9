// The 128 data bytes of the default tones that every tone dump starts from:
// five images, chosen by the tone's instance kind, product and version.
// Constant data; any thread.
#pragma once

#include "QvTypes.h"

inline constexpr u32 kQvDumpDataBytes = 128;
// Version 1.06, packed: the ZR products below it take the second image.
inline constexpr u32 kQvVersion106 = 0x01060000;

// Copies at most 128 bytes of the image for (kind, product, packed version)
// to destination: image 2 for the ZR products below 1.06 and for product
// 0x30003; images 3, 4 and 5 for kinds 1, 2 and 3 of the recording
// interfaces 0x80002-0x8000E and of product 0x130001; image 1 otherwise.
void GetDefaultDumpData(u32 kind, u32 productId, u32 version, u8* destination, u32 length);
