// The ALSA MIDI event codec (snd_midi_event) behind a small interface: MIDI
// bytes, running status allowed, become sequencer events, and events become
// MIDI bytes with a full status byte on every message. A SysEx longer than
// the piece size goes out as several SysEx events of at most that many
// bytes, in order. Owned by one sequencer client's sender or reader and used
// on one thread at a time; it needs no kernel device, so tests and the
// benchmark run it anywhere.
#pragma once

#include "QvMidiPlatform.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct snd_seq_event;
struct snd_midi_event;

class QvAlsaMidiCodec {
public:
    // Receives each event the encoder completes; the event and its SysEx
    // bytes are valid during the call only. Its source, destination and
    // queue are left for the caller to set.
    using EventSink = void (*)(snd_seq_event& event, void* context);

    explicit QvAlsaMidiCodec(std::size_t sysExPieceBytes);
    ~QvAlsaMidiCodec();
    QvAlsaMidiCodec(const QvAlsaMidiCodec&) = delete;
    QvAlsaMidiCodec& operator=(const QvAlsaMidiCodec&) = delete;

    // False when ALSA could not make the codec (out of memory).
    bool IsReady() const { return codec != nullptr; }

    // Encodes the bytes, handing each completed event to the sink. The state
    // (running status, an open SysEx) carries over to the next call.
    void Encode(const std::uint8_t* bytes, std::size_t count, EventSink sink, void* context);
    // Appends the MIDI bytes of one event to out; false, with out unchanged,
    // for an event that carries no MIDI bytes (connections, queue control).
    bool Decode(const snd_seq_event& event, std::vector<std::uint8_t>& out);
    // Forgets running status and any open SysEx, both ways.
    void Reset();

private:
    snd_midi_event* codec = nullptr;
    std::vector<std::uint8_t> scratch;  // one decoded event
};

// What an ALSA send answer means to the MIDI platform: success, the busy
// status for a full output pool (EAGAIN), a reference to a client or port
// that is gone, or a failed send.
QvMidiResult QvAlsaSendResult(long alsaAnswer);
