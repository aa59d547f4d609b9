// The system-exclusive messages of the Pianetta keyboards' update: the
// layouts the engine builds and reads, the reply commands, and the packing
// of image bytes into numbered pieces. Plain data and pure functions; any
// thread.
//
// How the keyboard behaves during an update: it takes a Begin that names
// the image and its size, then the pieces in order (numbered modulo 128),
// each with an exclusive-or check byte, and an End. A keyboard that takes
// part in the handshake answers Begin and every piece within a moment:
// accepted (7F) or rejected (7E) with the piece's number, "wait" (7C) while
// it is busy, or "cancelled" (7D). An older keyboard stays silent and is
// fed open-loop. An Abort makes it drop what it has received.
#pragma once

#include "QvMidiManufacturerId.h"
#include "QvTypes.h"

#include <array>
#include <cstddef>
#include <span>
#include <vector>

// Commands (byte 6 of the keyboard's messages).
inline constexpr u8 kQvPianettaBegin = 0x01;
inline constexpr u8 kQvPianettaPiece = 0x02;
inline constexpr u8 kQvPianettaEnd = 0x7B;
inline constexpr u8 kQvPianettaWait = 0x7C;
inline constexpr u8 kQvPianettaCancelled = 0x7D;  // the keyboard's reply; also the command of Abort
inline constexpr u8 kQvPianettaRejected = 0x7E;
inline constexpr u8 kQvPianettaAccepted = 0x7F;

// The image name Begin announces, and the size limits it accepts.
inline constexpr char kQvPianettaImageName[] = "PN.UpdateImage.Compressed";
inline constexpr u32 kQvPianettaMinImageSize = 64;
inline constexpr u32 kQvPianettaMaxImageSize = 32767;
inline constexpr u32 kQvPianettaMaxNameLength = 127;

// A piece: at most 128 packed positions, which carry 112 image bytes.
inline constexpr u32 kQvPianettaPiecePositions = 128;
inline constexpr u32 kQvPianettaPieceImageBytes = 112;
inline constexpr u32 kQvPianettaPieceNumbers = 128;

// The head shared by every message: F0 M1 M2 M3 family model command.
struct QvPianettaHead {
    u8 start = 0xF0;
    u8 maker[3] = {QvMIDI_MANUFACTURER_ID[0], QvMIDI_MANUFACTURER_ID[1], QvMIDI_MANUFACTURER_ID[2]};
    u8 family = 0;
    u8 model = 0;
    u8 command = 0;

    QvPianettaHead() = default;
    QvPianettaHead(u32 deviceID, u8 commandByte)
        : family(u8(deviceID >> 16 & 0x7F)), model(u8(deviceID & 0x7F)), command(commandByte)
    {
    }
};
static_assert(sizeof(QvPianettaHead) == 7);

// Begin up to the name: the head, "BIN ", the size as four 7-bit groups,
// least significant first. The name and F7 follow.
struct QvPianettaBeginHead {
    QvPianettaHead head;
    u8 kind[4] = {'B', 'I', 'N', ' '};
    u8 size[4] = {};
};
static_assert(sizeof(QvPianettaBeginHead) == 15);

// End and Abort: the head, 00, F7.
struct QvPianettaShortMessage {
    QvPianettaHead head;
    u8 zero = 0;
    u8 end = 0xF7;
};
static_assert(sizeof(QvPianettaShortMessage) == 9);

// A piece up to its packed bytes: the head, the number, count − 1. The
// packed bytes, the check and F7 follow.
struct QvPianettaPieceHead {
    QvPianettaHead head;
    u8 number = 0;
    u8 countLess1 = 0;
};
static_assert(sizeof(QvPianettaPieceHead) == 9);

// The keyboard's accepted and rejected replies: the head, the piece number, F7.
struct QvPianettaPieceReply {
    QvPianettaHead head;
    u8 number = 0;
    u8 end = 0xF7;
};
static_assert(sizeof(QvPianettaPieceReply) == 9);

// The Begin message for an image of size bytes under name: empty when the
// name is 128 bytes or longer or the size lies outside 64 to 32767.
std::vector<u8> QvPianettaBeginMessage(u32 deviceID, u32 size, std::span<const char> name);

// One piece packed from the front of the image bytes still to send: every
// position that is a multiple of 8 collects the top bits of the seven bytes
// after it (bit 6 for the first), the others hold those bytes' low seven
// bits; at most 112 bytes, a partial last group keeps its collecting byte.
struct QvPianettaPackedPiece {
    std::array<u8, kQvPianettaPiecePositions> packed{};
    u32 count = 0;     // positions filled
    u32 consumed = 0;  // image bytes packed
    u8 check = 0;      // exclusive-or of the packed positions
};
QvPianettaPackedPiece QvPackPianettaPiece(std::span<const u8> rest);

// The piece message for a packed piece: count + 11 bytes.
std::vector<u8> QvPianettaPieceMessage(u32 deviceID, u8 number, const QvPianettaPackedPiece& piece);
