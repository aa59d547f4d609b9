// QvKernelStelkoServiceMac: service 0 of a driver-served device, its secure
// element through the driver's sharedzr user client. A read starts the
// transfer, polls while the element is busy and fetches; a write polls,
// writes and polls again. Each read, write and version query holds the
// device's cross-program lock (QvDeviceLock, keyed by the unique id) for that
// one transfer, never across calls. Owned by the device's control; called on
// the callers' threads, where transfers exclude each other; the IOP queries
// take no lock, so their caller keeps them apart from other calls.
#pragma once

#include "services/QvDeviceLock.h"
#include "services/QvStelkoService.h"

#include "QvStringEx.h"

#include <memory>

class QvIORegistryEntry;
class QvKIOStelko;
struct struct_memAccessStruct;

class QvKernelStelkoServiceMac final : public QvStelkoService {
public:
    // Connects and opens a client on the sharedzr entry (null: no client)
    // and opens the lock file of the unique id, which may be any text.
    // Failures are not reported here: the calls answer them.
    QvKernelStelkoServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService, const QvStringEx& uniqueId);
    ~QvKernelStelkoServiceMac() override;

    // kQvDevErrNotOpen without a client; kQvErrInvalidParameter for more
    // than 8 bytes, a null count or null data (even for 0 bytes), before
    // the lock; the lock's failure (kQvDevErrLockTimeout after 1500 clock
    // ms); kQvDevErrReadRefused when the element stays busy;
    // kQvDevErrDriverCall when a call fails or the element reports another
    // count than asked.
    [[nodiscard]] QvResult ReadEEProm(u32 address, u8* data, u32* count) override;
    // As ReadEEProm, with kQvDevErrWriteRefused when the element stays busy
    // before or after the write. *count stays.
    [[nodiscard]] QvResult WriteEEProm(u32 address, const u8* data, u32* count) override;
    [[nodiscard]] QvResult GetStatus(u8& status) override;
    [[nodiscard]] QvResult GetVersion(u16& version) override;
    // Without the lock; kQvDevErrNotOpen without a client.
    [[nodiscard]] QvResult GetIOPVersion(u16& version) override;
    [[nodiscard]] QvResult GetIOPChecksum(u16& checksum) override;

    // Version and status in one query under the lock: kQvDevErrDriverCall
    // without a client or when the call fails; the lock's failure.
    [[nodiscard]] QvResult GetVersionAndStatus(u16* version, u8* status);

private:
    // Checks a transfer's arguments (kQvDevErrNotOpen without a client,
    // kQvErrInvalidParameter) and puts its address and count in record.
    [[nodiscard]] QvResult NewRecord(u32 address, const u8* data, const u32* count,
                                     struct_memAccessStruct& record) const;
    // The bounded busy poll of the client.
    u8 PollForNotBusy();
    // Runs one transfer holding the lock: the lock's failure, else the
    // transfer's answer.
    template <typename Transfer>
    [[nodiscard]] QvResult UnderLock(Transfer transfer);
    // Call 7 or 8, without the lock; value is set on success only.
    [[nodiscard]] QvResult GetIOPWord(QvResult (QvKIOStelko::*get)(u16&), u16& value);

    const std::unique_ptr<QvKIOStelko> client;  // null without a sub-service
    QvDeviceLock lock;
};
