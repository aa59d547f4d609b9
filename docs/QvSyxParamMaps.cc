/*
 * Translates tone parameters to and from the 7-bit bytes of a tone dump. Table rows pair one or
 * two byte offsets with a converter, and one converter serves both directions: with fromDevice it
 * reads the bytes and fills in the value's type and bits, otherwise it reads the value and writes
 * only the bytes. The For functions pick the table that fits a model id, since the same offset can
 * carry another scale or range on another model. Values out of range are limited, not rejected, so
 * converters report no failure.
 */
#include "QvSyxParamMaps.h"

#include "QvDumpImages.h"

#include <cstring>
#include <iterator>

namespace {

constexpr u32 kFloat = QvDocPatch::kValueTypeFloat;
constexpr u32 kInteger = QvDocPatch::kValueTypeInteger;

// Reinterprets the stored bits without looking at the type word, so the caller must pass a float
// value to a float converter. An integer 1 would read as a tiny fraction near zero, and
// SyxConvUnit7 would write 0 for it.
float ValueAsFloat(const _QvVALUE32EX* value)
{
    float number = 0.0f;
    std::memcpy(&number, &value->value, sizeof number);
    return number;
}

i32 ValueAsInteger(const _QvVALUE32EX* value)
{
    return static_cast<i32>(value->value);
}

// Sets the type along with the bits, so a value read from a dump is complete whatever it held
// before.
void SetFloat(_QvVALUE32EX* value, float number)
{
    value->type = kFloat;
    std::memcpy(&value->value, &number, sizeof number);
}

void SetInteger(_QvVALUE32EX* value, i32 number)
{
    value->type = kInteger;
    value->value = static_cast<u32>(number);
}

// Drops the top bit, so a byte of 0x85 reads as 5 and no converter sees more than 127.
u8 Read7(const u8* byte)
{
    return *byte & 0x7F;
}

// x truncated towards zero, limited to low..high before it is narrowed; NaN
// gives low.
i32 TruncateClamped(float x, i32 low, i32 high)
{
    // Written as a negated comparison so that NaN is caught too; with x < low it would pass both
    // tests and reach the cast, which is undefined for NaN.
    if (!(x >= float(low)))
        return low;
    if (x >= float(high))
        return high;
    return static_cast<i32>(x);
}

// Takes 64 bits so that a caller can multiply first and limit afterwards without overflow.
i32 Clamped(i64 x, i32 low, i32 high)
{
    return x < low ? low : x > high ? high : static_cast<i32>(x);
}

void Write7(u8* byte, i32 value)
{
    *byte = static_cast<u8>(Clamped(value, 0, 127));
}

// Two bytes of 7 bits each, high bits first.
void Write14(u8* high, u8* low, i32 value)
{
    // Limited to 14 bits before the split, so the high part also fits in 7 bits. For example 1205
    // becomes 9 and 53, since 9 * 128 + 53 = 1205.
    const i32 n = Clamped(value, 0, 16383);
    *high = static_cast<u8>((n >> 7) & 0x7F);
    *low = static_cast<u8>(n & 0x7F);
}

i32 Read14(const u8* high, const u8* low)
{
    return Read7(high) * 128 + Read7(low);
}

}  // namespace

// Stores the integer unscaled. On writing, 200 becomes 127 and -5 becomes 0. The unnamed second
// byte keeps the signature the same for all converters; only the 14-bit ones use it.
void SyxConvInt7(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice)
        SetInteger(value, Read7(first));
    else
        Write7(first, ValueAsInteger(value));
}

// Reading splits the range in the middle, so 63 is off and 64 is on. Writing gives just the two
// ends, 0 and 127, and treats any nonzero word as on.
void SyxConvSwitch(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice)
        SetInteger(value, Read7(first) > 0x3F ? 1 : 0);
    else
        *first = value->value != 0 ? 0x7F : 0;
}

