// QvDirectMidiMac_SPSI: the direct MIDI service of the guitar interfaces
// whose MIDI travels through the kernel driver's serial interface. Its
// output goes out as driver message 0x90000: a header word (the byte count,
// then 0x81 0x42) and one 32-bit word per byte; its input is what the
// driver message pipe hands in (registration flag 5), assembled by the route
// parser and delivered on the pipe's I/O thread. Owned by the guitar
// interface's control, which hands it the pipe with InitDrvMsg and makes it
// the pipe's guitar MIDI sink; the pipe outlives it or detaches it first.
#pragma once

#include "services/QvSTDirectMidiMac.h"

#include "QvDrvMsgServiceMac.h"

#include <mutex>
#include <vector>

class QvDirectMidiMac_SPSI final : public QvSTDirectMidiMac, public QvDrvMsgMidiSink {
public:
    // The registration flag under which the driver forwards the guitar's MIDI.
    static constexpr u8 kGuitarRegistrationFlag = 5;
    // Bytes 2 and 3 of the header word.
    static constexpr u8 kHeaderMark[2] = {0x81, 0x42};
    // The pause after a send of more than kLongSendWords words, else kShortPauseMs.
    static constexpr u32 kLongSendWords = 128;
    static constexpr u32 kLongPauseMs = 200;
    static constexpr u32 kShortPauseMs = 1;

    // interface belongs to the caller and outlives this object.
    explicit QvDirectMidiMac_SPSI(QvIOUSBInterface* interface);
    // Leaves the pipe (guitar sink cleared, its use of the pipe closed),
    // then ends I/O as the base.
    ~QvDirectMidiMac_SPSI() override;

    // Stores the pipe, opens it and registers for the guitar's MIDI: 0, or
    // the pipe's failure (the pipe is then kept for sends, which fail while
    // it is closed). Null, or a second call, changes nothing and answers
    // kQvErrInvalidParameter.
    [[nodiscard]] QvResult InitDrvMsg(QvDrvMsgServiceMac* service);

    // kQvErrOutOfMemory for null or empty bytes, kQvErrInvalidParameter for
    // more than the header word counts; else what BuildAndSendLyrantMidi
    // answers, after the pause that paces the driver. Any thread; sends are
    // serialised.
    [[nodiscard]] QvResult SendMIDIBytes(const u8* bytes, u32 length) override;

    // Sends the size bytes of words (the header word first, then one word
    // per MIDI byte) as message 0x90000, the header filled in here:
    // kQvErrOutOfMemory for null words, a size below 8 or a message longer
    // than the pipe sends; kQvErrInvalidParameter for a size that is no whole
    // number of words or counts more MIDI bytes than the header holds;
    // kQvErrFailure without a pipe or when the pipe refuses.
    [[nodiscard]] QvResult BuildAndSendLyrantMidi(u32* words, u32 size);

    // From the pipe, on its I/O thread.
    void DriverMidiInput(const u8* bytes, u32 count) override;
    void DriverMessagesDetached() override;

private:
    [[nodiscard]] QvResult SendMarshaled(const u32* words, u32 size);

    // Serialises sends; the send buffers grow to the longest send and stay.
    std::mutex sendMutex;
    std::vector<u32> words;
    std::vector<u8> message;

    // Guards the pipe pointer; held across a send, never while calling the
    // pipe's open, close or registration (it detaches its sinks under its
    // own lock).
    std::mutex serviceMutex;
    QvDrvMsgServiceMac* service = nullptr;
    bool pipeOpened = false;  // this object holds one use of the pipe
};
