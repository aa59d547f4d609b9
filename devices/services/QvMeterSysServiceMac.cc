#include "services/QvMeterSysServiceMac.h"

#include "QvDeviceCodes.h"
#include "QvRunLoop.h"
#include "QvTrace.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

QvMeterSysServiceMac::QvMeterSysServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService)
    : client(std::make_unique<QvKIOMeterSys>())
{
    // A client that does not connect or open makes Open fail later.
    if (subService != nullptr && client->connect(subService))
        static_cast<void>(client->open());
    static_cast<void>(ClearMeters());  // always 0
}

QvMeterSysServiceMac::~QvMeterSysServiceMac()
{
    static_cast<void>(Close());  // always 0
    client->disconnect();
}

QvResult QvMeterSysServiceMac::Init()
{
    return Open();
}

QvResult QvMeterSysServiceMac::Open()
{
    if (!client->IsConnected())
        return kQvDevErrNotOpen;
    if (ioThread.IsStarted())
        return kQvOK;
    const QvResult started = ioThread.Open([this](QvRunLoop& loop) {
        // Without the registration the channel below does not open, which is traced there.
        static_cast<void>(client->RegisterOnRunLoop(loop.shared_from_this()));
        return kQvOK;
    });
    if (QvFailed(started))
        return started;
    if (!client->OpenMeteringChannel(&MeterCallback, this))
        _Trace("Level meters: the driver did not open the metering channel.\n", 2);
    return kQvOK;
}

QvResult QvMeterSysServiceMac::Close()
{
    // The client opened at construction, so it closes whether or not the
    // thread ever started; the notifications end before their thread goes.
    static_cast<void>(client->CloseMeteringChannel());  // closing the client ends it as well
    client->close();
    if (ioThread.IsStarted())
        ioThread.Stop();
    return kQvOK;
}

QvResult QvMeterSysServiceMac::PollLevelMeter(u32 index, _QvLvlMeterStruct* out)
{
    if (index >= kMeterCount || out == nullptr)
        return kQvErrInvalidParameter;
    const std::lock_guard<std::mutex> hold(tableMutex);
    *out = table[index];
    return kQvOK;
}

QvResult QvMeterSysServiceMac::ClearMeters()
{
    const std::lock_guard<std::mutex> hold(tableMutex);
    std::fill(std::begin(table), std::end(table), _QvLvlMeterStruct{});
    return kQvOK;
}

void QvMeterSysServiceMac::MeterCallback(void* self, QvIOReturn, void** args, u32 count)
{
    if (self == nullptr || count < 2 || args[0] == nullptr)
        return;
    static_cast<QvMeterSysServiceMac*>(self)->UpdateMeters(args[0], u64(reinterpret_cast<std::uintptr_t>(args[1])));
}

void QvMeterSysServiceMac::UpdateMeters(const void* meters, u64 count)
{
    const size_t copied = size_t(std::min<u64>(count, kMeterCount));
    const std::lock_guard<std::mutex> hold(tableMutex);
    // The driver's array may be unaligned: copied as bytes.
    std::memcpy(table, meters, copied * sizeof(_QvLvlMeterStruct));
}
