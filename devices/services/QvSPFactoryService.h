// Service 7: a driver-served device's DSP factory, which makes processing
// instances (QvSPFactorySubService) that the caller owns. An instance runs on
// the driver with 13 shared buffers, whose addresses it hands out in a
// QvSP_DMZ. Factory and instances are called from the caller's thread.
#pragma once

#include "services/QvBaseService.h"
#include "services/QvMeterSystemService.h"

#include "QvTypes.h"
#include "QvVersion.h"

#include <array>
#include <memory>

struct _QvAUDIOFORMAT;  // 28 bytes, passed through unchanged
struct QvC_MESSAGE;     // 8 bytes, two 32-bit words

// The shared buffers of one processing instance: slots 0 to 12, null when unset.
class QvSP_DMZ {
public:
    static constexpr u32 kBufferCount = 13;

    void Reset() { buffers.fill(nullptr); }
    // Ignores indexes of 13 and above.
    void SetBuffer(u8 index, void* address)
    {
        if (index < kBufferCount)
            buffers[index] = address;
    }
    void* Buffer(u8 index) const { return index < kBufferCount ? buffers[index] : nullptr; }

private:
    std::array<void*, kBufferCount> buffers{};
};

// One DSP processing instance. Not a QvBaseService: its caller owns it.
class QvSPFactorySubService {
public:
    QvSPFactorySubService() = default;
    virtual ~QvSPFactorySubService() = default;
    QvSPFactorySubService(const QvSPFactorySubService&) = delete;
    QvSPFactorySubService& operator=(const QvSPFactorySubService&) = delete;

    [[nodiscard]] virtual QvResult Prepare(const _QvAUDIOFORMAT& first, const _QvAUDIOFORMAT& second, u32 a, u32 b) = 0;
    [[nodiscard]] virtual QvResult Unprepare() = 0;
    // As QvSPService's: the driver's replies, 1 when nothing was sent.
    virtual QvVersion GetQvSPVersion() = 0;
    virtual u32 SendQvCMessage(const QvC_MESSAGE& message) = 0;
    virtual u32 SendQvSPBlock(const void* data, u32 length) = 0;
    [[nodiscard]] virtual QvResult Process(u64 argument) = 0;
    // *out points at the instance's buffer table, which lives as long as the
    // instance; kQvErrInvalidParameter for a null out.
    [[nodiscard]] virtual QvResult GetDMZ(QvSP_DMZ** out) = 0;
    [[nodiscard]] virtual QvResult PollLevelMeter(u32 index, _QvLvlMeterStruct* out) = 0;
    [[nodiscard]] virtual QvResult ClearMeters() = 0;
};

class QvSPFactoryService : public QvBaseService {
public:
    // A new instance on the factory's driver entry, owned by the caller.
    [[nodiscard]] virtual QvResult CreateSubService(std::unique_ptr<QvSPFactorySubService>& out) = 0;
};
