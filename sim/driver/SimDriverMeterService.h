// The meter sub-service of the simulated kernel driver. Call 4
// (asynchronous, no scalars) opens a connection's metering channel: from then
// on, every meter-period-ms clock milliseconds on the world's server thread,
// a notification {array, meter-count} carries that many 8-byte level meters
// (u8 clip flag, three bytes padding, float32 level). Call 3 closes it.
#pragma once

#include "SimDriverSubService.h"

#include <mutex>

class SimDriverMeterService : public SimDriverSubService {
public:
    static constexpr size_t kMeterSize = 8;

    SimDriverMeterService(SimDriverHost& host, u32 count, u32 periodMs);

    std::optional<SimDriverCallShape> Shape(u32 selector) const override;
    std::unique_ptr<SimDriverSession> NewSession() override;
    QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override;
    void Closed(SimDriverSession& session) override;

    // The meters of one notification: entry i has clip flag 0 and level -i dB.
    static std::vector<u8> Meters(u32 count);

private:
    class Channel;
    class Session;

    void Schedule(const std::shared_ptr<Channel>& channel);

    const u32 count;
    const u32 periodMs;
};
