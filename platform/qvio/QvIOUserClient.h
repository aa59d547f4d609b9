// The user-client calls of the IOKit-shaped layer: a connection opened on a
// registry entry whose backend serves user clients (the sub-services of the
// simulated kernel driver), with method calls of 64-bit scalars and byte
// blocks, asynchronous calls whose notifications run later on the run loop
// of a notification port, fast traps and shared memory mapped by type.
// A connection is owned by its caller through its handle; releasing the last
// handle closes it. Calls run on the caller's thread, like system calls, and
// may come from any thread; the layer holds no lock around them.
#pragma once

#include "QvIORegistry.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

class QvIOUserClient;

// The reference of an asynchronous call: entry 0 stands for the wake port,
// entry 1 holds the callback's address and entry 2 its context.
inline constexpr std::uint32_t kQvIOAsyncReferenceCount = 8;
using QvIOAsyncReference = std::array<std::uint64_t, kQvIOAsyncReferenceCount>;
inline constexpr std::size_t kQvIOAsyncReservedIndex = 0;
inline constexpr std::size_t kQvIOAsyncCalloutFuncIndex = 1;
inline constexpr std::size_t kQvIOAsyncCalloutRefconIndex = 2;

// Runs on the wake port's loop once per notification. When the notification
// carries a payload, args[0] is its address, valid until the callback returns.
using QvIOAsyncCallback = void (*)(void* context, QvIOReturn result, void** args, std::uint32_t count);

// Where MapMemory puts the memory; the only choice offered.
inline constexpr std::uint32_t kQvIOMapAnywhere = 1;

class QvIOConnect {
    struct Key {};

public:
    // A connection of the given type to the service. kQvIOReturnBadArgument
    // for a null entry or one that serves no user clients, kQvIOReturnNoDevice
    // for an entry gone; else the backend's answer (kQvIOReturnUnsupported
    // for a type it does not serve).
    [[nodiscard]] static QvIOReturn Open(const std::shared_ptr<QvIORegistryEntry>& service, std::uint32_t type,
                                         std::shared_ptr<QvIOConnect>& connect);
    QvIOConnect(Key, std::shared_ptr<QvIORegistryEntry> service, std::shared_ptr<QvIOUserClient> client);
    ~QvIOConnect();  // closes the connection; mapped memory is gone with it
    QvIOConnect(const QvIOConnect&) = delete;
    QvIOConnect& operator=(const QvIOConnect&) = delete;

    const std::shared_ptr<QvIORegistryEntry>& Service() const { return service; }

    // The general call. *outputCount and *outputStructSize are the room the
    // caller offers on entry and what the call produced on return; a null
    // pointer offers none. The backend checks the counts and sizes it needs
    // (kQvIOReturnBadArgument when they differ).
    [[nodiscard]] QvIOReturn CallMethod(std::uint32_t selector, const std::uint64_t* input, std::uint32_t inputCount,
                                        const void* inputStruct, std::size_t inputStructSize, std::uint64_t* output,
                                        std::uint32_t* outputCount, void* outputStruct,
                                        std::size_t* outputStructSize);
    [[nodiscard]] QvIOReturn CallScalarMethod(std::uint32_t selector, const std::uint64_t* input,
                                              std::uint32_t inputCount, std::uint64_t* output,
                                              std::uint32_t* outputCount);
    [[nodiscard]] QvIOReturn CallStructMethod(std::uint32_t selector, const void* inputStruct,
                                              std::size_t inputStructSize, void* outputStruct,
                                              std::size_t* outputStructSize);

    // As CallMethod; the backend later posts notifications to wakePort's
    // loop, each calling the reference's callback with its context. The
    // layer sets entry 0 of the reference for the port; referenceCount is at
    // most kQvIOAsyncReferenceCount (more is kQvIOReturnBadArgument).
    [[nodiscard]] QvIOReturn CallAsyncMethod(std::uint32_t selector,
                                             const std::shared_ptr<QvIONotificationPort>& wakePort,
                                             const std::uint64_t* reference, std::uint32_t referenceCount,
                                             const std::uint64_t* input, std::uint32_t inputCount,
                                             const void* inputStruct, std::size_t inputStructSize,
                                             std::uint64_t* output, std::uint32_t* outputCount, void* outputStruct,
                                             std::size_t* outputStructSize);
    [[nodiscard]] QvIOReturn CallAsyncScalarMethod(std::uint32_t selector,
                                                   const std::shared_ptr<QvIONotificationPort>& wakePort,
                                                   const std::uint64_t* reference, std::uint32_t referenceCount,
                                                   const std::uint64_t* input, std::uint32_t inputCount,
                                                   std::uint64_t* output, std::uint32_t* outputCount);

    // The fast traps, with no, one and two pointer-sized arguments.
    [[nodiscard]] QvIOReturn Trap0(std::uint32_t index);
    [[nodiscard]] QvIOReturn Trap1(std::uint32_t index, std::uintptr_t p1);
    [[nodiscard]] QvIOReturn Trap2(std::uint32_t index, std::uintptr_t p1, std::uintptr_t p2);

    // Shared memory of a type, owned by the backend and valid until it is
    // unmapped or the connection closes. options must be kQvIOMapAnywhere.
    // A backend that answers a null address or size 0 fails the mapping
    // (kQvIOReturnError); address and size are written only on success.
    [[nodiscard]] QvIOReturn MapMemory(std::uint32_t memoryType, std::uint32_t options, void*& address,
                                       std::size_t& size);
    [[nodiscard]] QvIOReturn UnmapMemory(std::uint32_t memoryType, void* address);

    // Hands the backend a port for notifications of its own of a type.
    [[nodiscard]] QvIOReturn SetNotificationPort(std::uint32_t type,
                                                 const std::shared_ptr<QvIONotificationPort>& port,
                                                 std::uint64_t reference);

private:
    // wakePort is null for a synchronous call.
    QvIOReturn Call(std::uint32_t selector, const std::shared_ptr<QvIONotificationPort>* wakePort,
                    const std::uint64_t* reference, std::uint32_t referenceCount, const std::uint64_t* input,
                    std::uint32_t inputCount, const void* inputStruct, std::size_t inputStructSize,
                    std::uint64_t* output, std::uint32_t* outputCount, void* outputStruct,
                    std::size_t* outputStructSize);

    const std::shared_ptr<QvIORegistryEntry> service;
    const std::shared_ptr<QvIOUserClient> client;
};
