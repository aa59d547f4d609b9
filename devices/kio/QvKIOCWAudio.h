// QvKIOCWAudio: the user client of the audio engine's sub-service: streaming,
// the audio format, monitor and record gains and boosts, latency and load
// figures, and the auxiliary data the engine leaves in its shared buffer
// (mapped by open). Owned by the audio-engine service; one thread at a time.
// Every call goes to the driver whatever the client's state and answers its
// result translated by QvErrorTranslatorMac with the default kQvDevErrFailed.
#pragma once

#include "kio/QvKIORunLoopAsync.h"

#include <cstddef>

class QvKIOCWAudio : public QvKIORunLoopAsync {
public:
    enum Selector : u32 {
        kStartStreaming = 2,
        kStopStreaming = 3,
        kGetAudioFormat = 4,
        kGetPPU = 5,
        kSetPPU = 6,
        kCalculateLatency = 7,
        kCPUUsageQuery = 8,
        kMuteMonitorStream = 9,
        kSetMonitorStreamGain = 10,
        kSetMonitorStreamBoost = 11,
        kGetMonitorStreamBoost = 12,
        kSetRecordGain = 13,
        kSetRecordBoost = 14,
        kFillWithAUXData = 15,
        kGetStreamState = 16,
        kGetSRCState = 17,
    };

    // The base open, then MapSharedBuffer on success; answers the open.
    [[nodiscard]] bool open() override;

    [[nodiscard]] QvResult StartStreaming(u8 mode, u32 arg);
    [[nodiscard]] QvResult StopStreaming();
    // Sends the record and takes the driver's 28 bytes back into it, on
    // success only; a null format is refused with kQvErrInvalidParameter.
    [[nodiscard]] QvResult GetAudioFormat(_QvAUDIOFORMAT* format);
    // PPU, latency and load are stored after a failed call too, when they
    // mean nothing.
    [[nodiscard]] QvResult GetPPU(u32& ppu);
    [[nodiscard]] QvResult SetPPU(u32 ppu);
    [[nodiscard]] QvResult CalculateLatency(u32 arg, float& latency);
    [[nodiscard]] QvResult CPUUsageQuery(float& usage);
    [[nodiscard]] QvResult MuteMonitorStream(bool mute, u32 stream);
    [[nodiscard]] QvResult SetMonitorStreamGain(float first, float second, u32 stream);
    [[nodiscard]] QvResult SetMonitorStreamBoost(bool on, u32 stream);
    // Bit 0 of the answer, stored on success only (as are the states below).
    [[nodiscard]] QvResult GetMonitorStreamBoost(bool& on, u32 stream);
    [[nodiscard]] QvResult SetRecordGain(float first, float second, u32 stream);
    [[nodiscard]] QvResult SetRecordBoost(bool on, u32 stream);
    // Asks for bytes of auxiliary data; the driver answers how many 32-bit
    // words are ready. When the call succeeded, bytes is four times that and
    // no more than the mapped shared buffer, copies bytes from the buffer's
    // start to dest; otherwise dest is untouched. Answers the translated
    // result either way.
    [[nodiscard]] QvResult FillWithAUXData(void* dest, u32 bytes);
    [[nodiscard]] QvResult GetStreamState(bool& running);
    [[nodiscard]] QvResult GetSRCState(bool& on);

    // Not offered by this driver: kQvErrNotImplemented without a call.
    [[nodiscard]] QvResult SetDefaultAudioFormat(const _QvAUDIOFORMAT* format);
    [[nodiscard]] QvResult GetDefaultAudioFormat(_QvAUDIOFORMAT* format);
    [[nodiscard]] QvResult SetForceFormat(bool force);
    [[nodiscard]] QvResult GetForceFormat(bool& force);

private:
    [[nodiscard]] QvResult CallCode(u32 selector, std::span<const u64> scalarsIn = {}, std::span<u64> scalarsOut = {});
    [[nodiscard]] QvResult GetBit(u32 selector, std::span<const u64> scalarsIn, bool& value);
    [[nodiscard]] QvResult SetGain(u32 selector, float first, float second, u32 stream);
};
