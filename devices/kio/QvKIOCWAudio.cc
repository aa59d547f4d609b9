/*
 * Turns audio-engine requests into numbered driver calls and translates their outcome into
 * QvResult codes. Plain scalar requests pass through CallCode, one-bit answers through GetBit and
 * gain pairs through SetGain, while the format record travels as a block in both directions.
 * Auxiliary data alone arrives through shared memory, so it depends on open having mapped the
 * buffer.
 */
#include "kio/QvKIOCWAudio.h"

#include "QvDeviceCodes.h"
#include "QvErrorTranslatorMac.h"

#include <cstring>

bool QvKIOCWAudio::open()
{
    // The base open has to come first, because MapSharedBuffer attempts nothing until the client
    // counts as opened.
    if (!QvKIO::open())
        return false;
    // Without the buffer only the auxiliary data fails, which checks for it.
    static_cast<void>(MapSharedBuffer());
    return true;
}

QvResult QvKIOCWAudio::CallCode(u32 selector, std::span<const u64> scalarsIn, std::span<u64> scalarsOut)
{
    // Without a connection CallScalar gives kQvIOReturnError, which is translated just like a
    // failure reported by the driver.
    return QvErrorTranslatorMac(CallScalar(selector, scalarsIn, scalarsOut), kQvDevErrFailed);
}

QvResult QvKIOCWAudio::StartStreaming(u8 mode, u32 arg)
{
    // Scalars are matched by position, each widened to 64 bits: mode first, then arg.
    const u64 in[] = {mode, arg};
    return CallCode(kStartStreaming, in);
}

QvResult QvKIOCWAudio::StopStreaming()
{
    return CallCode(kStopStreaming);
}

QvResult QvKIOCWAudio::GetAudioFormat(_QvAUDIOFORMAT* format)
{
    if (format == nullptr)
        return kQvErrInvalidParameter;
    // The reply lands in a separate record, so a failed or short one leaves the caller's format as
    // it was sent.
    _QvAUDIOFORMAT reply;
    const QvResult result = QvErrorTranslatorMac(CallMethod(kGetAudioFormat, {.blockIn = format,
                                                                              .blockInSize = sizeof *format,
                                                                              .blockOut = &reply,
                                                                              .blockOutSize = sizeof reply}),
                                                 kQvDevErrFailed);
    if (QvSucceeded(result))
        *format = reply;
    return result;
}

QvResult QvKIOCWAudio::GetPPU(u32& ppu)
{
    // Starts at zero, so a call that fails before anything is written stores 0 in ppu.
    u64 answer[1] = {};
    const QvResult result = CallCode(kGetPPU, {}, answer);
    ppu = u32(answer[0]);
    return result;
}

QvResult QvKIOCWAudio::SetPPU(u32 ppu)
{
    const u64 in[] = {ppu};
    return CallCode(kSetPPU, in);
}

QvResult QvKIOCWAudio::CalculateLatency(u32 arg, float& latency)
{
    const u64 in[] = {arg};
    u64 answer[1] = {};
    const QvResult result = CallCode(kCalculateLatency, in, answer);
    // The low 32 bits are converted as an integer, not reinterpreted as float bits: an answer of
    // 256 becomes 256.0. Above 16777216 a float no longer holds every integer, so 16777217 becomes
    // 16777216.0.
    latency = float(u32(answer[0]));
    return result;
}

QvResult QvKIOCWAudio::CPUUsageQuery(float& usage)
{
    u64 answer[1] = {};
    const QvResult result = CallCode(kCPUUsageQuery, {}, answer);
    // Converted from an integer as in CalculateLatency, so the figure has no fractional part.
    usage = float(u32(answer[0]));
    return result;
}

QvResult QvKIOCWAudio::MuteMonitorStream(bool mute, u32 stream)
{
    // The bool widens to 0 or 1.
    const u64 in[] = {mute, stream};
    return CallCode(kMuteMonitorStream, in);
}

QvResult QvKIOCWAudio::SetMonitorStreamGain(float first, float second, u32 stream)
{
    return SetGain(kSetMonitorStreamGain, first, second, stream);
}

QvResult QvKIOCWAudio::SetMonitorStreamBoost(bool on, u32 stream)
{
    const u64 in[] = {on, stream};
    return CallCode(kSetMonitorStreamBoost, in);
}

QvResult QvKIOCWAudio::GetMonitorStreamBoost(bool& on, u32 stream)
{
    const u64 in[] = {stream};
    return GetBit(kGetMonitorStreamBoost, in, on);
}

QvResult QvKIOCWAudio::SetRecordGain(float first, float second, u32 stream)
{
    return SetGain(kSetRecordGain, first, second, stream);
}

QvResult QvKIOCWAudio::SetRecordBoost(bool on, u32 stream)
{
    const u64 in[] = {on, stream};
    return CallCode(kSetRecordBoost, in);
}

QvResult QvKIOCWAudio::FillWithAUXData(void* dest, u32 bytes)
{
    // The request counts bytes but the answer counts 32-bit words, hence the factor of four below.
    const u64 in[] = {bytes};
    u64 answer[1] = {};
    const QvResult result = CallCode(kFillWithAUXData, in, answer);
    // The word count is the driver's: it must match the request and the
    // bytes must lie inside the mapped buffer.
    const u64 readyBytes = 4 * u64(u32(answer[0]));
    // For bytes = 64 the driver must answer 16 words. A request that is not a multiple of four,
    // such as 66, matches no answer and copies nothing. The product is formed in 64 bits, since
    // 0x40000000 words would wrap to 0 in 32 bits and match a request for 0 bytes.
    if (QvSucceeded(result) && dest != nullptr && readyBytes == bytes && SharedBuffer() != nullptr &&
        bytes <= SharedBufferSize())
        std::memcpy(dest, SharedBuffer(), bytes);
    return result;
}

QvResult QvKIOCWAudio::GetStreamState(bool& running)
{
    return GetBit(kGetStreamState, {}, running);
}

QvResult QvKIOCWAudio::GetSRCState(bool& on)
{
    return GetBit(kGetSRCState, {}, on);
}

QvResult QvKIOCWAudio::SetDefaultAudioFormat(const _QvAUDIOFORMAT*)
{
    return kQvErrNotImplemented;
}

QvResult QvKIOCWAudio::GetDefaultAudioFormat(_QvAUDIOFORMAT*)
{
    return kQvErrNotImplemented;
}

QvResult QvKIOCWAudio::SetForceFormat(bool)
{
    return kQvErrNotImplemented;
}

QvResult QvKIOCWAudio::GetForceFormat(bool&)
{
    return kQvErrNotImplemented;
}

QvResult QvKIOCWAudio::GetBit(u32 selector, std::span<const u64> scalarsIn, bool& value)
{
    u64 answer[1] = {};
    const QvResult result = CallCode(selector, scalarsIn, answer);
    // Bits above the lowest are ignored: an answer of 3 gives true, 2 gives false.
    if (QvSucceeded(result))
        value = (answer[0] & 1) != 0;
    return result;
}

QvResult QvKIOCWAudio::SetGain(u32 selector, float first, float second, u32 stream)
{
    // One call carries both kinds of input: the stream as a scalar, the two floats as a block. The
    // block is passed by pointer to the local gains, which has to live until the call returns.
    const u64 in[] = {stream};
    const QvKIOGainPair gains{first, second};
    return QvErrorTranslatorMac(CallMethod(selector, {.scalarsIn = in, .blockIn = &gains, .blockInSize = sizeof gains}),
                                kQvDevErrFailed);
}
