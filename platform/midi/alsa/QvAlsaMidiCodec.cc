#include "QvAlsaMidiCodec.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cerrno>

namespace {

// The most bytes one short event decodes to: a 14-bit parameter number and
// value become four controller messages of three bytes.
constexpr std::size_t kShortEventBytes = 12;

}  // namespace

QvAlsaMidiCodec::QvAlsaMidiCodec(std::size_t sysExPieceBytes)
    : scratch(std::max(sysExPieceBytes, kShortEventBytes))
{
    if (snd_midi_event_new(sysExPieceBytes, &codec) < 0) {
        codec = nullptr;
        return;
    }
    // Every decoded message carries its status byte, so each packet stands on its own.
    snd_midi_event_no_status(codec, 1);
}

QvAlsaMidiCodec::~QvAlsaMidiCodec()
{
    if (codec != nullptr)
        snd_midi_event_free(codec);
}

void QvAlsaMidiCodec::Encode(const std::uint8_t* bytes, std::size_t count, EventSink sink, void* context)
{
    if (codec == nullptr)
        return;
    snd_seq_event_t event;
    while (count > 0) {
        snd_seq_ev_clear(&event);
        const long used = snd_midi_event_encode(codec, bytes, long(count), &event);
        if (used <= 0)
            return;  // cannot happen for a codec that exists: every byte is taken
        bytes += used;
        count -= std::size_t(used);
        if (event.type != SND_SEQ_EVENT_NONE)
            sink(event, context);
    }
}

bool QvAlsaMidiCodec::Decode(const snd_seq_event& event, std::vector<std::uint8_t>& out)
{
    if (codec == nullptr)
        return false;
    const std::size_t room = snd_seq_ev_is_variable(&event) ? event.data.ext.len : kShortEventBytes;
    if (scratch.size() < room)
        scratch.resize(room);
    const long written = snd_midi_event_decode(codec, scratch.data(), long(scratch.size()), &event);
    if (written <= 0)
        return false;
    out.insert(out.end(), scratch.data(), scratch.data() + written);
    return true;
}

void QvAlsaMidiCodec::Reset()
{
    if (codec != nullptr) {
        snd_midi_event_reset_encode(codec);
        snd_midi_event_reset_decode(codec);
    }
}

QvMidiResult QvAlsaSendResult(long alsaAnswer)
{
    if (alsaAnswer >= 0)
        return kQvMidiOK;
    switch (-alsaAnswer) {
    case EAGAIN: return kQvMidiStatusBusy;
    case ENOENT:
    case ENXIO:
    case ENODEV: return kQvMidiErrInvalidRef;
    default: return kQvMidiErrSendFailed;
    }
}
