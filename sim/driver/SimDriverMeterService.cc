/*
 * Sends a block of level meters to a connection once per period, from the moment it opens the
 * channel until the channel closes. A timer posted on the host ticks, notifies through the wake
 * stored at opening and posts its successor. The session owns the channel while the timer holds it
 * weakly, so closing or dropping the session ends the chain. The channel's mutex settles the race
 * between a close and a tick.
 */
#include "SimDriverMeterService.h"

#include "SimDriverHost.h"
#include "SimKernelDriver.h"

#include <cstring>

namespace {

constexpr u32 kClose = 3;
constexpr u32 kOpen = 4;

constexpr SimDriverCallShape kCalls[] = {
    {kClose},
    {kOpen, 0, 0, 0, 0, true},
};

}  // namespace

// One opening of a connection's channel; the timer's chain ends when it closes.
class SimDriverMeterService::Channel {
public:
    explicit Channel(const QvIOAsyncWake& wakeIn) : wake(wakeIn) {}

    const QvIOAsyncWake wake;
    std::mutex mutex;
    bool open = true;
};

class SimDriverMeterService::Session : public SimDriverSession {
public:
    ~Session() override { Close(); }

    void Close()
    {
        if (!channel)
            return;
        // Waits for a tick in progress, so no notification of this channel starts once Close has
        // returned.
        std::lock_guard<std::mutex> lock(channel->mutex);
        channel->open = false;
    }

    std::shared_ptr<Channel> channel;
};

SimDriverMeterService::SimDriverMeterService(SimDriverHost& hostIn, u32 countIn, u32 periodMsIn)
    : SimDriverSubService(hostIn, kSimDriverMeter), count(countIn), periodMs(periodMsIn)
{
}

std::optional<SimDriverCallShape> SimDriverMeterService::Shape(u32 selector) const
{
    return Find(kCalls, selector);
}

std::unique_ptr<SimDriverSession> SimDriverMeterService::NewSession()
{
    return std::make_unique<Session>();
}

QvIOReturn SimDriverMeterService::Call(SimDriverSession& base, u32 selector, QvIOMethodArgs&,
                                       const QvIOAsyncWake* wake)
{
    auto& session = static_cast<Session&>(base);
    // Both calls end the old channel first, so opening twice leaves one running chain, not two.
    // For call 4 the wake is present because its shape is asynchronous.
    session.Close();
    session.channel.reset();
    if (selector == kOpen) {
        session.channel = std::make_shared<Channel>(*wake);
        Schedule(session.channel);
    }
    return kQvIOReturnSuccess;
}

void SimDriverMeterService::Closed(SimDriverSession& session)
{
    static_cast<Session&>(session).Close();
}

void SimDriverMeterService::Schedule(const std::shared_ptr<Channel>& channel)
{
    std::weak_ptr<SimDriverHost> weakHost = host.weak_from_this();
    static_cast<void>(host.PostAfter(periodMs, [this, weakHost, weak = std::weak_ptr<Channel>(channel)] {
        const std::shared_ptr<SimDriverHost> alive = weakHost.lock();
        const std::shared_ptr<Channel> ticking = weak.lock();
        if (!alive || !ticking)
            return;
        {
            std::lock_guard<std::mutex> lock(ticking->mutex);
            if (!ticking->open)
                return;
            const u64 args[] = {0, count};
            if (!alive->Notify(ticking->wake, args, Meters(count)))
                return;
        }
        // A close that slips in before this is noticed by the next tick, which finds the channel
        // expired or not open.
        Schedule(ticking);
    }));
}

std::vector<u8> SimDriverMeterService::Meters(u32 count)
{
    std::vector<u8> meters(size_t(count) * kMeterSize);
    for (u32 i = 0; i < count; ++i) {
        const float level = -float(i);
        // Entry 3 has its level, -3.0, at byte 3 * 8 + 4 = 28; its other bytes keep the vector's
        // zeros.
        std::memcpy(meters.data() + size_t(i) * kMeterSize + 4, &level, sizeof level);
    }
    return meters;
}
