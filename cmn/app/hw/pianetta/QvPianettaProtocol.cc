/*
 * Builds the update's longer messages, whose bytes between F0 and F7 must stay below 0x80. Image
 * bytes therefore pass through QvPackPianettaPiece first, and QvPianettaPieceMessage frames what
 * it packed.
 */
#include "QvPianettaProtocol.h"

#include <algorithm>
#include <cstring>

std::vector<u8> QvPianettaBeginMessage(u32 deviceID, u32 size, std::span<const char> name)
{
    if (name.size() > kQvPianettaMaxNameLength || size < kQvPianettaMinImageSize || size > kQvPianettaMaxImageSize)
        return {};
    QvPianettaBeginHead head;
    head.head = QvPianettaHead(deviceID, kQvPianettaBegin);
    // 300 is 2 * 128 + 44 and becomes 2C 02 00 00; the largest size, 32767, becomes 7F 7F 01 00.
    for (u32 i = 0; i < sizeof head.size; ++i)
        head.size[i] = u8(size >> (7 * i) & 0x7F);
    std::vector<u8> message(sizeof head + name.size() + 1);
    std::memcpy(message.data(), &head, sizeof head);
    std::memcpy(message.data() + sizeof head, name.data(), name.size());
    message.back() = 0xF7;
    return message;
}

QvPianettaPackedPiece QvPackPianettaPiece(std::span<const u8> rest)
{
    constexpr u32 kGroup = 7;
    QvPianettaPackedPiece piece;
    const u32 take = u32(std::min<size_t>(rest.size(), kQvPianettaPieceImageBytes));
    // 112 bytes make 16 groups and fill all 128 positions; 76 bytes make 11 groups, the last with
    // 6 bytes, and take 87.
    for (u32 first = 0; first < take; first += kGroup) {
        const u32 collector = piece.count++;
        u8 topBits = 0;
        for (u32 i = 0; i < kGroup && first + i < take; ++i) {
            const u8 byte = rest[first + i];
            // 0x85 as a group's first byte sets 0x40 here and is packed as 0x05.
            topBits |= u8((byte >> 7) << (6 - i));
            piece.packed[piece.count++] = byte & 0x7F;
        }
        piece.packed[collector] = topBits;
    }
    piece.consumed = take;
    for (u32 i = 0; i < piece.count; ++i)
        piece.check ^= piece.packed[i];
    return piece;
}

std::vector<u8> QvPianettaPieceMessage(u32 deviceID, u8 number, const QvPianettaPackedPiece& piece)
{
    QvPianettaPieceHead head;
    head.head = QvPianettaHead(deviceID, kQvPianettaPiece);
    head.number = number;
    // 128 positions fit seven bits as 7F; the piece must not be empty, as a count of 0 would wrap
    // to FF.
    head.countLess1 = u8(piece.count - 1);
    std::vector<u8> message(sizeof head + piece.count + 2);
    std::memcpy(message.data(), &head, sizeof head);
    std::memcpy(message.data() + sizeof head, piece.packed.data(), piece.count);
    message[sizeof head + piece.count] = piece.check;
    message.back() = 0xF7;
    return message;
}
