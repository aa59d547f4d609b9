/*
 * Runs raw MIDI bytes through ALSA's encoder and decoder, one event at a time, and appends the
 * result to the caller's vector. Both keep their state between calls, so a message may be split
 * over two.
 */
#include "QvAlsaBarePeer.h"

#include <alsa/asoundlib.h>

#include <cstdlib>

QvAlsaBarePeer::QvAlsaBarePeer(std::size_t sysExPieceBytes) : buffer(sysExPieceBytes + 16)
{
    if (snd_midi_event_new(sysExPieceBytes, &encoder) < 0 || snd_midi_event_new(sysExPieceBytes, &decoder) < 0)
        std::abort();  // out of memory before the benchmark starts
    // Every message is written with its status byte, even where the input used running status.
    snd_midi_event_no_status(decoder, 1);
}

QvAlsaBarePeer::~QvAlsaBarePeer()
{
    snd_midi_event_free(encoder);
    snd_midi_event_free(decoder);
}

void QvAlsaBarePeer::RoundTrip(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out)
{
    snd_seq_event_t event;
    while (count > 0) {
        snd_seq_ev_clear(&event);
        const long used = snd_midi_event_encode(encoder, bytes, long(count), &event);
        if (used <= 0)
            return;
        bytes += used;
        count -= std::size_t(used);
        // The bytes ended inside a message; the encoder holds them for the next call.
        if (event.type == SND_SEQ_EVENT_NONE)
            continue;
        const long written = snd_midi_event_decode(decoder, buffer.data(), long(buffer.size()), &event);
        if (written > 0)
            out.insert(out.end(), buffer.data(), buffer.data() + written);
    }
}
