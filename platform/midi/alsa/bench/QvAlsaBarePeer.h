// The benchmark's peer for the ALSA codec wrapper: a bare loop that calls
// the ALSA MIDI event encoder and decoder directly, bytes to events to bytes.
// Kept here, beside the wrapper, so that ALSA headers stay under platform/.
// One owner, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct snd_midi_event;

class QvAlsaBarePeer {
public:
    explicit QvAlsaBarePeer(std::size_t sysExPieceBytes);
    ~QvAlsaBarePeer();
    QvAlsaBarePeer(const QvAlsaBarePeer&) = delete;
    QvAlsaBarePeer& operator=(const QvAlsaBarePeer&) = delete;

    // Appends the decoded bytes of every event the bytes encode to.
    void RoundTrip(const std::uint8_t* bytes, std::size_t count, std::vector<std::uint8_t>& out);

private:
    snd_midi_event* encoder = nullptr;
    snd_midi_event* decoder = nullptr;
    std::vector<std::uint8_t> buffer;
};