void SyxConvThreeWay(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice) {
        const u8 b = Read7(first);
        // The range is cut into three bands: 0 to 41, 42 to 85, and 86 to 127.
        SetInteger(value, b <= 0x29 ? 0 : b <= 0x55 ? 1 : 2);
    } else {
        // Settings 0, 1 and 2 write 0, 64 and 127 (2 * 64 = 128 is limited), each inside the band
        // that reads back as the same setting. The product is formed in 64 bits because a large
        // stored integer would overflow 32.
        Write7(first, Clamped(i64(ValueAsInteger(value)) * 64, 0, 127));
    }
}

void SyxConvUnit7(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice)
        SetFloat(value, float(Read7(first)) / 127.0f);
    else
        Write7(first, TruncateClamped(ValueAsFloat(value) * 127.0f + 0.5f, 0, 127));
}

// The same scale as SyxConvUnit7 shifted up by 0.01, so byte 0 reads as 0.01 and byte 127 as 1.01.
// Writing takes the shift off first; values below 0.01 write 0.
void SyxConvUnit7Offset(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice)
        SetFloat(value, float(Read7(first)) / 127.0f + 0.01f);
    else
        Write7(first, TruncateClamped((ValueAsFloat(value) - 0.01f) * 127.0f + 0.5f, 0, 127));
}

void SyxConvPercent7(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice) {
        const u8 b = Read7(first);
        // The device shows this byte as 32 percent.
        SetFloat(value, b == 40 ? 0.32f : float(b) / 127.0f);
    } else {
        // Whole percents first; anything above 100 writes 127 anyway.
        const i32 percent = TruncateClamped(ValueAsFloat(value) * 100.0f + 0.5f, 0, 1000);
        // Because of the rounding to whole percents, 0.316 becomes 32 percent and writes 41, where
        // SyxConvUnit7 would write 40.
        Write7(first, TruncateClamped(float(percent) / 100.0f * 127.0f + 0.5f, 0, 127));
    }
}

// Steps of 1/128 make the middle exact: byte 64 reads as 0.5 and 0.5 writes 64. Full scale would
// need byte 128, so 127 stands for 1.0 on reading, and on writing 1.0 gives 128, limited to 127.
void SyxConvHalfStep7(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice) {
        const u8 b = Read7(first);
        SetFloat(value, b == 127 ? 1.0f : float(b) / 128.0f);
    } else {
        Write7(first, TruncateClamped(ValueAsFloat(value) * 128.0f + 0.5f, 0, 127));
    }
}

// Uses the SyxConvUnit7 scale but limits the byte to 16..112 in both directions, so a dump byte of
// 5 reads as 16/127 and a value of 0 writes 16.
void SyxConvClamp16To112(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice)
        SetFloat(value, float(Clamped(Read7(first), 16, 112)) / 127.0f);
    else
        Write7(first, TruncateClamped(ValueAsFloat(value) * 127.0f + 0.5f, 16, 112));
}

// Maps 0..127 linearly to 6.25..793.75. Writing undoes the steps in reverse: 400 gives 393.75 /
// 787.5 = 0.5, then 63.5 + 0.5 = 64.
void SyxConvRange787(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice)
        SetFloat(value, (float(Read7(first)) / 127.0f) * 787.5f + 6.25f);
    else
        Write7(first, TruncateClamped(((ValueAsFloat(value) - 6.25f) / 787.5f) * 127.0f + 0.5f, 0, 127));
}

void SyxConvNegative96(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice) {
        const u8 b = Read7(first);
        // The byte is the magnitude of a value from 0 down to -96; bytes 97 to 127 all read as
        // -96.
        SetFloat(value, b < 97 ? -float(b) : -96.0f);
    } else {
        // Negates and rounds in one step: -40 gives 40.5, which truncates to 40. Positive values
        // write 0, and those below -96 write 96.
        Write7(first, TruncateClamped(0.5f - ValueAsFloat(value), 0, 96));
    }
}

