/*
 * Connects callers to a service's user client and carries their calls, traps, memory mappings and
 * notification ports to it. QvIOConnect::Open obtains the client from the service's provider, and
 * the connection holds it until its destructor closes it. The scalar, struct and async call
 * variants all end in Call, which checks pointers against counts, packs them into QvIOMethodArgs
 * and limits the returned counts. An async call also hands the client a QvIOAsyncWake, whose
 * Notify later delivers the caller's callback through the notification port.
 */
#include "QvIOUserClient.h"

#include "QvIOBackend.h"

#include <algorithm>

namespace {

// The room a caller offers through an optional count.
template <typename Count>
Count Offered(const Count* count)
{
    // An absent count means no room, so a caller that wants no output can pass null for both
    // buffer and count.
    return count != nullptr ? *count : Count{0};
}

}  // namespace

// ---- notifications

QvIOAsyncWake::QvIOAsyncWake(std::weak_ptr<QvIONotificationPort> portIn, const QvIOAsyncReference& referenceIn)
    : port(std::move(portIn)), reference(referenceIn)
{
}

// Returns false without delivering when the port is gone, when the reference holds no callback, or
// when a payload comes without args. The last case is refused because the payload's address takes
// the place of the first argument and needs a slot to go into.
bool QvIOAsyncWake::Notify(QvIOReturn result, std::span<const std::uint64_t> args,
                           std::vector<std::uint8_t> payload) const
{
    const std::shared_ptr<QvIONotificationPort> to = port.lock();
    if (!to || (!payload.empty() && args.empty()))
        return false;
    // The callback and its context travel as integers in the reference slots and are turned back
    // into pointers here.
    const auto callback = reinterpret_cast<QvIOAsyncCallback>(
        static_cast<std::uintptr_t>(reference[kQvIOAsyncCalloutFuncIndex]));
    if (callback == nullptr)
        return false;
    void* const context = reinterpret_cast<void*>(static_cast<std::uintptr_t>(reference[kQvIOAsyncCalloutRefconIndex]));
    // Copied because args is only a view of the sender's memory, which may be gone by the time the
    // port runs the closure.
    std::vector<void*> values(args.size());
    std::transform(args.begin(), args.end(), values.begin(),
                   [](std::uint64_t arg) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(arg)); });
    // The closure owns the values and the payload, so what the callback receives lasts only while
    // it runs; a callback that needs the data longer must copy it. The closure is mutable because
    // it writes values[0].
    return to->Deliver([callback, context, result, values = std::move(values), payload = std::move(payload)]() mutable {
        // The address is taken at call time, so it belongs to the payload of the closure that is
        // running, even if the closure was copied. For args {0, 5} and a 16-byte payload, the
        // callback sees the payload's address, then 5, and a count of 2.
        if (!payload.empty())
            values[0] = payload.data();
        callback(context, result, values.data(), static_cast<std::uint32_t>(values.size()));
    });
}

// ---- connections

QvIOReturn QvIOConnect::Open(const std::shared_ptr<QvIORegistryEntry>& service, std::uint32_t type,
                             std::shared_ptr<QvIOConnect>& connect)
{
    if (!service)
        return kQvIOReturnBadArgument;
    if (service->IsTerminated())
        return kQvIOReturnNoDevice;
    const std::shared_ptr<QvIOUserClientProvider> provider =
        std::dynamic_pointer_cast<QvIOUserClientProvider>(service->Target());
    // An entry whose target is missing or cannot make user clients counts as a wrong argument, not
    // as a missing device.
    if (!provider)
        return kQvIOReturnBadArgument;
    std::shared_ptr<QvIOUserClient> client;
    const QvIOReturn result = provider->NewUserClient(type, client);
    if (result != kQvIOReturnSuccess)
        return result;
    // Success without a client is turned into an error, because the destructor and the other
    // methods use client without checking it.
    if (!client)
        return kQvIOReturnError;
    connect = std::make_shared<QvIOConnect>(Key{}, service, std::move(client));
    return kQvIOReturnSuccess;
}

