// The records that cross the kernel driver's user-client calls, laid out byte
// for byte as the driver reads them (host byte order, no padding). The user
// clients (QvKIO.h) pass them whole; only QvKIOMsg and the secure-element
// access record have fields this layer fills. Plain data, no thread rules.
#pragma once

#include "QvTypes.h"

// The record of QvKIO::msg, in and out.
struct QvKIOMsg {
    static constexpr u32 kDataCapacity = 512;
    // Status of a reply record whose call itself failed.
    static constexpr u32 kStatusCallFailed = 4;

    u32 code = 0;
    u32 firstArgument = 0;
    u32 secondArgument = 0;
    u8 reserved[36] = {};
    u32 status = 0;
    u32 reserved2 = 0;
    u32 dataCapacity = kDataCapacity;
    u8 data[kDataCapacity] = {};
};
static_assert(sizeof(QvKIOMsg) == 572);

// One secure-element access: up to eight bytes at a 16-bit address.
struct struct_memAccessStruct {
    static constexpr u8 kMaxCount = 8;

    u16 address = 0;
    u8 count = 0;
    u8 data[kMaxCount] = {};
    u8 status = 0;  // device status, or the number of bytes returned
};
static_assert(sizeof(struct_memAccessStruct) == 12);

// A short DSP message: two words.
struct QvC_MESSAGE {
    u32 words[2] = {};
};
static_assert(sizeof(QvC_MESSAGE) == 8);

// An audio stream format, not interpreted here.
struct _QvAUDIOFORMAT {
    u8 bytes[28] = {};
};
static_assert(sizeof(_QvAUDIOFORMAT) == 28);

// The action of one hardware key event, not interpreted here.
struct _QvKEvActionStruct {
    u8 bytes[264] = {};
};
static_assert(sizeof(_QvKEvActionStruct) == 264);

// The hardware meter selection.
struct HB2VUMeterSelection {
    u8 first = 0;
    u8 second = 0;
};
static_assert(sizeof(HB2VUMeterSelection) == 2);

// The two gains of the audio engine's gain calls, first then second.
struct QvKIOGainPair {
    float first = 0;
    float second = 0;
};
static_assert(sizeof(QvKIOGainPair) == 8);