void SyxConvPermute4(_QvVALUE32EX* value, u8* first, u8*, bool fromDevice)
{
    if (fromDevice) {
        constexpr i32 kFromByte[] = {2, 3, 1};
        const u8 b = Read7(first);
        // Byte 3 and all above it read as 0, so the table needs only three entries.
        SetInteger(value, b < std::size(kFromByte) ? kFromByte[b] : 0);
    } else {
        // The inverse of kFromByte: setting 0 writes 3, and 1, 2 and 3 write 2, 0 and 1. Change
        // the two tables together. A negative setting is written like 0 and one above 3 like 3,
        // which keeps the index inside the table.
        constexpr u8 kToByte[] = {3, 2, 0, 1};
        const i32 v = ValueAsInteger(value);
        *first = v < 0 ? 3 : kToByte[v > 3 ? 3 : v];
    }
}

// Keeps one decimal in 14 bits: 120.5 becomes 1205, stored as 9 and 53. The largest value that
// fits is 1638.3.
void SyxConvTenths14(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice)
{
    if (fromDevice)
        SetFloat(value, float(Read14(first, second)) / 10.0f);
    else
        Write14(first, second, TruncateClamped(ValueAsFloat(value) * 10.0f + 0.5f, 0, 16383));
}

// Like SyxConvUnit7 but over 16383 steps, so 0.5 becomes 8192, stored as 64 and 0.
void SyxConvUnit14(_QvVALUE32EX* value, u8* first, u8* second, bool fromDevice)
{
    if (fromDevice)
        SetFloat(value, float(Read14(first, second)) / 16383.0f);
    else
        Write14(first, second, TruncateClamped(ValueAsFloat(value) * 16383.0f + 0.5f, 0, 16383));
}