QvIOConnect::QvIOConnect(Key, std::shared_ptr<QvIORegistryEntry> serviceIn, std::shared_ptr<QvIOUserClient> clientIn)
    : service(std::move(serviceIn)), client(std::move(clientIn))
{
}

// The only place that closes the client. Open creates a connection only after it has a client, so
// a failed Open never gets here.
QvIOConnect::~QvIOConnect()
{
    client->ClientClose();
}

QvIOReturn QvIOConnect::CallMethod(std::uint32_t selector, const std::uint64_t* input, std::uint32_t inputCount,
                                   const void* inputStruct, std::size_t inputStructSize, std::uint64_t* output,
                                   std::uint32_t* outputCount, void* outputStruct, std::size_t* outputStructSize)
{
    // A null wakePort makes Call take the synchronous path.
    return Call(selector, nullptr, nullptr, 0, input, inputCount, inputStruct, inputStructSize, output, outputCount,
                outputStruct, outputStructSize);
}

QvIOReturn QvIOConnect::CallScalarMethod(std::uint32_t selector, const std::uint64_t* input, std::uint32_t inputCount,
                                         std::uint64_t* output, std::uint32_t* outputCount)
{
    return CallMethod(selector, input, inputCount, nullptr, 0, output, outputCount, nullptr, nullptr);
}

QvIOReturn QvIOConnect::CallStructMethod(std::uint32_t selector, const void* inputStruct, std::size_t inputStructSize,
                                         void* outputStruct, std::size_t* outputStructSize)
{
    return CallMethod(selector, nullptr, 0, inputStruct, inputStructSize, nullptr, nullptr, outputStruct,
                      outputStructSize);
}

QvIOReturn QvIOConnect::CallAsyncMethod(std::uint32_t selector, const std::shared_ptr<QvIONotificationPort>& wakePort,
                                        const std::uint64_t* reference, std::uint32_t referenceCount,
                                        const std::uint64_t* input, std::uint32_t inputCount,
                                        const void* inputStruct, std::size_t inputStructSize, std::uint64_t* output,
                                        std::uint32_t* outputCount, void* outputStruct, std::size_t* outputStructSize)
{
    // Has to be checked here: Call decides by the address of the port pointer, which is non-null
    // even when the port itself is empty.
    if (!wakePort)
        return kQvIOReturnBadArgument;
    return Call(selector, &wakePort, reference, referenceCount, input,
                inputCount, inputStruct, inputStructSize, output, outputCount, outputStruct, outputStructSize);
}

// The counts work in both directions: on entry they give the room in the caller's buffers, on
// return the amount used. A refused argument returns before they are touched, but a failure from
// the client still updates them.
QvIOReturn QvIOConnect::Call(std::uint32_t selector, const std::shared_ptr<QvIONotificationPort>* wakePort,
                             const std::uint64_t* reference, std::uint32_t referenceCount, const std::uint64_t* input,
                             std::uint32_t inputCount, const void* inputStruct, std::size_t inputStructSize,
                             std::uint64_t* output, std::uint32_t* outputCount, void* outputStruct,
                             std::size_t* outputStructSize)
{
    const std::uint32_t scalarRoom = Offered(outputCount);
    const std::size_t structRoom = Offered(outputStructSize);
    // A null pointer is accepted only with a count of 0. The reference may be shorter than
    // kQvIOAsyncReferenceCount but not longer, since it is copied into an array of that size.
    if ((input == nullptr && inputCount > 0) || (inputStruct == nullptr && inputStructSize > 0) ||
        (output == nullptr && scalarRoom > 0) || (outputStruct == nullptr && structRoom > 0) ||
        referenceCount > kQvIOAsyncReferenceCount || (reference == nullptr && referenceCount > 0))
        return kQvIOReturnBadArgument;
    QvIOMethodArgs args;
    args.scalarsIn = {input, inputCount};
    args.structIn = {static_cast<const std::uint8_t*>(inputStruct), inputStructSize};
    args.scalarsOut = {output, scalarRoom};
    args.structOut = {static_cast<std::uint8_t*>(outputStruct), structRoom};
    QvIOReturn result;
    if (wakePort != nullptr) {
        // Zero-filled, so slots the caller left out read as 0; with no callback slot given, Notify
        // finds a null callback and returns false.
        QvIOAsyncReference held{};
        if (referenceCount > 0)
            std::copy_n(reference, referenceCount, held.begin());
        // Written after the copy, so it replaces whatever the caller put in the reserved slot with
        // the port's address.
        held[kQvIOAsyncReservedIndex] = reinterpret_cast<std::uintptr_t>(wakePort->get());
        // A local object: the pointer handed to ExternalMethod is valid only until that call
        // returns, so a client that wakes the caller later must keep a copy.
        const QvIOAsyncWake wake(*wakePort, held);
        result = client->ExternalMethod(selector, args, &wake);
    } else {
        result = client->ExternalMethod(selector, args, nullptr);
    }
    // Never more than the room offered, whatever the backend said.
    if (outputCount != nullptr)
        *outputCount = std::min(args.scalarsOutCount, scalarRoom);
    if (outputStructSize != nullptr)
        *outputStructSize = std::min(args.structOutSize, structRoom);
    return result;
}

