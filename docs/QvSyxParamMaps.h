// The parameter maps and value converters of the 168- and 170-byte tone
// dumps: each map row names a parameter, the data byte (or the two bytes of
// a 14-bit value) that holds it and the converter between the 7-bit byte and
// the parameter's value. Constant data and pure functions; any thread.
//
// Every converter masks the bytes it reads to 7 bits and clamps what it
// writes to 0..127 (14-bit values to 0..16383), so no value of a tone can
// put a byte of 0x80 or more inside a system-exclusive message; a NaN writes
// the lowest byte the converter allows.
#pragma once

#include "QvDocPatch.h"
#include "QvTypes.h"

// Reads (fromDevice) the value from first and second, or writes it into them.
// second is used only by the two-byte converters.
using SyxConverter = void (*)(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);

void SyxConvInt7(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvSwitch(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvThreeWay(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvUnit7(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvUnit7Offset(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvPercent7(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvHalfStep7(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvClamp16To112(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvRange787(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvNegative96(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvPermute4(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvTenths14(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);
void SyxConvUnit14(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice);

// One row of a parameter map; offsets count from the dump's first data byte.
struct _SharcProd_ParamMap {
    u32 first;
    u32 second;  // the low 7 bits of a two-byte value
    u32 param;
    u32 store;  // 0: the row is skipped both ways
    SyxConverter convert;
};

// A map and its row count.
struct QvSyxParamMap {
    const _SharcProd_ParamMap* rows;
    u32 count;
};

namespace QvSyxMaps {
extern const QvSyxParamMap System;
extern const QvSyxParamMap AmpCategory3;
extern const QvSyxParamMap AmpCategory4;
extern const QvSyxParamMap AmpOther;
extern const QvSyxParamMap Cab0103;
extern const QvSyxParamMap CabOther;
extern const QvSyxParamMap VOR;
extern const QvSyxParamMap PostEQ;
extern const QvSyxParamMap Volume;
extern const QvSyxParamMap Wah;
extern const QvSyxParamMap Compressor;
extern const QvSyxParamMap NoiseGate;
extern const QvSyxParamMap StompCategory5;
extern const QvSyxParamMap StompCategoryA;
extern const QvSyxParamMap Stomp20A000E;
extern const QvSyxParamMap Stomp2000009;  // also 0x200000A
extern const QvSyxParamMap StompCategory0;
extern const QvSyxParamMap StompOther;  // no rows
extern const QvSyxParamMap Mod;
extern const QvSyxParamMap Delay2020005;
extern const QvSyxParamMap DelayOther;
extern const QvSyxParamMap Reverb;

// The map for a model of the slot kind.
const QvSyxParamMap& ForAmp(u32 model);
const QvSyxParamMap& ForCab(u32 model);
const QvSyxParamMap& ForStomp(u32 model);
const QvSyxParamMap& ForDelay(u32 model);
}  // namespace QvSyxMaps