namespace {

// Takes the row count from the array's type, so the count follows when rows are added. The map
// points at the rows without copying them, so the table must be static.
template <size_t N>
constexpr QvSyxParamMap MapOf(const _SharcProd_ParamMap (&rows)[N])
{
    return {rows, u32(N)};
}

// A row starts with its first and second byte offsets and ends with its converter. The second
// offset is 0 in rows whose converter uses a single byte; here only the SyxConvTenths14 row has a
// real one.
constexpr _SharcProd_ParamMap kSystem[] = {
    {89, 90, 0x3F200001, 1, SyxConvTenths14}, {108, 0, 0x3F200004, 1, SyxConvInt7},
    {65, 0, 0x3F200006, 1, SyxConvThreeWay},  {107, 0, 0x3F200007, 1, SyxConvSwitch},
    {120, 0, 0x3F200009, 1, SyxConvInt7},     {121, 0, 0x3F20000A, 1, SyxConvInt7},
    {96, 0, 0x3F20000B, 1, SyxConvInt7},      {97, 0, 0x3F20000C, 1, SyxConvInt7},
    {98, 0, 0x3F20000D, 1, SyxConvInt7},      {122, 0, 0x3F20000E, 1, SyxConvInt7},
    {123, 0, 0x3F20000F, 1, SyxConvInt7},     {124, 0, 0x3F200010, 1, SyxConvInt7},
    {125, 0, 0x3F200011, 1, SyxConvInt7},     {126, 0, 0x3F200012, 1, SyxConvInt7},
    {127, 0, 0x3F200013, 1, SyxConvInt7},     {99, 0, 0x3F200014, 1, SyxConvInt7},
    {100, 0, 0x3F200015, 1, SyxConvInt7},     {101, 0, 0x3F200016, 1, SyxConvInt7},
    {105, 0, 0x3F200017, 1, SyxConvUnit7},    {84, 0, 0x3F200018, 1, SyxConvSwitch},
};
static_assert(std::size(kSystem) == 20);

// The first six rows are every amp's.
constexpr _SharcProd_ParamMap kAmpCategory3[] = {
    {13, 0, 0x3F100003, 1, SyxConvUnit7}, {14, 0, 0x3F100000, 1, SyxConvUnit7},
    {15, 0, 0x3F100001, 1, SyxConvUnit7}, {16, 0, 0x3F100002, 1, SyxConvUnit7},
    {21, 0, 0x3F100004, 1, SyxConvUnit7}, {17, 0, 0x3F100005, 1, SyxConvUnit7},
    {45, 0, 0x3F20001B, 1, SyxConvRange787}, {48, 0, 0x3F200019, 1, SyxConvUnit7},
    {49, 0, 0x3F20001A, 1, SyxConvUnit7},
};
// Repeats the six shared rows of kAmpCategory3 and adds six of its own, so a change to a shared
// row has to be made in both tables.
constexpr _SharcProd_ParamMap kAmpCategory4[] = {
    {13, 0, 0x3F100003, 1, SyxConvUnit7},  {14, 0, 0x3F100000, 1, SyxConvUnit7},
    {15, 0, 0x3F100001, 1, SyxConvUnit7},  {16, 0, 0x3F100002, 1, SyxConvUnit7},
    {21, 0, 0x3F100004, 1, SyxConvUnit7},  {17, 0, 0x3F100005, 1, SyxConvUnit7},
    {92, 0, 0x3F100006, 1, SyxConvUnit7},  {93, 0, 0x3F100007, 1, SyxConvUnit7},
    {94, 0, 0x3F100008, 1, SyxConvUnit7},  {95, 0, 0x3F100009, 1, SyxConvUnit7},
    {102, 0, 0x3F10000A, 1, SyxConvUnit7}, {103, 0, 0x3F10000B, 1, SyxConvUnit7},
};
// These check the row counts only; a change in row order passes, although AmpOther depends on that
// order.
static_assert(std::size(kAmpCategory3) == 9 && std::size(kAmpCategory4) == 12);

// Same byte as kCabOther, but here the setting is reordered by SyxConvPermute4: byte 0 reads as 2
// here and as 0 there.
constexpr _SharcProd_ParamMap kCab0103[] = {{70, 0, 0x3F000000, 1, SyxConvPermute4}};
constexpr _SharcProd_ParamMap kCabOther[] = {{70, 0, 0x3F000000, 1, SyxConvInt7}};
constexpr _SharcProd_ParamMap kVOR[] = {{76, 0, 0x3F100000, 1, SyxConvPercent7}};
constexpr _SharcProd_ParamMap kPostEQ[] = {
    {114, 0, 0x3F100001, 1, SyxConvUnit7}, {116, 0, 0x3F100003, 1, SyxConvUnit7},
    {117, 0, 0x3F100005, 1, SyxConvUnit7}, {119, 0, 0x3F100007, 1, SyxConvUnit7},
    {20, 0, 0x3F100000, 1, SyxConvUnit7},  {42, 0, 0x3F100002, 1, SyxConvUnit7},
    {60, 0, 0x3F100004, 1, SyxConvUnit7},  {77, 0, 0x3F100006, 1, SyxConvUnit7},
};
constexpr _SharcProd_ParamMap kVolume[] = {
    {7, 0, 0x3F000003, 0, SyxConvUnit7},
    {46, 0, 0x3F000004, 1, SyxConvPercent7},
};
constexpr _SharcProd_ParamMap kWah[] = {{4, 0, 0x3F000001, 1, SyxConvPercent7}};
constexpr _SharcProd_ParamMap kCompressor[] = {
    {9, 0, 0x3F100000, 1, SyxConvUnit7},
    {5, 0, 0x3F100001, 1, SyxConvUnit7},
};
constexpr _SharcProd_ParamMap kNoiseGate[] = {
    {23, 0, 0x3F000000, 1, SyxConvNegative96},
    {24, 0, 0x3F000003, 1, SyxConvUnit7Offset},
};
constexpr _SharcProd_ParamMap kStompCategory5[] = {
    {79, 0, 0x3F100001, 1, SyxConvPercent7}, {80, 0, 0x3F100002, 1, SyxConvPercent7},
    {81, 0, 0x3F100003, 1, SyxConvPercent7}, {82, 0, 0x3F100004, 1, SyxConvPercent7},
    {83, 0, 0x3F100005, 1, SyxConvPercent7},
};
constexpr _SharcProd_ParamMap kStompCategoryA[] = {
    {79, 0, 0x3F100001, 1, SyxConvPercent7}, {80, 0, 0x3F100002, 1, SyxConvPercent7},
    {81, 0, 0x3F100003, 1, SyxConvPercent7}, {82, 0, 0x3F100004, 1, SyxConvPercent7},
};
// Differs from kStompCategoryA only at bytes 80 and 81, which are held to 16..112.
constexpr _SharcProd_ParamMap kStomp20A000E[] = {
    {79, 0, 0x3F100001, 1, SyxConvPercent7},     {80, 0, 0x3F100002, 1, SyxConvClamp16To112},
    {81, 0, 0x3F100003, 1, SyxConvClamp16To112}, {82, 0, 0x3F100004, 1, SyxConvPercent7},
};
constexpr _SharcProd_ParamMap kStomp2000009[] = {
    {27, 0, 0x3F100000, 1, SyxConvUnit7},
    {79, 0, 0x3F100001, 1, SyxConvUnit7},
};
constexpr _SharcProd_ParamMap kStompCategory0[] = {
    {79, 0, 0x3F100001, 1, SyxConvPercent7},
    {80, 0, 0x3F100002, 1, SyxConvPercent7},
};
constexpr _SharcProd_ParamMap kMod[] = {
    {29, 61, 0x3F100000, 1, SyxConvUnit14},  {51, 0, 0x3F200000, 1, SyxConvInt7},
    {52, 0, 0x3F100001, 1, SyxConvPercent7}, {53, 0, 0x3F100002, 1, SyxConvPercent7},
    {54, 0, 0x3F100003, 1, SyxConvPercent7}, {56, 0, 0x3F010001, 1, SyxConvPercent7},
};
// Differs from kDelayOther only at byte 35, where byte 64 reads as exactly 0.5 instead of about
// 0.504.
constexpr _SharcProd_ParamMap kDelay2020005[] = {
    {30, 62, 0x3F100000, 1, SyxConvUnit14},  {31, 0, 0x3F200000, 1, SyxConvInt7},
    {33, 0, 0x3F100001, 1, SyxConvPercent7}, {35, 0, 0x3F100002, 1, SyxConvHalfStep7},
    {85, 0, 0x3F100003, 1, SyxConvPercent7}, {34, 0, 0x3F010001, 1, SyxConvPercent7},
};
constexpr _SharcProd_ParamMap kDelayOther[] = {
    {30, 62, 0x3F100000, 1, SyxConvUnit14},  {31, 0, 0x3F200000, 1, SyxConvInt7},
    {33, 0, 0x3F100001, 1, SyxConvPercent7}, {35, 0, 0x3F100002, 1, SyxConvPercent7},
    {85, 0, 0x3F100003, 1, SyxConvPercent7}, {34, 0, 0x3F010001, 1, SyxConvPercent7},
};
constexpr _SharcProd_ParamMap kReverb[] = {
    {38, 0, 0x3F100000, 1, SyxConvPercent7}, {40, 0, 0x3F100001, 1, SyxConvPercent7},
    {39, 0, 0x3F100002, 1, SyxConvPercent7}, {18, 0, 0x3F010002, 1, SyxConvPercent7},
};

// Every offset a map writes lies inside the 128 data bytes of a dump, so a
// row added later cannot write over the end byte.
template <size_t N>
constexpr bool RowsFitTheDump(const _SharcProd_ParamMap (&rows)[N])
{
    // A second offset of 0 in a one-byte row passes, so both offsets can be tested the same way
    // for every row.
    for (const auto& row : rows)
        if (row.first >= kQvDumpDataBytes || row.second >= kQvDumpDataBytes)
            return false;
    return true;
}
// Tables are listed by hand, so a new one is checked only once it is added here.
static_assert(RowsFitTheDump(kSystem) && RowsFitTheDump(kAmpCategory3) && RowsFitTheDump(kAmpCategory4) &&
              RowsFitTheDump(kCab0103) && RowsFitTheDump(kCabOther) && RowsFitTheDump(kVOR) &&
              RowsFitTheDump(kPostEQ) && RowsFitTheDump(kVolume) && RowsFitTheDump(kWah) &&
              RowsFitTheDump(kCompressor) && RowsFitTheDump(kNoiseGate) && RowsFitTheDump(kStompCategory5) &&
              RowsFitTheDump(kStompCategoryA) && RowsFitTheDump(kStomp20A000E) && RowsFitTheDump(kStomp2000009) &&
              RowsFitTheDump(kStompCategory0) && RowsFitTheDump(kMod) && RowsFitTheDump(kDelay2020005) &&
              RowsFitTheDump(kDelayOther) && RowsFitTheDump(kReverb));

// Takes bits 16 to 23 and ignores the top byte: 0x20A000E gives 0x0A.
constexpr u32 Category(u32 model)
{
    return (model >> 16) & 0xFF;
}

}  // namespace

