/*
 * Turns a chain of humps into one packet and a packet back into humps. Write lays down the magic,
 * four version digits, the app id and version, each hump and a closing END, then scrambles what
 * follows the header if the version calls for it. Read checks magic and version, unscrambles in
 * the caller's buffer and lets Reader walk the rest as a state machine that moves each finished
 * hump into the result. Both directions must agree on field order and byte order, so a change to
 * one needs the same change in the other.
 */
#include "QvTolvexPacket.h"

#include "QvStringEx.h"
#include "QvTolvexCodes.h"
#include "QvTrace.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace QvTolvexPacket {

namespace {

const u8 kMagic[4] = {'Q', 'v', 'C', 'L'};

bool Append(QvExpandingBuffer& packet, const void* data, size_t length)
{
    // An attribute without data gives a null pointer, so zero length succeeds here without
    // reaching AddData.
    return length == 0 || packet.AddData(data, length);
}

// The app version travels big-endian and attribute lengths little-endian: 5 is 00 00 00 05 in the
// first and 05 00 00 00 in the second.
bool AppendU32(QvExpandingBuffer& packet, u32 value, bool bigEndian)
{
    const u8 little[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
    const u8 big[4] = {u8(value >> 24), u8(value >> 16), u8(value >> 8), u8(value)};
    return Append(packet, bigEndian ? big : little, 4);
}

bool AppendEnd(QvExpandingBuffer& packet, u8 result)
{
    // The result takes the place of the tag's fourth character, so the reader gets the end mark
    // and the result in one four-byte read.
    const u8 end[4] = {'E', 'N', 'D', result};
    return Append(packet, end, 4);
}

bool AppendHump(QvExpandingBuffer& packet, const QvTolvexHump& hump)
{
    bool ok = Append(packet, hump.GetSystem().bytes, 4) && Append(packet, hump.GetCommand().bytes, 4);
    for (const QvTolvexAttrib* attribute = hump.GetFirstAttribute(); ok && attribute != nullptr;
         attribute = attribute->GetNext()) {
        ok = Append(packet, attribute->GetAttrib().bytes, 4) &&
             AppendU32(packet, attribute->GetDataLength(), false) &&
             Append(packet, attribute->GetData(), attribute->GetDataLength());
    }
    return ok && AppendEnd(packet, hump.GetResultCode());
}

// The bytes the writer makes for the chain; one block of this size holds
// the whole packet.
size_t PacketSize(const QvTolvexHump* first)
{
    // 16 bytes are magic, digits, app id and app version, 4 the closing END. A hump adds 12 for
    // system, command and its END, an attribute 8 for tag and length. One hump with one 4-byte
    // attribute makes 20 + 12 + 8 + 4 = 44.
    size_t size = 16 + 4;
    for (const QvTolvexHump* hump = first; hump != nullptr; hump = hump->GetNext()) {
        size += 12;
        for (const QvTolvexAttrib* attribute = hump->GetFirstAttribute(); attribute != nullptr;
             attribute = attribute->GetNext())
            size += 8 + size_t(attribute->GetDataLength());
    }
    return size;
}

// The version digits as the string class reads a number: 0 for no number,
// a negative value as it reads.
i32 ReadVersion(const u8* bytes)
{
    // The digits have no terminator in the packet, so they are copied with one.
    char text[5] = {char(bytes[0]), char(bytes[1]), char(bytes[2]), char(bytes[3]), 0};
    return QvStringEx(text).GetDecNum();
}

// Reads the humps after the header; the state machine of the format.
class Reader {
public:
    Reader(const u8* bytes, u32 length, u32 version) : bytes(bytes), length(length), version(version) {}

    // Each pass moves the position, changes the state or sets an error, so the loop ends on any
    // input.
    QvResult Run(ReadResult& read)
    {
        // Below version 3 the humps are expected straight after the header, with no app id or
        // version.
        State state = version >= 3 ? State::kAppHeader : State::kSystem;
        std::unique_ptr<QvTolvexHump> current(NewHump());
        if (current == nullptr)
            return kQvErrOutOfMemory;
        QvResult error = kQvOK;
        while (position < length && QvSucceeded(error)) {
            switch (state) {
            case State::kAppHeader:
                ReadAppHeader(*current);
                state = State::kSystem;
                break;
            case State::kSystem: {
                QvTOLVEXTAG tag;
                if (!Tag(tag)) {
                    _Trace("Invalid Syst Word.\n", 0);
                    error = kQvTolvexErrBadPacket;
                } else if (tag.IsEnd()) {
                    read.packetResult = tag.bytes[3];
                    // A hump is always made ahead of its data, so the one waiting when the closing
                    // END arrives is dropped. A packet without humps is therefore valid and gives
                    // an empty list.
                    current.reset();
                    state = State::kPacketEnd;
                } else {
                    current->SetSystem(tag);
                    state = State::kCommand;
                }
                break;
            }
            case State::kCommand: {
                QvTOLVEXTAG tag;
                if (!Tag(tag)) {
                    _Trace("Invalid Command word - tolvex chunk too small.\n", 0);
                    error = kQvTolvexErrBadPacket;
                } else {
                    current->SetCommand(tag);
                    state = State::kAttribute;
                }
                break;
            }
            case State::kAttribute:
                error = ReadAttribute(*current, state);
                break;
            case State::kHumpEnd:
                // This runs one pass after the hump's END was read. If the data stops at that END,
                // the hump is not delivered and the check after the loop fails the packet.
                read.humps.push_back(std::move(current));
                // Only the first hump receives the app id and app version; later ones keep the
                // defaults for both.
                current.reset(NewHump());
                if (current == nullptr)
                    error = kQvErrOutOfMemory;
                state = State::kSystem;
                break;
            case State::kPacketEnd:
                // Bytes after the closing END are skipped, not refused.
                position = length;
                break;
            }
        }
        // Data that runs out before the closing END is an error, even at a hump boundary.
        if (QvSucceeded(error) && state != State::kPacketEnd)
            error = kQvTolvexErrBadPacket;
        return error;
    }

private:
    enum class State { kAppHeader, kSystem, kCommand, kAttribute, kHumpEnd, kPacketEnd };

    QvTolvexHump* NewHump() const
    {
        QvTolvexHump* hump = new (std::nothrow) QvTolvexHump();
        if (hump != nullptr)
            hump->SetTolvexVersion(version);
        return hump;
    }

    // The position must never pass the length, or this unsigned difference would wrap to a huge
    // count.
    u32 Remaining() const { return length - position; }

    bool Tag(QvTOLVEXTAG& tag)
    {
        if (Remaining() < 4) {
            tag = QvTOLVEXTAG();
            return false;
        }
        tag = QvTOLVEXTAG::FromBytes(bytes + position);
        position += 4;
        return true;
    }

    bool Word(u32& value, bool bigEndian)
    {
        if (Remaining() < 4)
            return false;
        const u8* word = bytes + position;
        value = bigEndian ? (u32(word[0]) << 24) | (u32(word[1]) << 16) | (u32(word[2]) << 8) | u32(word[3])
                          : u32(word[0]) | (u32(word[1]) << 8) | (u32(word[2]) << 16) | (u32(word[3]) << 24);
        position += 4;
        return true;
    }

    void ReadAppHeader(QvTolvexHump& hump)
    {
        QvTOLVEXTAG appId;
        // A header cut short is only traced and leaves zero values; Run then fails at the next tag
        // or at the end of the data.
        if (!Tag(appId))
            _Trace("Invalid app id.\n", 0);
        u32 appVersion = 0;
        if (!Word(appVersion, true))
            _Trace("Invalid app version.\n", 0);
        hump.SetAppId(appId);
        hump.SetAppVersion(appVersion);
    }

    QvResult ReadAttribute(QvTolvexHump& hump, State& state)
    {
        QvTOLVEXTAG tag;
        if (!Tag(tag)) {
            _Trace("Invalid Attribute word - tolvex chunk too small.\n", 0);
            return kQvTolvexErrBadAttribute;
        }
        // Three characters decide, so ENDX would close the hump with result 'X' and cannot name an
        // attribute.
        if (tag.IsEnd()) {
            hump.SetResultCode(tag.bytes[3]);
            state = State::kHumpEnd;
            return kQvOK;
        }
        u32 size = 0;
        if (!Word(size, false)) {
            _Trace("Invalid attrib size.\n", 0);
            return kQvTolvexErrBadAttribute;
        }
        // Comparing with what remains avoids the sum position + size, which could wrap for a size
        // near 0xFFFFFFFF. Size 0 passes and gives an attribute without data.
        if (size > Remaining()) {
            _Trace("Invalid tolvex data chunk size.\n", 0);
            return kQvTolvexErrBadAttribute;
        }
        QvTolvexAttrib* attribute = new (std::nothrow) QvTolvexAttrib(tag, bytes + position, size);
        if (attribute == nullptr || attribute->GetDataLength() != size) {
            delete attribute;
            return kQvErrOutOfMemory;
        }
        static_cast<void>(hump.AddAttribute(attribute));
        position += size;
        return kQvOK;
    }

    const u8* bytes;
    u32 length;
    u32 version;
    u32 position = kHeaderSize;
};

}  // namespace

// XOR undoes itself, so the same call scrambles and restores, provided the length is the same, as
// count enters each key byte. With count 20, byte 3 uses (3 ^ 20) + 3 = 26, XORed with
// kScrambleKey. The header stays plain, so the version can be read first.
QvResult EncryptDecrypt(u8* bytes, u32 length)
{
    if (bytes == nullptr || length < kHeaderSize)
        return kQvTolvexErrBadPacket;
    const u32 count = length - kHeaderSize;
    for (u32 i = 0; i < count; ++i)
        bytes[kHeaderSize + i] ^= u8((((i ^ count) + i) & 0xFF) ^ kScrambleKey);
    return kQvOK;
}

// The packet's version, app id and app version come from the first hump; those of later humps are
// not written. After a failure the packet may hold part of the data.
QvResult Write(const QvTolvexHump* first, QvExpandingBuffer& packet)
{
    if (first == nullptr)
        return kQvTolvexErrBadPacket;
    char digits[16];
    // The modulo keeps the field at four digits: 5 becomes 0005.
    std::snprintf(digits, sizeof digits, "%04u", first->GetTolvexVersion() % 10000);
    bool ok = packet.SetDataSize(0) && packet.ExpandBuffer(PacketSize(first)) && Append(packet, kMagic, 4) &&
              Append(packet, digits, 4) && Append(packet, first->GetAppId().bytes, 4) &&
              AppendU32(packet, first->GetAppVersion(), true);
    for (const QvTolvexHump* hump = first; ok && hump != nullptr; hump = hump->GetNext())
        ok = AppendHump(packet, *hump);
    ok = ok && AppendEnd(packet, 0);
    if (!ok)
        return kQvErrOutOfMemory;
    // Scrambling has to come last, because its key depends on the final length.
    if (IsScrambled(first->GetTolvexVersion()))
        static_cast<void>(EncryptDecrypt(packet.GetBufferPtr(), static_cast<u32>(packet.GetDataSize())));
    return kQvOK;
}

QvResult Read(u8* bytes, u32 length, ReadResult& read)
{
    read = ReadResult();
    if (bytes == nullptr || length <= kHeaderSize || std::memcmp(bytes, kMagic, 4) != 0)
        return kQvTolvexErrBadPacket;
    const i32 version = ReadVersion(bytes + 4);
    // Refused before the casts to unsigned below, which would turn a negative number into a very
    // high version.
    if (version <= 0)
        return kQvTolvexErrBadPacket;
    if (IsScrambled(static_cast<u32>(version)))
        static_cast<void>(EncryptDecrypt(bytes, length));
    else if (version >= 6)
        _Trace("WARNING: Unknown tolvex version!\n", 2);
    const QvResult result = Reader(bytes, length, static_cast<u32>(version)).Run(read);
    if (QvFailed(result)) {
        read = ReadResult();
        // A second pass gives the caller's buffer back as it came; after success it stays
        // unscrambled.
        if (IsScrambled(static_cast<u32>(version)))
            static_cast<void>(EncryptDecrypt(bytes, length));
    }
    return result;
}

}  // namespace QvTolvexPacket
