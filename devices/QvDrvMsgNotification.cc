/*
 * Turns the argument array of one driver notification into a notice. The argument count picks the
 * form: a block in memory, or guitar MIDI held in the arguments themselves. Both paths store the
 * token as soon as it can be read and the kind last, so a refused notice keeps kind kNothing.
 */
#include "QvDrvMsgNotification.h"

#include <cstring>

namespace {

u64 Value(void* arg)
{
    return u64(reinterpret_cast<uintptr_t>(arg));
}

u32 ReadWord(const u8* at)
{
    u32 value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

QvResult DecodeBlock(void* const* args, u32 count, QvDrvMsgNotice& notice)
{
    if (count < 2 || args[0] == nullptr)
        return kQvErrInvalidParameter;
    const u8* block = static_cast<const u8*>(args[0]);
    const u64 size = Value(args[1]);
    if (size < 4)
        return kQvErrInvalidParameter;
    notice.hasToken = true;
    notice.token = ReadWord(block);
    // A block of 4 to 11 bytes is refused with its token already set. The smallest one accepted
    // has 20 bytes: 12 of header and 8 for a message without parameters.
    if (size < QvDrvMsgNotification::kBlockHeaderLength || size > QvDrvMsgNotification::kMaxBlockLength)
        return kQvErrInvalidParameter;
    const u32 header = QvDrvMsgNotification::kBlockHeaderLength;
    if (QvFailed(QvDriverMessageService::UnMarshal(block + header, size_t(size - header), notice.message)))
        return kQvErrInvalidParameter;
    notice.callbackHandle = ReadWord(block + 4);
    notice.contextHandle = ReadWord(block + 8);
    notice.kind = QvDrvMsgNotice::Kind::kCallbackMessage;
    return kQvOK;
}

QvResult DecodeGuitarMidi(void* const* args, u32 count, QvDrvMsgNotice& notice)
{
    notice.hasToken = true;
    notice.token = u32(Value(args[0]));
    // Five to seven arguments carry no bytes; leaving here also keeps the subtraction below from
    // wrapping.
    if (count <= QvDrvMsgNotification::kGuitarFrameArgs)
        return kQvOK;
    const u32 bytes = count - QvDrvMsgNotification::kGuitarFrameArgs;
    if (bytes > QvDrvMsgNotice::kMaxMidiBytes)
        return kQvErrInvalidParameter;
    // With 10 arguments there are 3 bytes, the low 8 bits of arguments 2 to 4; arguments 5 to 9
    // are padding.
    for (u32 i = 0; i < bytes; ++i)
        notice.midi[i] = u8(Value(args[2 + i]));
    notice.midiCount = bytes;
    notice.kind = QvDrvMsgNotice::Kind::kGuitarMidi;
    return kQvOK;
}

}  // namespace

QvResult QvDrvMsgNotification::Decode(void* const* args, u32 count, QvDrvMsgNotice& notice)
{
    if (args == nullptr)
        return kQvErrInvalidParameter;
    return count < kGuitarMinArgs ? DecodeBlock(args, count, notice) : DecodeGuitarMidi(args, count, notice);
}
