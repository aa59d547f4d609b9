/*
 * Serves the audio engine interface from two services that one list opens and closes together:
 * engine calls go to the service in slot 0, meter calls to the one in slot 1. Each call looks its
 * service up again, so no pointer is kept that could outlast a Close. Meter ids are translated
 * through a table before they reach the meter service.
 */
#include "itf/QvAudioEngineImpl_DevMgr.h"

#include "itf/QvMeterPoll.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "services/QvCWAudioService.h"

namespace {

// The position is the meter id and the value the meter service's index: id 2 polls index 14, id 11
// index 17. A list shorter than kMeterIds would still compile, with the remaining ids silently
// mapped to index 0.
constexpr std::array<u8, QvAudioEngineItf::kMeterIds> kMeterIndexes = {0, 1, 14, 15, 6, 7, 8, 9, 20, 21, 16, 17};

}  // namespace

// The order of the two numbers fixes the slots that the lookups below name, so a change here must
// be matched there.
QvAudioEngineImpl_DevMgr::QvAudioEngineImpl_DevMgr(QvDeviceDescription* description,
                                                   std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)), services(description, {kQvServiceAudioEngine, kQvServiceLevelMeters})
{
}

QvResult QvAudioEngineImpl_DevMgr::Open()
{
    return services.Open();
}

QvResult QvAudioEngineImpl_DevMgr::Close()
{
    return services.Close();
}

u32 QvAudioEngineImpl_DevMgr::MeterIndex(eMeterID id)
{
    return QvMeterIndex(kMeterIndexes, id);
}

QvCWAudioService* QvAudioEngineImpl_DevMgr::Audio() const
{
    return services.Get<QvCWAudioService>(0);
}

QvResult QvAudioEngineImpl_DevMgr::GetPPU(u32& ppu)
{
    return QvForward(Audio(), &QvCWAudioService::GetPPU, ppu);
}

QvResult QvAudioEngineImpl_DevMgr::SetPPU(u32 ppu)
{
    return QvForward(Audio(), &QvCWAudioService::SetPPU, ppu);
}

QvResult QvAudioEngineImpl_DevMgr::CalculateLatency(u32 argument, float& latency)
{
    return QvForward(Audio(), &QvCWAudioService::CalculateLatency, argument, latency);
}

QvResult QvAudioEngineImpl_DevMgr::SetRecordGain(float first, float second, u32 stream)
{
    return QvForward(Audio(), &QvCWAudioService::SetRecordGain, first, second, stream);
}

QvResult QvAudioEngineImpl_DevMgr::SetRecordBoost(bool on, u32 stream)
{
    return QvForward(Audio(), &QvCWAudioService::SetRecordBoost, on, stream);
}

QvResult QvAudioEngineImpl_DevMgr::GetAudioFormat(_QvAUDIOFORMAT* format)
{
    // Tested before the lookup, so a null format is reported as such even while the interface is
    // closed; the other two format calls keep the same order.
    if (!format)
        return kQvErrInvalidParameter;
    return QvForward(Audio(), &QvCWAudioService::GetAudioFormat, format);
}

QvResult QvAudioEngineImpl_DevMgr::SetDefaultAudioFormat(const _QvAUDIOFORMAT* format)
{
    if (!format)
        return kQvErrInvalidParameter;
    return QvForward(Audio(), &QvCWAudioService::SetDefaultAudioFormat, format);
}

QvResult QvAudioEngineImpl_DevMgr::GetDefaultAudioFormat(_QvAUDIOFORMAT* format)
{
    if (!format)
        return kQvErrInvalidParameter;
    return QvForward(Audio(), &QvCWAudioService::GetDefaultAudioFormat, format);
}

QvResult QvAudioEngineImpl_DevMgr::SetForceFormat(bool force)
{
    return QvForward(Audio(), &QvCWAudioService::SetForceFormat, force);
}

QvResult QvAudioEngineImpl_DevMgr::GetForceFormat(bool& force)
{
    return QvForward(Audio(), &QvCWAudioService::GetForceFormat, force);
}

QvResult QvAudioEngineImpl_DevMgr::GetStreamState(bool& running)
{
    return QvForward(Audio(), &QvCWAudioService::GetStreamState, running);
}

QvResult QvAudioEngineImpl_DevMgr::GetSRCState(bool& on)
{
    return QvForward(Audio(), &QvCWAudioService::GetSRCState, on);
}

QvResult QvAudioEngineImpl_DevMgr::PollLevelMeter(eMeterID id, float* level, bool* clip)
{
    // An id of 12 or more is not refused here: it goes on as kQvNoMeter.
    return QvPollMeter(services.Get<QvMeterSystemService>(1), MeterIndex(id), level, clip);
}

QvResult QvAudioEngineImpl_DevMgr::ClearMeters()
{
    return QvForward(services.Get<QvMeterSystemService>(1), &QvMeterSystemService::ClearMeters);
}