QvIOReturn QvIOConnect::CallAsyncScalarMethod(std::uint32_t selector,
                                              const std::shared_ptr<QvIONotificationPort>& wakePort,
                                              const std::uint64_t* reference, std::uint32_t referenceCount,
                                              const std::uint64_t* input, std::uint32_t inputCount,
                                              std::uint64_t* output, std::uint32_t* outputCount)
{
    return CallAsyncMethod(selector, wakePort, reference, referenceCount, input, inputCount, nullptr, 0, output,
                           outputCount, nullptr, nullptr);
}

// Traps go straight to the client, without the argument checks and output counts of Call, and the
// client's result comes back as it is.
QvIOReturn QvIOConnect::Trap0(std::uint32_t index)
{
    return client->Trap(index, {});
}

QvIOReturn QvIOConnect::Trap1(std::uint32_t index, std::uintptr_t p1)
{
    const std::uintptr_t args[] = {p1};
    return client->Trap(index, args);
}

QvIOReturn QvIOConnect::Trap2(std::uint32_t index, std::uintptr_t p1, std::uintptr_t p2)
{
    const std::uintptr_t args[] = {p1, p2};
    return client->Trap(index, args);
}

// Only kQvIOMapAnywhere is accepted: address is purely an output, and a value placed in it
// beforehand is not read. Both outputs change only on success.
QvIOReturn QvIOConnect::MapMemory(std::uint32_t memoryType, std::uint32_t options, void*& address, std::size_t& size)
{
    if (options != kQvIOMapAnywhere)
        return kQvIOReturnBadArgument;
    void* mapped = nullptr;
    std::size_t mappedSize = 0;
    const QvIOReturn result = client->MapMemory(memoryType, mapped, mappedSize);
    if (result != kQvIOReturnSuccess)
        return result;
    // A success that comes with no address or no size is reported as kQvIOReturnError, so callers
    // can rely on a usable range whenever the result is success.
    if (mapped == nullptr || mappedSize == 0)
        return kQvIOReturnError;
    address = mapped;
    size = mappedSize;
    return kQvIOReturnSuccess;
}

// The connection keeps no record of its mappings, so matching memoryType and address to an earlier
// MapMemory is left to the caller and the client.
QvIOReturn QvIOConnect::UnmapMemory(std::uint32_t memoryType, void* address)
{
    if (address == nullptr)
        return kQvIOReturnBadArgument;
    return client->UnmapMemory(memoryType, address);
}

// A null port is refused, so this call cannot be used to clear a port set earlier. Here reference
// is a single value passed through untouched, not the slot array of the async calls.
QvIOReturn QvIOConnect::SetNotificationPort(std::uint32_t type, const std::shared_ptr<QvIONotificationPort>& port,
                                            std::uint64_t reference)
{
    if (!port)
        return kQvIOReturnBadArgument;
    return client->SetNotificationPort(type, port, reference);
}
