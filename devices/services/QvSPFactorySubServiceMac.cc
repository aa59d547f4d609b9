/*
 * Drives one DSP instance through its own user client: control operations go out as message
 * records, a processing step as a trap. The client exists exactly when a registry entry was given,
 * so a null client means no entry, while one that failed to connect or open is still there.
 * Prepare fills the buffer table whose address GetDMZ hands out, and Unprepare empties it, so the
 * mapped addresses are on offer only between the two.
 */
#include "services/QvSPFactorySubServiceMac.h"

#include "services/QvDSPClientCalls.h"

#include "kio/QvKIODSP.h"

#include "QvDeviceCodes.h"

#include <cstring>

QvSPFactorySubServiceMac::QvSPFactorySubServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService)
    : client(subService != nullptr ? std::make_unique<QvKIODSP>() : nullptr), entry(subService)
{
    // A client that does not connect or open fails each call instead.
    if (client != nullptr && client->connect(subService))
        static_cast<void>(client->open());
}

// Defined here because the header only declares QvKIODSP, and unique_ptr needs the complete type
// to delete it.
QvSPFactorySubServiceMac::~QvSPFactorySubServiceMac() = default;

// Uses client without a null test, so callers check it first.
bool QvSPFactorySubServiceMac::Send(u32 code, u32 firstArgument, u32 secondArgument, QvKIOMsg* reply)
{
    QvKIOMsg message;
    message.code = code;
    message.firstArgument = firstArgument;
    message.secondArgument = secondArgument;
    return client->msg(&message, reply);
}

QvResult QvSPFactorySubServiceMac::Prepare(const _QvAUDIOFORMAT& first, const _QvAUDIOFORMAT& second, u32 a, u32 b)
{
    if (client == nullptr)
        return kQvDevErrNotOpen;
    // Emptied before the driver is asked, so a refused Prepare leaves no addresses of an earlier
    // one on offer.
    buffers.Reset();
    QvKIOMsg message;
    message.code = kPrepareCode;
    message.firstArgument = b;
    message.secondArgument = a;
    std::memcpy(message.data, &first, sizeof first);
    std::memcpy(message.data + sizeof first, &second, sizeof second);
    if (!client->msg(&message, nullptr))
        return kQvDevErrIOFailed;
    for (u8 slot = 0; slot < QvSP_DMZ::kBufferCount; ++slot) {
        void* address = nullptr;
        std::size_t size = 0;
        if (!client->GetSharedBufferWithTypeIndex(address, size, kFirstBufferType + slot)) {
            // A partly filled table would still be reachable through GetDMZ, so one failed mapping
            // drops the slots already set.
            buffers.Reset();
            return kQvDevErrIOFailed;
        }
        buffers.SetBuffer(slot, address);
    }
    return kQvOK;
}

QvResult QvSPFactorySubServiceMac::Unprepare()
{
    if (client == nullptr)
        return kQvDevErrNotOpen;
    // Emptied whether or not the driver then accepts the message.
    buffers.Reset();
    return Send(kUnprepareCode, 0, 0, nullptr) ? kQvOK : kQvDevErrIOFailed;
}

QvVersion QvSPFactorySubServiceMac::GetQvSPVersion()
{
    return QvDSPGetVersion(client.get());
}

u32 QvSPFactorySubServiceMac::SendQvCMessage(const QvC_MESSAGE& message)
{
    return QvDSPSendCMessage(client.get(), message);
}

u32 QvSPFactorySubServiceMac::SendQvSPBlock(const void* data, u32 length)
{
    return QvDSPSendBlock(client.get(), data, length);
}

QvResult QvSPFactorySubServiceMac::Process(u64 argument)
{
    if (client == nullptr)
        return kQvDevErrNotOpen;
    return client->trap(argument) ? kQvOK : kQvDevErrIOFailed;
}

// The pointer leads to the member itself: it must not outlive this object, and later Prepare and
// Unprepare calls change what it shows.
QvResult QvSPFactorySubServiceMac::GetDMZ(QvSP_DMZ** out)
{
    if (out == nullptr)
        return kQvErrInvalidParameter;
    *out = client != nullptr ? &buffers : nullptr;
    return kQvOK;
}

QvResult QvSPFactorySubServiceMac::PollLevelMeter(u32 index, _QvLvlMeterStruct* out)
{
    if (client == nullptr || out == nullptr)
        return kQvDevErrNotOpen;
    QvKIOMsg reply;
    if (!Send(kPollMeterCode, index, 0, &reply))
        return kQvDevErrIOFailed;
    static_assert(sizeof *out == 2 * sizeof(u32));  // data words 0 and 1
    // Copied only after a successful send, so out is untouched on failure.
    std::memcpy(out, reply.data, sizeof *out);
    return kQvOK;
}

QvResult QvSPFactorySubServiceMac::ClearMeters()
{
    if (client == nullptr)
        return kQvDevErrNotOpen;
    return Send(kClearMetersCode, 0, 0, nullptr) ? kQvOK : kQvDevErrIOFailed;
}
