/*
 * Hands a device's audio-engine operations to one user client that the constructor makes and tries
 * to connect and open. The outcome of that attempt is not kept, so a failure shows only in the
 * results of later calls. The methods add no argument checks, locking or cached state of their
 * own; whatever the client answers reaches the caller unchanged.
 */
#include "services/QvCWAudioServiceMac.h"

#include "kio/QvKIOCWAudio.h"

// The client is made before subService is looked at, so the methods can use it without a null test
// even when there is no entry. open() is tried only after connect() has succeeded.
QvCWAudioServiceMac::QvCWAudioServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService)
    : client(std::make_unique<QvKIOCWAudio>())
{
    // A client that does not connect or open fails each call instead.
    if (subService != nullptr && client->connect(subService))
        static_cast<void>(client->open());
}

// Defaulted here because deleting the client needs the complete QvKIOCWAudio, which the header
// only declares.
QvCWAudioServiceMac::~QvCWAudioServiceMac() = default;

QvResult QvCWAudioServiceMac::Init()
{
    // Success here does not show that the client opened; the first forwarded call tells that.
    return kQvOK;
}

QvResult QvCWAudioServiceMac::StartStreaming(u8 mode, u32 argument)
{
    return client->StartStreaming(mode, argument);
}

QvResult QvCWAudioServiceMac::StopStreaming()
{
    return client->StopStreaming();
}

QvResult QvCWAudioServiceMac::GetAudioFormat(_QvAUDIOFORMAT* format)
{
    // Null is not tested here; the client answers kQvErrInvalidParameter for it.
    return client->GetAudioFormat(format);
}

QvResult QvCWAudioServiceMac::FillWithAUXData(void* destination, u32 bytes)
{
    return client->FillWithAUXData(destination, bytes);
}

QvResult QvCWAudioServiceMac::GetPPU(u32& ppu)
{
    return client->GetPPU(ppu);
}

QvResult QvCWAudioServiceMac::SetPPU(u32 ppu)
{
    return client->SetPPU(ppu);
}

QvResult QvCWAudioServiceMac::CalculateLatency(u32 argument, float& latency)
{
    return client->CalculateLatency(argument, latency);
}

QvResult QvCWAudioServiceMac::CPUUsageQuery(float& usage)
{
    return client->CPUUsageQuery(usage);
}

QvResult QvCWAudioServiceMac::MuteMonitorStream(bool mute, u32 stream)
{
    return client->MuteMonitorStream(mute, stream);
}

QvResult QvCWAudioServiceMac::SetMonitorStreamGain(float first, float second, u32 stream)
{
    return client->SetMonitorStreamGain(first, second, stream);
}

QvResult QvCWAudioServiceMac::SetMonitorStreamBoost(bool on, u32 stream)
{
    return client->SetMonitorStreamBoost(on, stream);
}

QvResult QvCWAudioServiceMac::GetMonitorStreamBoost(bool& on, u32 stream)
{
    return client->GetMonitorStreamBoost(on, stream);
}

QvResult QvCWAudioServiceMac::SetRecordGain(float first, float second, u32 stream)
{
    return client->SetRecordGain(first, second, stream);
}

QvResult QvCWAudioServiceMac::SetRecordBoost(bool on, u32 stream)
{
    return client->SetRecordBoost(on, stream);
}

QvResult QvCWAudioServiceMac::SetDefaultAudioFormat(const _QvAUDIOFORMAT* format)
{
    return client->SetDefaultAudioFormat(format);
}

QvResult QvCWAudioServiceMac::GetDefaultAudioFormat(_QvAUDIOFORMAT* format)
{
    return client->GetDefaultAudioFormat(format);
}

QvResult QvCWAudioServiceMac::SetForceFormat(bool force)
{
    return client->SetForceFormat(force);
}

QvResult QvCWAudioServiceMac::GetForceFormat(bool& force)
{
    return client->GetForceFormat(force);
}

QvResult QvCWAudioServiceMac::GetStreamState(bool& running)
{
    return client->GetStreamState(running);
}

QvResult QvCWAudioServiceMac::GetSRCState(bool& on)
{
    return client->GetSRCState(on);
}
