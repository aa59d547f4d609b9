// The Lyrant modelling guitars' flash protocol (family 7): the SysEx
// messages after F0 and the maker's id 00 3F 2A, the guitar's replies, the
// record types and the fixed tone layouts. Constants only.
//
// During an update the guitar takes each segment as one long SysEx message
// that arrives in pieces: an open message (without F7), then the data, then
// a tail. In the older form every byte comes as two nibble bytes and the
// guitar answers once, after the F7 that ends the segment, with 7F when the
// segment's sum matched or 72 when it did not. In the compressed form the
// data comes in chunks of run-length coded bytes packed 8 for 7, each ending
// with its own 8-bit sum; the guitar answers every chunk (7F taken, 6E send
// it again, 72 faulty), then answers the tail, which carries the whole
// segment's sum, the same way. Erases are answered once done: tones within
// 10 s, a sector within 2 s. After a code segment the guitar restarts, which
// the engine waits out with its settling reports.
#pragma once

#include "QvTypes.h"

namespace qvly {

constexpr u8 kMaker[] = {0x00, 0x3F, 0x2A};
constexpr u8 kFamily = 0x07;
constexpr u32 kFamilyKey = 0x7007F;  // family 7, any model: the callbacks' key
constexpr u32 kFamilyMask = 0x7F0000;
constexpr u32 kFamilyId = 0x70000;

// Device ids.
constexpr u32 kGuitar = 0x70000;
constexpr u32 kAcoustic700 = 0x70001;
constexpr u32 kBass700 = 0x70002;
constexpr u32 kGuitarV2 = 0x70004;
constexpr u32 kGuitarBranded = 0x70005;
constexpr u32 kBass705 = 0x70006;
// The Osmar amplifiers that pass MIDI on to a guitar.
constexpr u32 kOsmarAmps[] = {0x30000, 0x30008, 0x30009};

// Model bytes and commands (after the family byte).
constexpr u8 kModelAny = 0x00;
constexpr u8 kModelBranded = 0x05;
constexpr u8 kOpenCode = 0x60;
constexpr u8 kStoreName = 0x61;
constexpr u8 kOpenUser = 0x62;
constexpr u8 kEraseUser = 0x63;  // also a sector erase, with the sector
constexpr u8 kOpenFactory = 0x67;
constexpr u8 kEraseFactory = 0x68;
constexpr u8 kOpenBoot = 0x6F;
constexpr u8 kBootSelector = 0x02;
constexpr u8 kToneName = 0x1D;
constexpr u8 kBrandQuery = 0x18;
constexpr u8 kAltTones = 0x64;
constexpr u8 kCompressedCode = 0x5D;  // compressed types: 5D code, 62 user tones, 67 factory tones
constexpr u8 kCompressedEnd = 0x01;

// Replies (the command byte of F0 00 3F 2A 07 model command F7).
constexpr u8 kAccepted[] = {0x7F, 0x70, 0x71};
constexpr u8 kResend = 0x6E;
constexpr u8 kChecksumErrors[] = {0x72, 0x73};

// Messages to other devices on the path (family 3).
constexpr u8 kAmpFamily = 0x03;
constexpr u8 kPassThrough = 0x0F;   // an Osmar amplifier's MIDI pass-through
constexpr u8 kLargeBuffers = 0x23;  // a KELzr Live's large buffers

// DINF record types.
constexpr u32 kRecordCode = 0;
constexpr u32 kRecordUser = 1;
constexpr u32 kRecordFactory = 2;
constexpr u32 kRecordBoot = 5;

// Sizes.
constexpr u32 kChunkSize = 0x4000;  // run-length coded bytes per compressed chunk
constexpr u32 kChunkPiece = 512;    // bytes of a packed chunk per send
constexpr u32 kNibblePiece = 192;   // nibble bytes per send, older form
constexpr u32 kRunLimit = 254;      // longest run one count byte holds
constexpr u32 kNameChars = 18;
constexpr u32 kNameLocations = 60;
constexpr u32 kHeaderWord = 0x10000;  // the flash file's header word
constexpr u32 kSendTimeoutMs = 5000;

// Waits and pauses (clock milliseconds).
constexpr u32 kChunkReplyMs = 2000;
constexpr u32 kChunkAttempts = 3;
constexpr u32 kSegmentReplyMs = 5000;
constexpr u32 kBootReplyMs = 15000;
constexpr u32 kToneEraseReplyMs = 10000;
constexpr u32 kSectorEraseReplyMs = 2000;
constexpr u32 kNameReplyMs = 30000;
constexpr u32 kBrandReplyMs = 1000;
constexpr u32 kDetectMs = 1000;
constexpr u32 kBeforeSegmentMs = 2000;
constexpr u32 kAfterToneEraseMs = 5000;
constexpr u32 kAfterSectorMs = 100;
constexpr u32 kNamePauseMs = 100;
constexpr u32 kLargeBuffersPauseMs = 1000;
constexpr u32 kSettleStepMs = 100;
constexpr u32 kSettleStepsCode = 150;
constexpr u32 kSettleStepsTones = 80;

// The pause after an older-form piece of n bytes.
constexpr u32 PieceSleepMs(u32 n)
{
    return (n + 2) / 3 * 2;
}

// Fixed tone layouts of the older form: tones of bytesPerTone, stride apart
// in the image, in banks of bankTones, bankGap bytes skipped after each
// bank; withTrailer adds the bank trailer after each bank.
struct ToneLayout {
    u32 tones;
    u32 bytesPerTone;
    u32 stride;
    u32 bankTones;  // 0: one bank
    u32 bankGap;
    bool withTrailer;
};
constexpr ToneLayout kUserSpaced = {60, 3276, 4096, 20, 0, false};
constexpr ToneLayout kUserPacked = {60, 3276, 3276, 20, 16, true};
constexpr ToneLayout kFactoryTones = {50, 2619, 2619, 0, 0, false};
constexpr ToneLayout kAcoustic700Tones = {32, 2841, 4096, 0, 0, false};
constexpr ToneLayout kBass700Tones = {48, 3795, 4096, 0, 0, false};
constexpr ToneLayout kBass705Tones = {48, 3825, 4096, 0, 0, false};

// Versions (packed like QvVersion).
constexpr u32 kV100 = 0x01000000;
constexpr u32 kV102 = 0x01020000;
constexpr u32 kV120 = 0x01200000;
constexpr u32 kV180 = 0x01800000;
constexpr u32 kV182 = 0x01820000;
constexpr u32 kV199 = 0x01990000;
constexpr u32 kV200 = 0x02000000;
constexpr u32 kV300 = 0x03000000;
constexpr u32 kV304 = 0x03040000;
constexpr u32 kV306 = 0x03060000;

// The tone names' twelve banks, five locations each.
inline constexpr const char* kBankNames[12] = {"Clean", "Crunch",  "Blues",    "Rock", "Lead",    "Metal",
                                               "Jazz",  "Country", "Acoustic", "Funk", "Ambient", "Custom"};

}  // namespace qvly
