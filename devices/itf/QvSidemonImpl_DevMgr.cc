/*
 * Serves monitoring calls from three services that are acquired and released together: streaming,
 * gain, boost, AUX data and CPU usage go to the audio engine, level reads and clearing to the
 * meter service, messages and blocks to the DSP. Each call looks its service up by position, and a
 * null pointer means not open. Nothing is cached here beyond what the service holder keeps.
 */
#include "itf/QvSidemonImpl_DevMgr.h"

#include "itf/QvMeterPoll.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "services/QvCWAudioService.h"
#include "services/QvSPService.h"

namespace {

// Position is the meter id, value the meter service's index: id 11 reads meter 25, id 12 meter 10.
// The first twelve entries match the plug-in DSP table, but id 12 is meter 26 there, so the tables
// cannot be exchanged.
constexpr std::array<u8, QvSidemonItf::kMeterIds> kMeterIndexes = {0,  1,  14, 15, 2,  3,  4,  5,  18, 19, 24,
                                                                   25, 10, 11, 12, 13, 22, 23, 26, 27, 28, 29};

// The services in the order Open acquires them.
constexpr u32 kAudio = 0;
// These positions must follow the constructor's id list: Get casts without a check, so a changed
// order would hand out a service as the wrong type.
constexpr u32 kMeters = 1;
constexpr u32 kDSP = 2;

}  // namespace

QvSidemonImpl_DevMgr::QvSidemonImpl_DevMgr(QvDeviceDescription* description,
                                           std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)),
      services(description, {kQvServiceAudioEngine, kQvServiceLevelMeters, kQvServiceDSP})
{
}

QvResult QvSidemonImpl_DevMgr::Open()
{
    // All or nothing: when the DSP service cannot be had, the audio engine and meters already
    // acquired are released and the count stays 0.
    return services.Open();
}

QvResult QvSidemonImpl_DevMgr::Close()
{
    return services.Close();
}

u32 QvSidemonImpl_DevMgr::MeterIndex(eMeterID id)
{
    return QvMeterIndex(kMeterIndexes, id);
}

QvCWAudioService* QvSidemonImpl_DevMgr::Audio() const
{
    return services.Get<QvCWAudioService>(kAudio);
}

QvSPService* QvSidemonImpl_DevMgr::DSP() const
{
    return services.Get<QvSPService>(kDSP);
}

QvResult QvSidemonImpl_DevMgr::StartStreaming(u32 mode, u32 argument)
{
    // Only the low 8 bits of mode go on: 257 reaches the service as 1.
    return QvForward(Audio(), &QvCWAudioService::StartStreaming, u8(mode), argument);
}

QvResult QvSidemonImpl_DevMgr::StopStreaming()
{
    return QvForward(Audio(), &QvCWAudioService::StopStreaming);
}

QvResult QvSidemonImpl_DevMgr::MuteMonitorStream(bool mute, u32 stream)
{
    return QvForward(Audio(), &QvCWAudioService::MuteMonitorStream, mute, stream);
}

QvResult QvSidemonImpl_DevMgr::SetMonitorStreamGain(float first, float second, u32 stream)
{
    return QvForward(Audio(), &QvCWAudioService::SetMonitorStreamGain, first, second, stream);
}

QvResult QvSidemonImpl_DevMgr::SetMonitorStreamBoost(bool on, u32 stream)
{
    return QvForward(Audio(), &QvCWAudioService::SetMonitorStreamBoost, on, stream);
}

QvResult QvSidemonImpl_DevMgr::GetMonitorStreamBoost(bool& on, u32 stream)
{
    // When not open the service is never called, so on keeps the caller's value; only the result
    // tells.
    return QvForward(Audio(), &QvCWAudioService::GetMonitorStreamBoost, on, stream);
}

QvVersion QvSidemonImpl_DevMgr::GetQvSPVersion()
{
    QvSPService* dsp = DSP();
    // There is no result code to carry a failure, so a default version stands for not open.
    return dsp ? dsp->GetQvSPVersion() : QvVersion();
}

QvResult QvSidemonImpl_DevMgr::SendQvSPMessage(const QvSP_MSG& message)
{
    return QvSendSPMessage(DSP(), message);
}

QvResult QvSidemonImpl_DevMgr::SendQvSPBlock(const void* data, u32 length)
{
    return QvSendSPBlock(DSP(), data, length);
}

QvResult QvSidemonImpl_DevMgr::FillWithAUXData(void* destination, u32 bytes)
{
    return QvForward(Audio(), &QvCWAudioService::FillWithAUXData, destination, bytes);
}

QvResult QvSidemonImpl_DevMgr::CPUUsageQuery(float& usage)
{
    return QvForward(Audio(), &QvCWAudioService::CPUUsageQuery, usage);
}

QvResult QvSidemonImpl_DevMgr::PollLevelMeter(eMeterID id, float* level, bool* clip)
{
    // An id of 22 or more still goes to the service, as kQvNoMeter, and the refusal comes from
    // there.
    return QvPollMeter(services.Get<QvMeterSystemService>(kMeters), MeterIndex(id), level, clip);
}

QvResult QvSidemonImpl_DevMgr::ClearMeters()
{
    return QvForward(services.Get<QvMeterSystemService>(kMeters), &QvMeterSystemService::ClearMeters);
}