namespace QvSyxMaps {
const QvSyxParamMap System = MapOf(kSystem);
const QvSyxParamMap AmpCategory3 = MapOf(kAmpCategory3);
const QvSyxParamMap AmpCategory4 = MapOf(kAmpCategory4);
// Borrows the first six rows of kAmpCategory3. The 6 is not derived from the table, so the shared
// rows must stay first and in one block.
const QvSyxParamMap AmpOther = {kAmpCategory3, 6};
const QvSyxParamMap Cab0103 = MapOf(kCab0103);
const QvSyxParamMap CabOther = MapOf(kCabOther);
const QvSyxParamMap VOR = MapOf(kVOR);
const QvSyxParamMap PostEQ = MapOf(kPostEQ);
const QvSyxParamMap Volume = MapOf(kVolume);
const QvSyxParamMap Wah = MapOf(kWah);
const QvSyxParamMap Compressor = MapOf(kCompressor);
const QvSyxParamMap NoiseGate = MapOf(kNoiseGate);
const QvSyxParamMap StompCategory5 = MapOf(kStompCategory5);
const QvSyxParamMap StompCategoryA = MapOf(kStompCategoryA);
const QvSyxParamMap Stomp20A000E = MapOf(kStomp20A000E);
const QvSyxParamMap Stomp2000009 = MapOf(kStomp2000009);
const QvSyxParamMap StompCategory0 = MapOf(kStompCategory0);
// With a count of 0 there are no rows to visit, and the null pointer must not be read.
const QvSyxParamMap StompOther = {nullptr, 0};
const QvSyxParamMap Mod = MapOf(kMod);
const QvSyxParamMap Delay2020005 = MapOf(kDelay2020005);
const QvSyxParamMap DelayOther = MapOf(kDelayOther);
const QvSyxParamMap Reverb = MapOf(kReverb);

// Tests the category byte alone; any other category gets the six shared rows. The result refers to
// a static map, so it stays valid for the whole run.
const QvSyxParamMap& ForAmp(u32 model)
{
    switch (Category(model)) {
    case 0x03: return AmpCategory3;
    case 0x04: return AmpCategory4;
    default: return AmpOther;
    }
}

const QvSyxParamMap& ForCab(u32 model)
{
    // Compares the whole upper half of the id, not just the category byte: 0x1030000 matches,
    // while 0x2030000 has the same category byte but gets CabOther.
    return (model >> 16) == 0x0103 ? Cab0103 : CabOther;
}

// Chooses by category first, then by exact id for the models whose rows differ from their
// category's. Categories other than 0x00, 0x05 and 0x0A get the empty map, so no stomp bytes are
// converted for them.
const QvSyxParamMap& ForStomp(u32 model)
{
    switch (Category(model)) {
    case 0x05: return StompCategory5;
    case 0x0A: return model == 0x20A000E ? Stomp20A000E : StompCategoryA;
    case 0x00: return model == 0x2000009 || model == 0x200000A ? Stomp2000009 : StompCategory0;
    default: return StompOther;
    }
}

// Matches one exact id; every other id, whatever its category, gets DelayOther.
const QvSyxParamMap& ForDelay(u32 model)
{
    return model == 0x2020005 ? Delay2020005 : DelayOther;
}
}  // namespace QvSyxMaps
