// The level-meter read the audio engine, Sidemon and plug-in DSP interfaces
// share: outputs preset to a cleared meter, the interface's meter id already
// turned into the source's index, the source's record copied out on success.
// A pure helper; it runs on its caller's thread.
#pragma once

#include "QvDeviceCodes.h"
#include "services/QvMeterSystemService.h"

#include <array>

// The index a meter id outside its interface's table becomes; every meter
// source refuses it.
constexpr u32 kQvNoMeter = 0x7FFFFFFF;

template <size_t N>
constexpr u32 QvMeterIndex(const std::array<u8, N>& table, u32 id)
{
    return id < N ? table[id] : kQvNoMeter;
}

// source: anything with PollLevelMeter(u32, _QvLvlMeterStruct*); null when
// the interface is not open (kQvDevErrUnavailable).
template <class Source>
QvResult QvPollMeter(Source* source, u32 index, float* level, bool* clip)
{
    if (level)
        *level = _QvLvlMeterStruct::kClearedLevel;
    if (clip)
        *clip = false;
    if (!source)
        return kQvDevErrUnavailable;
    _QvLvlMeterStruct meter;
    const QvResult result = source->PollLevelMeter(index, &meter);
    if (QvFailed(result))
        return result;
    if (level)
        *level = meter.level;
    if (clip)
        *clip = meter.clip != 0;
    return result;
}
