/*
 * Takes one driver connection through two nested states, connected and then opened. connect comes
 * before open, and open before messages, traps and mapping; disconnect undoes the steps in
 * reverse. Scalar and block calls all end in CallMethod, which judges the size of the reply, while
 * traps and memory mapping go straight to the connection.
 */
#include "kio/QvKIO.h"

#include "QvIOUserClient.h"

#include <cstdint>

QvKIO::QvKIO() = default;

QvKIO::~QvKIO()
{
    // Inside a destructor virtual calls resolve to this class, so disconnect runs QvKIO's own
    // UnmapSharedBuffer and close here, not a derived class's overrides.
    disconnect();
}

bool QvKIO::connect(const std::shared_ptr<QvIORegistryEntry>& service)
{
    if (service == nullptr)
        return false;
    if (IsConnected())
        disconnect();
    // Opened into a local, so the member is set only by a successful, non-null result. The old
    // connection is already gone by now: a refusal leaves the client disconnected.
    std::shared_ptr<QvIOConnect> opening;
    if (QvIOConnect::Open(service, 0, opening) != kQvIOReturnSuccess || opening == nullptr)
        return false;
    connection = std::move(opening);
    return true;
}

void QvKIO::disconnect()
{
    // Unmapping and the close call both go through the connection, so it is dropped last.
    UnmapSharedBuffer(nullptr);
    if (opened)
        static_cast<void>(close());
    connection.reset();
}

bool QvKIO::open()
{
    if (!IsConnected())
        return false;
    // A failed call leaves the flag as it was, so a client that was already opened still answers
    // true.
    if (CallScalar(kOpenSelector) == kQvIOReturnSuccess)
        opened = true;
    return opened;
}

bool QvKIO::close()
{
    if (!opened)
        return false;
    const QvIOReturn result = CallScalar(kCloseSelector);
    // Cleared after a failed call too, so a later disconnect does not send the close call again.
    opened = false;
    return result == kQvIOReturnSuccess;
}

bool QvKIO::msg(const QvKIOMsg* in, QvKIOMsg* out)
{
    // Selector 0 marks "not set"; it is also kOpenSelector, so it could not serve for messages.
    if (msgSelector == 0 || !opened || in == nullptr)
        return false;
    QvKIOMsg local;
    QvKIOMsg& reply = out != nullptr ? *out : local;
    if (CallMethod(msgSelector,
                   {.blockIn = in, .blockInSize = sizeof *in, .blockOut = &reply, .blockOutSize = sizeof reply}) !=
        kQvIOReturnSuccess) {
        reply.status = QvKIOMsg::kStatusCallFailed;
        return false;
    }
    return true;
}

bool QvKIO::trap()
{
    return opened && connection->Trap0(0) == kQvIOReturnSuccess;
}

bool QvKIO::trap(u64 arg)
{
    // The cast drops the upper half: 0x100000005 arrives as 5.
    return opened && connection->Trap1(1, u32(arg)) == kQvIOReturnSuccess;
}

bool QvKIO::trap(void* first, void* second)
{
    return opened && connection->Trap2(2, reinterpret_cast<std::uintptr_t>(first),
                                       reinterpret_cast<std::uintptr_t>(second)) == kQvIOReturnSuccess;
}

bool QvKIO::MapSharedBuffer()
{
    // True here does not mean that a buffer exists; users of the buffer test SharedBuffer() for
    // null.
    if (!opened)
        return true;
    // Filled through locals, so a failed attempt leaves the kept address and size unchanged.
    void* address = nullptr;
    std::size_t size = 0;
    if (!GetSharedBufferWithTypeIndex(address, size, kSharedBufferType))
        return false;
    sharedAddress = address;
    sharedSize = size;
    return true;
}

bool QvKIO::GetSharedBufferWithTypeIndex(void*& address, std::size_t& size, u32 type)
{
    if (!opened)
        return false;
    void* mapped = nullptr;
    std::size_t mappedSize = 0;
    if (connection->MapMemory(type, kQvIOMapAnywhere, mapped, mappedSize) != kQvIOReturnSuccess || mapped == nullptr ||
        mappedSize == 0)
        return false;
    address = mapped;
    size = mappedSize;
    return true;
}

void QvKIO::UnmapSharedBuffer(void* address)
{
    void* const unmapping = address != nullptr ? address : sharedAddress;
    if (unmapping != nullptr && connection != nullptr)
        static_cast<void>(connection->UnmapMemory(kSharedBufferType, unmapping));
    // Forgotten whatever UnmapMemory answered, so no later call copies through the old address.
    sharedAddress = nullptr;
    sharedSize = 0;
}

QvIOReturn QvKIO::CallScalar(u32 selector, std::span<const u64> scalarsIn, std::span<u64> scalarsOut)
{
    return CallMethod(selector, {.scalarsIn = scalarsIn, .scalarsOut = scalarsOut});
}

QvIOReturn QvKIO::CallMethod(u32 selector, const Call& call)
{
    if (connection == nullptr)
        return kQvIOReturnError;
    // Both counts go in as the room available and come back as what was delivered. With one scalar
    // asked for and none delivered, 0 < 1 turns a reported success into kQvIOReturnError.
    u32 scalarsOut = u32(call.scalarsOut.size());
    std::size_t blockOut = call.blockOutSize;
    const QvIOReturn result =
        connection->CallMethod(selector, call.scalarsIn.data(), u32(call.scalarsIn.size()), call.blockIn,
                               call.blockInSize, call.scalarsOut.data(), &scalarsOut, call.blockOut, &blockOut);
    if (result == kQvIOReturnSuccess && (scalarsOut < call.scalarsOut.size() || blockOut < call.blockOutSize))
        return kQvIOReturnError;
    return result;
}
