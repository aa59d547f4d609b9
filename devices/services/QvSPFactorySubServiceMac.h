// QvSPFactorySubServiceMac: one DSP processing instance of a driver-served
// device, made by QvSPFactoryServiceMac over a kqvspf user client of its
// own. Prepare announces the two stream formats and maps the instance's 13
// shared buffers (memory types 0x10000 to 0x1000C) into its QvSP_DMZ; a
// processing step is trap 1. Owned by the caller that asked the factory;
// called from one thread at a time.
#pragma once

#include "services/QvSPFactoryService.h"

#include <memory>

class QvIORegistryEntry;
class QvKIODSP;
struct QvKIOMsg;

class QvSPFactorySubServiceMac final : public QvSPFactorySubService {
public:
    static constexpr u32 kPrepareCode = 0x10000000;
    static constexpr u32 kUnprepareCode = 0x10000001;
    static constexpr u32 kClearMetersCode = 0x1000000A;
    static constexpr u32 kPollMeterCode = 0x1000000B;
    static constexpr u32 kFirstBufferType = 0x10000;

    // Connects and opens a client on the entry; none for a null entry.
    explicit QvSPFactorySubServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService);
    ~QvSPFactorySubServiceMac() override;

    // Every operation answering a code: kQvDevErrNotOpen without a client,
    // kQvDevErrIOFailed when the driver refuses.

    // Empties the buffer table, sends the formats (first in data bytes 0-27,
    // second in 28-55, a and b as second and first argument), then maps the
    // 13 buffers in order. A buffer that does not map, or maps at a null
    // address or with size 0, empties the table again: kQvDevErrIOFailed.
    [[nodiscard]] QvResult Prepare(const _QvAUDIOFORMAT& first, const _QvAUDIOFORMAT& second, u32 a,
                                   u32 b) override;
    // Empties the buffer table and tells the driver.
    [[nodiscard]] QvResult Unprepare() override;
    // As QvKernelDSPServiceMac's.
    QvVersion GetQvSPVersion() override;
    u32 SendQvCMessage(const QvC_MESSAGE& message) override;
    u32 SendQvSPBlock(const void* data, u32 length) override;
    // One processing step: trap 1 with the low 32 bits of argument.
    [[nodiscard]] QvResult Process(u64 argument) override;
    // kQvErrInvalidParameter for a null out; else *out is null without a
    // client and the buffer table with one.
    [[nodiscard]] QvResult GetDMZ(QvSP_DMZ** out) override;
    // The driver's meter of that index; kQvDevErrNotOpen also for a null out.
    [[nodiscard]] QvResult PollLevelMeter(u32 index, _QvLvlMeterStruct* out) override;
    [[nodiscard]] QvResult ClearMeters() override;

private:
    // One message record with a code and arguments; reply may be null.
    [[nodiscard]] bool Send(u32 code, u32 firstArgument, u32 secondArgument, QvKIOMsg* reply);

    const std::unique_ptr<QvKIODSP> client;  // null without a sub-service
    const std::shared_ptr<QvIORegistryEntry> entry;
    QvSP_DMZ buffers;
};
