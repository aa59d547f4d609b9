// The system-exclusive messages of the maker's MIDI flash update: the
// layouts the engines build and read, their constants, and the status bytes
// of the device's replies. Plain data; any thread.
//
// How these devices behave during an update: a mode message with mode 1
// (or, on a Tessel IV, the boot request) reboots the device into its boot
// code, where it takes code blocks and answers the identity inquiry with
// the update-mode bit (bit 6 of the reply's flag byte) set; a TesselValve
// answers there under a lower device id (0x120002 for 0x120003 to 0x120005,
// 0x120006 for 0x120007 and 0x120008). Mode 3 reboots it back into normal
// operation, where it takes the other blocks. Nothing answers while the
// device reboots, neither the mode message nor an identity inquiry: the
// engines wait out the reboot (stage 7) and then detect it again.
#pragma once

#include "QvMidiManufacturerId.h"
#include "QvTypes.h"

#include <cstddef>

// Commands (byte 6 of the maker's messages).
inline constexpr u8 kQvFlashCommandMode = 0x5D;
inline constexpr u8 kQvFlashCommandStatus = 0x5E;
inline constexpr u8 kQvFlashCommandHandshake = 0x09;

// Modes of the mode message.
inline constexpr u8 kQvFlashModeEnterBootCode = 1;
inline constexpr u8 kQvFlashModeLeaveBootCode = 3;
inline constexpr u8 kQvFlashModeEndOfUpdate = 0;

inline constexpr u8 kQvSysExStart = 0xF0;
inline constexpr u8 kQvSysExEnd = 0xF7;

// Family and model bytes of a device id.
constexpr u8 QvFlashFamilyByte(u32 deviceID)
{
    return u8((deviceID >> 16) & 0x7F);
}
constexpr u8 QvFlashModelByte(u32 deviceID)
{
    return u8(deviceID & 0x7F);
}

// Enter or leave update mode: F0 M1 M2 M3 family model 5D 00 mode F7.
struct QvFlashModeMessage {
    u8 start = kQvSysExStart;
    u8 maker[3] = {QvMIDI_MANUFACTURER_ID[0], QvMIDI_MANUFACTURER_ID[1], QvMIDI_MANUFACTURER_ID[2]};
    u8 family = 0;
    u8 model = 0;
    u8 command = kQvFlashCommandMode;
    u8 zero = 0;
    u8 mode = 0;
    u8 end = kQvSysExEnd;

    QvFlashModeMessage(u32 deviceID, u8 newMode)
        : family(QvFlashFamilyByte(deviceID)), model(QvFlashModelByte(deviceID)), mode(newMode)
    {
    }
    const u8* Bytes() const { return &start; }
};
static_assert(sizeof(QvFlashModeMessage) == 10);

// Whether a message of length bytes is a mode message (byte 6 is 0x5D),
// which the device answers by rebooting, not with a status.
constexpr bool QvIsFlashModeMessage(const u8* message, u32 length)
{
    return length == sizeof(QvFlashModeMessage) && message[6] == kQvFlashCommandMode;
}

// The foot-controller handshake: F0 M1 M2 M3 11 model 09 value F7, sent to
// the models 01 and 02 of family 0x11; value 0 at Open, 1 at Close.
struct QvFlashHandshakeMessage {
    static constexpr u8 kFamily = 0x11;
    static constexpr u8 kModels[2] = {0x01, 0x02};
    static constexpr u8 kOpening = 0x00;
    static constexpr u8 kClosing = 0x01;

    u8 start = kQvSysExStart;
    u8 maker[3] = {QvMIDI_MANUFACTURER_ID[0], QvMIDI_MANUFACTURER_ID[1], QvMIDI_MANUFACTURER_ID[2]};
    u8 family = kFamily;
    u8 model = 0;
    u8 command = kQvFlashCommandHandshake;
    u8 value = 0;
    u8 end = kQvSysExEnd;

    QvFlashHandshakeMessage(u8 toModel, u8 newValue) : model(toModel), value(newValue) {}
    const u8* Bytes() const { return &start; }
};
static_assert(sizeof(QvFlashHandshakeMessage) == 9);

// The Tessel IV's request to reboot into its boot code: F0 00 7F 01 F7.
inline constexpr u8 kQvFlashBootRequest[] = {0xF0, 0x00, 0x7F, 0x01, 0xF7};
static_assert(sizeof(kQvFlashBootRequest) == 5);

constexpr bool QvIsFlashBootRequest(const u8* message, u32 length)
{
    return length == sizeof(kQvFlashBootRequest) && message[1] == 0x00 && message[2] == 0x7F;
}

// The status reply: F0 M1 M2 M3 family model 5E x status F7.
struct QvFlashStatusReply {
    u8 start;
    u8 maker[3];
    u8 family;
    u8 model;
    u8 command;
    u8 unused;
    u8 status;
    u8 end;
};
static_assert(sizeof(QvFlashStatusReply) == 10);
inline constexpr u32 kQvFlashStatusIndex = 8;
static_assert(offsetof(QvFlashStatusReply, status) == kQvFlashStatusIndex);

// The older KEL devices speak an older form: byte 4 is 0x01 and the command
// is byte 5, and the link hands their messages over under the key 0x100.
// Their status reply: F0 M1 M2 M3 01 5E status x F7.
inline constexpr u32 kQvFlashKELKey = 0x100;
struct QvFlashKELStatusReply {
    u8 start;
    u8 maker[3];
    u8 form;
    u8 command;
    u8 status;
    u8 unused;
    u8 end;
};
static_assert(sizeof(QvFlashKELStatusReply) == 9);
inline constexpr u32 kQvFlashKELStatusIndex = 6;
static_assert(offsetof(QvFlashKELStatusReply, status) == kQvFlashKELStatusIndex);

// Whether a message in the older form is a mode message (byte 5 is 0x5D).
// The KEL engines never send one: the user puts these devices into their
// update mode by hand.
constexpr bool QvIsFlashKELModeMessage(const u8* message, u32 length)
{
    return length >= 6 && message[5] == kQvFlashCommandMode;
}

// The identity inquiry a block may carry: 6 bytes, bytes 1 to 3 7E 7F 06.
// The engines do not send it; they detect the device again instead.
inline constexpr u32 kQvFlashInquiryLength = 6;
constexpr bool QvIsFlashIdentityInquiry(const u8* message, u32 length)
{
    return length == kQvFlashInquiryLength && message[1] == 0x7E && message[2] == 0x7F && message[3] == 0x06;
}

// What a status byte asks of the engine.
enum class QvFlashStatusMeaning {
    kAccepted,   // 0, 7
    kSendAgain,  // 1, 2, 3, 5
    kStop,       // 4, 8
    kPerEngine,  // 6
    kUnknown,    // 9 and above: sent again
};

constexpr QvFlashStatusMeaning QvFlashStatusMeaningOf(u8 status)
{
    switch (status) {
    case 0:
    case 7: return QvFlashStatusMeaning::kAccepted;
    case 1:
    case 2:
    case 3:
    case 5: return QvFlashStatusMeaning::kSendAgain;
    case 4:
    case 8: return QvFlashStatusMeaning::kStop;
    case 6: return QvFlashStatusMeaning::kPerEngine;
    default: return QvFlashStatusMeaning::kUnknown;
    }
}
