// One sub-service of the simulated kernel driver, the part that is the same
// for all of them: a table of the calls it answers with the scalar counts and
// block sizes each takes, and the per-connection state (a session) its calls
// work on. SimDriverConnection applies the common rules before a call gets
// here (opened, counts and sizes, faults, the device gone, the log), so a
// sub-service's Call sees only well-formed calls of an opened client.
// Owned by the device's host; calls from the callers' threads, each
// sub-service guards its own state.
#pragma once

#include "QvIOBackend.h"
#include "QvTypes.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>

class SimDriverHost;

// A block size that takes any length from 1 to kSimDriverMostBytes.
inline constexpr size_t kSimDriverAnySize = std::numeric_limits<size_t>::max();
inline constexpr size_t kSimDriverMostBytes = 0x10000;

// What one selector takes: scalars in and out, blocks in and out, and
// whether it is an asynchronous call (which needs a wake port).
struct SimDriverCallShape {
    u32 selector = 0;
    u32 scalarsIn = 0;
    u32 scalarsOut = 0;
    size_t structIn = 0;
    size_t structOut = 0;
    bool async = false;
};

// The state of one connection; sub-services derive their own.
class SimDriverSession {
public:
    virtual ~SimDriverSession() = default;
};

// The native-order 32-bit word at a byte offset of a block the caller checked.
inline u32 SimDriverWord(std::span<const u8> block, size_t at)
{
    u32 value = 0;
    std::memcpy(&value, block.data() + at, sizeof value);
    return value;
}

class SimDriverSubService {
public:
    SimDriverSubService(SimDriverHost& host, u32 number);
    virtual ~SimDriverSubService() = default;
    SimDriverSubService(const SimDriverSubService&) = delete;
    SimDriverSubService& operator=(const SimDriverSubService&) = delete;

    u32 Number() const { return number; }
    // The shape of a selector from 2 on; nothing for one it does not answer.
    virtual std::optional<SimDriverCallShape> Shape(u32 selector) const = 0;

    virtual std::unique_ptr<SimDriverSession> NewSession() { return std::make_unique<SimDriverSession>(); }
    // A call from 2 on whose shape matched; wake is set for asynchronous calls.
    [[nodiscard]] virtual QvIOReturn Call(SimDriverSession& session, u32 selector, QvIOMethodArgs& args,
                                          const QvIOAsyncWake* wake) = 0;
    [[nodiscard]] virtual QvIOReturn Trap(SimDriverSession&, u32, std::span<const std::uintptr_t>)
    {
        return kQvIOReturnUnsupported;
    }
    // Memory the session owns, valid while the session lives.
    [[nodiscard]] virtual QvIOReturn Map(SimDriverSession&, u32, void*&, size_t&) { return kQvIOReturnUnsupported; }
    // Call 1, or the connection's end: the session's notifications stop.
    virtual void Closed(SimDriverSession&) {}
    // The device has gone: every notification stops.
    virtual void Unplugged() {}

protected:
    // The shape among a table's rows.
    static std::optional<SimDriverCallShape> Find(std::span<const SimDriverCallShape> table, u32 selector);

    SimDriverHost& host;

private:
    const u32 number;
};

// The entry's provider of user clients: type 0 only.
class SimDriverProvider : public QvIOUserClientProvider {
public:
    SimDriverProvider(std::shared_ptr<SimDriverHost> host, SimDriverSubService& service);
    QvIOReturn NewUserClient(std::uint32_t type, std::shared_ptr<QvIOUserClient>& client) override;

private:
    const std::shared_ptr<SimDriverHost> host;
    SimDriverSubService& service;
};
