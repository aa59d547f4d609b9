// The sharedzr sub-service of the simulated kernel driver: the device's
// secure element over 12-byte access records {u16 address, u8 count, 8 data
// bytes, u8 status}. Call 3 starts a read of {address, count} and call 2 a
// write; each keeps the element busy for busy-polls polls (for good when
// stuck), and a write reaches the memory when the busy time is over. Call 5
// polls: 0xFF while busy, else the count of the latest read or write. Call 4
// fetches the bytes of the latest read: data at offset 3, that read's count
// at offset 11; while busy it answers kQvIOReturnNotReady. The fault
// poll-count replaces the count both the poll and the fetch report. Calls 6,
// 7 and 8 answer version and status, the IOP version and the IOP checksum.
// The state is the device's, shared by its clients.
#pragma once

#include "SimDriverSubService.h"
#include "SimScenario.h"

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SimSecureElementModel;
class SimWorld;

class SimDriverSecureElementService : public SimDriverSubService {
public:
    static constexpr size_t kRecordSize = 12;
    static constexpr u8 kBusy = 0xFF;
    static constexpr u32 kMostBytes = 8;

    explicit SimDriverSecureElementService(SimDriverHost& host);

    std::optional<SimDriverCallShape> Shape(u32 selector) const override;
    QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override;

private:
    struct PendingWrite {
        u16 address = 0;
        std::vector<u8> bytes;
    };

    QvIOReturn Start(std::span<const u8> record, bool write, std::span<u8> reply);
    QvIOReturn Fetch(std::span<u8> reply);
    u8 Poll();
    // count, or the value of the fault poll-count.
    u8 CountOf(u8 count) const;
    // Commits a write whose busy time is over.
    bool FinishWrite();
    // The device's element while it is plugged (live holds the world), else null.
    SimSecureElementModel* Element(std::shared_ptr<SimWorld>& live) const;

    const std::optional<SimSecureElementEntry> settings;
    std::mutex mutex;
    u32 busyLeft = 0;
    bool stuck = false;
    u16 readAddress = 0;
    u8 readCount = 0;
    u8 ready = 0;
    std::optional<PendingWrite> pending;
};
