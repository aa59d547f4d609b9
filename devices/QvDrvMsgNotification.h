// Reads one notification of the driver's message channel, as the kernel
// user client hands it over (its array of pointer-sized arguments), into
// what the pipe does with it: a callback message for a registered pair,
// guitar MIDI bytes, or nothing; and the token to acknowledge, when one
// could be read. Everything in it is outside input and is bounded here. Pure
// function of its input; the pipe calls it on its I/O thread, the fuzz
// target anywhere.
//
// Fewer than 5 arguments: argument 0 is the address, argument 1 the size of
// a block {u32 token, u32 callback handle, u32 context handle, marshalled
// message}. Five or more: guitar MIDI [token, 0, byte 0 ... byte n-1, five
// padding words], n being the argument count less 7.
#pragma once

#include "QvDriverMessageService.h"

#include <array>

struct QvDrvMsgNotice {
    enum class Kind {
        kNothing,          // refused, or nothing to hand on
        kCallbackMessage,  // message for the pair (callbackHandle, contextHandle)
        kGuitarMidi,       // midi[0 .. midiCount - 1]
    };

    static constexpr u32 kMaxMidiBytes = 256;

    Kind kind = Kind::kNothing;
    bool hasToken = false;
    u32 token = 0;
    u32 callbackHandle = 0;
    u32 contextHandle = 0;
    QvDrvMsgParts message;  // points into the notification's block
    u32 midiCount = 0;
    std::array<u8, kMaxMidiBytes> midi;
};

class QvDrvMsgNotification {
public:
    // The block header: token, callback handle, context handle.
    static constexpr u32 kBlockHeaderLength = 12;
    // Larger blocks are refused.
    static constexpr u64 kMaxBlockLength = kBlockHeaderLength + QvDriverMessageService::kMaxMessageLength;
    // Arguments around the guitar's MIDI bytes: token, 0 and five padding words.
    static constexpr u32 kGuitarFrameArgs = 7;
    // Fewer arguments mean a callback block.
    static constexpr u32 kGuitarMinArgs = 5;

    // Fills notice from the driver's arguments; the block an argument points
    // to must hold the size its neighbour gives. kQvOK when there is
    // something to do or nothing was wrong (a guitar notification with no
    // bytes); kQvErrInvalidParameter when the notification is refused, with
    // kind kNothing and the token still set when it could be read.
    [[nodiscard]] static QvResult Decode(void* const* args, u32 count, QvDrvMsgNotice& notice);
};
