/*
 * Puts one common gate in front of the sub-services. The provider makes a connection for each
 * client, and the connection checks the device, the call's shape, the faults and the opened state
 * before it lets the service act on its session. Methods, traps and memory calls are logged with
 * their result, whether or not they reached the service. A service can therefore rely on arguments
 * that fit its table and on calls of one connection coming one at a time.
 */
#include "SimDriverSubService.h"

#include "SimDriverHost.h"
#include "SimKernelDriver.h"

#include <algorithm>
#include <mutex>

namespace {

constexpr u32 kOpen = 0;
constexpr u32 kClose = 1;

bool SizeFits(size_t wanted, size_t given)
{
    // The open size still has bounds: an empty block is refused, and so is one above the maximum.
    if (wanted == kSimDriverAnySize)
        return given >= 1 && given <= kSimDriverMostBytes;
    return wanted == given;
}

bool Fits(const SimDriverCallShape& shape, const QvIOMethodArgs& args, bool async)
{
    // A synchronous call of an asynchronous selector fails here too, and the reverse, so a service
    // may dereference the wake of its asynchronous calls.
    return shape.async == async && shape.scalarsIn == args.scalarsIn.size() &&
           shape.scalarsOut == args.scalarsOut.size() && SizeFits(shape.structIn, args.structIn.size()) &&
           SizeFits(shape.structOut, args.structOut.size());
}

// One user-client connection: the rules every sub-service shares. A call on
// a device gone answers kQvIOReturnNoDevice; an unknown selector or a wrong
// count or size kQvIOReturnBadArgument; a call the fault "call-fails" names
// kQvIOReturnError; any call but 0 on a client not opened
// kQvIOReturnNotOpen. Every call is logged with its result.
class SimDriverConnection : public QvIOUserClient {
public:
    SimDriverConnection(std::shared_ptr<SimDriverHost> hostIn, SimDriverSubService& serviceIn)
        : host(std::move(hostIn)), service(serviceIn), session(service.NewSession())
    {
    }

    void ClientClose() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A client that already made call 1 is no longer opened, so the service hears of each
        // closing once. The device is not asked about here: a service has to drop its session even
        // when the device is gone.
        if (opened)
            service.Closed(*session);
        opened = false;
    }

    QvIOReturn ExternalMethod(std::uint32_t selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake) override
    {
        const bool async = wake != nullptr;
        const QvIOReturn result = Method(selector, args, wake);
        if (result != kQvIOReturnSuccess) {
            // Method sets these counts before the service runs, so a failure has to take them back
            // or the caller would be told of results that are not there.
            args.scalarsOutCount = 0;
            args.structOutSize = 0;
        }
        // The log gets the sizes the caller offered, which the clearing above does not change.
        host->CallLog().Add({service.Number(), async ? SimDriverCallKind::kAsync : SimDriverCallKind::kMethod,
                             selector, u32(args.scalarsIn.size()), u32(args.scalarsOut.size()),
                             args.structIn.size(), args.structOut.size(), result});
        return result;
    }

    QvIOReturn Trap(std::uint32_t index, std::span<const std::uintptr_t> args) override
    {
        const QvIOReturn result = WhenOpened([&] {
            // The index is also the number of arguments: trap 2 needs exactly two, and index 3 is
            // refused however many come.
            return index <= 2 && args.size() == index ? service.Trap(*session, index, args) : kQvIOReturnBadArgument;
        });
        host->CallLog().Add({service.Number(), SimDriverCallKind::kTrap, index, u32(args.size()), 0, 0, 0, result});
        return result;
    }

    QvIOReturn MapMemory(std::uint32_t memoryType, void*& address, size_t& size) override
    {
        const QvIOReturn result = WhenOpened([&] {
            // Without the fault the optional is empty and equals no memory type, not even 0.
            if (host->Fault(kSimFaultMapFails) == memoryType)
                return kQvIOReturnNoMemory;
            return service.Map(*session, memoryType, address, size);
        });
        host->CallLog().Add({service.Number(), SimDriverCallKind::kMap, memoryType, 0, 0, 0, 0, result});
        return result;
    }

