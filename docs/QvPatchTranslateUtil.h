// Helpers of the tone translator's ladder steps: the slot ids of the three
// layouts, reading a parameter as a number by its type word, and writing
// numbers that are always finite. Pure functions; any thread.
#pragma once

#include "QvDocPatch.h"
#include "QvTypes.h"

namespace qvtranslate {

// Slots of the ZR-family layout.
inline constexpr u32 kSystem = 0x10000;
inline constexpr u32 kGate = 0x20000;
inline constexpr u32 kVolumePre = 0x20001;
inline constexpr u32 kWah = 0x20002;
inline constexpr u32 kStompPre = 0x20003;
inline constexpr u32 kModPre = 0x20004;
inline constexpr u32 kDelayPre = 0x20005;
inline constexpr u32 kReverbPre = 0x20006;
inline constexpr u32 kSwitchPre = 0x2000C;
inline constexpr u32 kAmp = 0x30000;
inline constexpr u32 kCab = 0x30001;
inline constexpr u32 kVOR = 0x30003;
inline constexpr u32 kPostEQ = 0x30004;
inline constexpr u32 kCompressor = 0x50000;
inline constexpr u32 kStompPost = 0x50001;
inline constexpr u32 kVolumePost = 0x50002;
inline constexpr u32 kModPost = 0x50003;
inline constexpr u32 kDelayPost = 0x50004;
inline constexpr u32 kReverbPost = 0x50005;
inline constexpr u32 kSwitchPost = 0x50009;

// Slots of the Kelgrove 2 layout.
inline constexpr u32 kKG2System = 0x4010000;
inline constexpr u32 kKG2Gate = 0x4020000;
inline constexpr u32 kKG2Amp = 0x4030000;
inline constexpr u32 kKG2Cab = 0x4030001;
inline constexpr u32 kKG2VOR = 0x4030003;
inline constexpr u32 kKG2PreAmp = 0x4040000;
inline constexpr u32 kKG2FxFirst = 0x4000000;
inline constexpr u32 kKG2FxCount = 10;

// Slots of the Nebra layout.
inline constexpr u32 kNebraSystem = 0x6010000;
inline constexpr u32 kNebraPreFx = 0x6020000;
inline constexpr u32 kNebraAmp = 0x6030000;
inline constexpr u32 kNebraCab = 0x6030001;
inline constexpr u32 kNebraPostFx = 0x6050000;

inline constexpr u32 kModelVolume = 0x2070000;

// The category byte of a model id.
constexpr u32 Category(u32 model)
{
    return (model >> 16) & 0xFF;
}
// The family of a product id.
constexpr u32 Family(u32 product)
{
    return (product >> 16) & 0x7F;
}

// The value's number: type 1 reads float bits, any other type a signed
// integer. A number that is not finite reads as 0.
double NumberOf(const _QvVALUE32EX& value);
// The set parameter's number, or fallback when it is not set.
double ParamNumber(const QvDocPatch& tone, u32 slot, u32 param, double fallback);
bool IsParamSet(const QvDocPatch& tone, u32 slot, u32 param);

// A float value; a number that is not finite, or too large for a float,
// becomes 0.
_QvVALUE32EX Float(double number);
_QvVALUE32EX Integer(i32 number);
// Float bits as a value.
_QvVALUE32EX FloatBits(u32 bits);

// Makes an inactive parameter active again with its stored value; nothing
// when the slot or the parameter is absent or the parameter is set.
void Reactivate(QvDocPatch& tone, u32 slot, u32 param);
// Sets the model id of an existing slot, keeping its flags and parameters.
void RenameModel(QvDocPatch& tone, u32 slot, u32 model);
bool HoldsModel(const QvDocPatch& tone, u32 slot);

}  // namespace qvtranslate
