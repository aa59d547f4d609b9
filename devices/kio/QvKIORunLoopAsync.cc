/*
 * Ties a driver connection to a run loop so that asynchronous calls can report back.
 * RegisterOnRunLoop needs an open connection and must precede CallAsync, which passes the port
 * along. The loop member is set only once the driver has accepted the port, and close relies on
 * that.
 */
#include "kio/QvKIORunLoopAsync.h"

#include "QvRunLoop.h"

#include <cstdint>

QvKIORunLoopAsync::QvKIORunLoopAsync() = default;

QvKIORunLoopAsync::~QvKIORunLoopAsync()
{
    port.reset();
}

bool QvKIORunLoopAsync::RegisterOnRunLoop(const std::shared_ptr<QvRunLoop>& runLoop)
{
    if (port != nullptr || runLoop == nullptr || Connection() == nullptr)
        return false;
    port = QvIONotificationPort::Create(runLoop);
    if (port == nullptr)
        return false;
    if (Connection()->SetNotificationPort(0, port, 0) != kQvIOReturnSuccess)
        return false;
    loop = runLoop;
    return true;
}

bool QvKIORunLoopAsync::close()
{
    const bool closed = QvKIO::close();
    // A set loop implies a port, so no separate null check is needed.
    if (loop != nullptr) {
        if (closed)
            port->RemoveFromRunLoop();
        loop.reset();
    }
    return true;
}

QvIOReturn QvKIORunLoopAsync::CallAsync(u32 selector, QvKIOCallback callback, void* context,
                                        std::span<const u64> scalarsIn)
{
    if (port == nullptr || Connection() == nullptr)
        return kQvIOReturnError;
    QvIOAsyncReference reference{};
    // Callback and context travel as 64-bit integers in their fixed reference slots.
    reference[kQvIOAsyncCalloutFuncIndex] = u64(reinterpret_cast<std::uintptr_t>(callback));
    reference[kQvIOAsyncCalloutRefconIndex] = u64(reinterpret_cast<std::uintptr_t>(context));
    return Connection()->CallAsyncScalarMethod(selector, port, reference.data(), kQvIOAsyncReferenceCount,
                                               scalarsIn.data(), u32(scalarsIn.size()), nullptr, nullptr);
}