    QvIOReturn UnmapMemory(std::uint32_t memoryType, void*) override
    {
        // The memory belongs to the session, which keeps it until the end.
        const QvIOReturn result = host->IsGone() ? kQvIOReturnNoDevice : kQvIOReturnSuccess;
        host->CallLog().Add({service.Number(), SimDriverCallKind::kUnmap, memoryType, 0, 0, 0, 0, result});
        return result;
    }

    QvIOReturn SetNotificationPort(std::uint32_t, std::weak_ptr<QvIONotificationPort>, std::uint64_t) override
    {
        // Notifications go to the wake port of each asynchronous call.
        return host->IsGone() ? kQvIOReturnNoDevice : kQvIOReturnSuccess;
    }

private:
    // The rules of calls other than methods: the device there and the client opened.
    template <typename Work>
    QvIOReturn WhenOpened(Work work)
    {
        if (host->IsGone())
            return kQvIOReturnNoDevice;
        // Held while the work runs, so another thread cannot close the session in the middle of
        // it.
        std::lock_guard<std::mutex> lock(mutex);
        return opened ? work() : kQvIOReturnNotOpen;
    }

    QvIOReturn Method(u32 selector, QvIOMethodArgs& args, const QvIOAsyncWake* wake)
    {
        if (host->IsGone())
            return kQvIOReturnNoDevice;
        // Calls 0 and 1 belong to the connection and are never looked up in the service's table,
        // so a row there with either number would have no effect.
        const std::optional<SimDriverCallShape> shape =
            selector <= kClose ? SimDriverCallShape{selector} : service.Shape(selector);
        if (!shape || !Fits(*shape, args, wake != nullptr))
            return kQvIOReturnBadArgument;
        // Comes before the opened state is touched, so a fault on call 0 leaves the client
        // unopened and one on call 1 leaves it open.
        if (host->Fault(kSimFaultCallFails) == SimDriverCallFault(service.Number(), selector))
            return kQvIOReturnError;
        // Stays held through the service's call, where the service takes its own lock: the order
        // is connection first, then service.
        std::lock_guard<std::mutex> lock(mutex);
        if (selector == kOpen) {
            // Opening twice is accepted. The session lives as long as the connection, so opening
            // again after a close finds the same session.
            opened = true;
            return kQvIOReturnSuccess;
        }
        if (!opened)
            return kQvIOReturnNotOpen;
        if (selector == kClose) {
            opened = false;
            service.Closed(*session);
            return kQvIOReturnSuccess;
        }
        args.scalarsOutCount = shape->scalarsOut;
        args.structOutSize = args.structOut.size();
        return service.Call(*session, selector, args, wake);
    }

    const std::shared_ptr<SimDriverHost> host;
    // Declared before session, because members are built in this order and the session comes from
    // the service. It is a plain reference, so the service must outlive the connection.
    SimDriverSubService& service;
    const std::unique_ptr<SimDriverSession> session;
    // Orders the connection's calls, which may come from several threads,
    // and its end.
    std::mutex mutex;
    bool opened = false;
};

}  // namespace

SimDriverSubService::SimDriverSubService(SimDriverHost& hostIn, u32 numberIn) : host(hostIn), number(numberIn) {}

std::optional<SimDriverCallShape> SimDriverSubService::Find(std::span<const SimDriverCallShape> table, u32 selector)
{
    // The first matching row wins, and a copy of it is returned.
    const auto found =
        std::find_if(table.begin(), table.end(), [selector](const SimDriverCallShape& row) { return row.selector == selector; });
    if (found == table.end())
        return std::nullopt;
    return *found;
}

SimDriverProvider::SimDriverProvider(std::shared_ptr<SimDriverHost> hostIn, SimDriverSubService& serviceIn)
    : host(std::move(hostIn)), service(serviceIn)
{
}

QvIOReturn SimDriverProvider::NewUserClient(std::uint32_t type, std::shared_ptr<QvIOUserClient>& client)
{
    if (host->IsGone())
        return kQvIOReturnNoDevice;
    if (type != 0)
        return kQvIOReturnUnsupported;
    // Each client gets its own connection and session, while the service behind them is shared.
    client = std::make_shared<SimDriverConnection>(host, service);
    return kQvIOReturnSuccess;
}
