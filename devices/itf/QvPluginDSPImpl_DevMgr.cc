/*
 * Runs one DSP processing instance, made by the DSP factory service at the first Open and deleted
 * at the last Close. The other calls go to that instance rather than to the factory, so a null
 * instance is what marks the object as not open. Meter reads first turn the interface's meter id
 * into the instance's own index.
 */
#include "itf/QvPluginDSPImpl_DevMgr.h"

#include "itf/QvMeterPoll.h"

#include "QvDeviceCodes.h"
#include "QvDeviceControlBase.h"
#include "services/QvSPFactoryService.h"

namespace {

// Position is the meter id, value the instance's index: id 2 reads meter 14, id 4 meter 2. Id 16
// is past the end and becomes kQvNoMeter.
constexpr std::array<u8, QvPluginDSPItf::kMeterIds> kMeterIndexes = {0,  1,  14, 15, 2,  3,  4,  5,
                                                                     18, 19, 24, 25, 26, 27, 28, 29};

}  // namespace

QvPluginDSPImpl_DevMgr::QvPluginDSPImpl_DevMgr(QvDeviceDescription* description,
                                               std::shared_ptr<QvInterfaceInstance> record)
    : QvSharedCountItf(std::move(record)), services(description, {kQvServiceDSPFactory})
{
}

QvResult QvPluginDSPImpl_DevMgr::Open()
{
    // Checked before services.Open raises the count: a nested open must only count, since making
    // another instance here would replace the one in use.
    if (services.OpenCount() > 0)
        return services.Open();
    const QvResult opened = services.Open();
    if (QvFailed(opened))
        return opened;
    const QvResult made = services.Get<QvSPFactoryService>(0)->CreateSubService(instance);
    if (QvFailed(made) || !instance) {
        // Any instance goes before its factory is given back, as in Close. The count returns to 0,
        // so a later Open starts afresh.
        instance.reset();
        static_cast<void>(services.Close());  // always 0
        return QvFailed(made) ? made : kQvDevErrUnavailable;
    }
    return kQvOK;
}

QvResult QvPluginDSPImpl_DevMgr::Close()
{
    // The instance runs on the factory's driver entry: it goes first.
    return services.Close([this] { instance.reset(); });
}

u32 QvPluginDSPImpl_DevMgr::MeterIndex(eMeterID id)
{
    return QvMeterIndex(kMeterIndexes, id);
}

QvResult QvPluginDSPImpl_DevMgr::Prepare(_QvAUDIOFORMAT in, _QvAUDIOFORMAT out, u32 a, u32 b)
{
    return QvForward(instance.get(), &QvSPFactorySubService::Prepare, in, out, a, b);
}

QvResult QvPluginDSPImpl_DevMgr::Unprepare()
{
    return QvForward(instance.get(), &QvSPFactorySubService::Unprepare);
}

QvResult QvPluginDSPImpl_DevMgr::Process(u64 argument)
{
    return QvForward(instance.get(), &QvSPFactorySubService::Process, argument);
}

QvResult QvPluginDSPImpl_DevMgr::GetDMZBuffers(QvSP_DMZ_BUFFERS& buffers)
{
    // Reset before the open check, so a caller never finds an earlier call's pointers here after a
    // failure.
    buffers = QvSP_DMZ_BUFFERS();
    if (!instance)
        return kQvDevErrUnavailable;
    QvSP_DMZ* dmz = nullptr;
    const QvResult result = instance->GetDMZ(&dmz);
    if (QvSucceeded(result) && dmz) {
        buffers.count = QvSP_DMZ::kBufferCount;
        for (u8 i = 0; i < QvSP_DMZ::kBufferCount; ++i)
            buffers.buffers[i] = dmz->Buffer(i);
    }
    return result;
}

QvVersion QvPluginDSPImpl_DevMgr::GetQvSPVersion()
{
    return instance ? instance->GetQvSPVersion() : QvVersion();
}

QvResult QvPluginDSPImpl_DevMgr::SendQvSPMessage(const QvSP_MSG& message)
{
    return QvSendSPMessage(instance.get(), message);
}

QvResult QvPluginDSPImpl_DevMgr::SendQvSPBlock(const void* data, u32 length)
{
    return QvSendSPBlock(instance.get(), data, length);
}

QvResult QvPluginDSPImpl_DevMgr::PollLevelMeter(eMeterID id, float* level, bool* clip)
{
    // level and clip are preset before the instance is looked at, so they hold a cleared meter
    // even when not open.
    return QvPollMeter(instance.get(), MeterIndex(id), level, clip);
}

QvResult QvPluginDSPImpl_DevMgr::ClearMeters()
{
    return QvForward(instance.get(), &QvSPFactorySubService::ClearMeters);
}
