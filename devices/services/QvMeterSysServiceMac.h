// QvMeterSysServiceMac: service 5 of a driver-served device, its 30 level
// meters. Init opens the driver's metering channel on an I/O thread of its
// own (QvDMRunLoopThread); each notification there copies the meters it
// carries over the start of the table, and PollLevelMeter reads the table
// on the caller's thread, one copy at a time under the table's lock. Owned
// by the device's control, which calls Init, Close and the destructor from
// one thread.
#pragma once

#include "services/QvMeterSystemService.h"

#include "QvDMRunLoopThread.h"
#include "QvIOReturn.h"
#include "kio/QvKIOMeterSys.h"

#include <memory>
#include <mutex>

class QvIORegistryEntry;

class QvMeterSysServiceMac final : public QvMeterSystemService {
public:
    // Connects and opens the client on the meter sub-service's entry (null:
    // not connected); every meter starts cleared.
    explicit QvMeterSysServiceMac(const std::shared_ptr<QvIORegistryEntry>& subService);
    // Closes, then disconnects the client.
    ~QvMeterSysServiceMac() override;

    // Open.
    [[nodiscard]] QvResult Init();
    // Starts the I/O thread and opens the metering channel: 0 (also when
    // already open), kQvDevErrNotOpen without a connected client, kQvErrThread
    // when the thread does not confirm. A refused channel is traced; the
    // meters then stay as they are.
    [[nodiscard]] QvResult Open();
    // Closes the channel and the client, also when never opened, and ends
    // the thread when it runs. Always 0.
    [[nodiscard]] QvResult Close();

    [[nodiscard]] QvResult PollLevelMeter(u32 index, _QvLvlMeterStruct* out) override;
    [[nodiscard]] QvResult ClearMeters() override;

private:
    static void MeterCallback(void* self, QvIOReturn result, void** args, u32 count);
    // Copies the first min(count, 30) meters of the driver's array.
    void UpdateMeters(const void* meters, u64 count);

    const std::unique_ptr<QvKIOMeterSys> client;
    QvDMRunLoopThread ioThread;

    std::mutex tableMutex;
    _QvLvlMeterStruct table[kMeterCount];
};
