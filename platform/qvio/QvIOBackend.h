// What a backend (the simulated bus, later the Linux one) attaches to the
// registry entries it publishes to serve the device calls of QvIOUSB.h,
// QvIOHID.h and QvIOUserClient.h. The layer's client objects call these from any thread; a
// backend calls completions and report handlers from a thread of its own,
// and the layer posts them on to their owner's loop. Clients are told apart
// by a number unique in the process (QvIONewClient).
#pragma once

#include "QvIOHID.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"
#include "QvIOUserClient.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

std::uint64_t QvIONewClient();

class QvIOUSBDeviceTarget : public QvIOTarget {
public:
    // kQvIOReturnExclusiveAccess while another client holds it or its driver serves it.
    [[nodiscard]] virtual QvIOReturn Open(std::uint64_t client) = 0;
    virtual void Close(std::uint64_t client) = 0;
    // The plug-in creation; a backend may refuse it.
    [[nodiscard]] virtual QvIOReturn CreatePlugIn() = 0;
    [[nodiscard]] virtual QvIOReturn DeviceRequest(QvIOUSBDeviceRequest& request) = 0;
    virtual std::uint8_t SerialNumberStringIndex() = 0;
    virtual std::uint8_t NumberOfConfigurations() = 0;
    [[nodiscard]] virtual QvIOReturn ConfigurationValue(std::uint8_t index, std::uint8_t& value) = 0;
    [[nodiscard]] virtual QvIOReturn SetConfiguration(std::uint8_t value) = 0;
};

class QvIOUSBInterfaceTarget : public QvIOTarget {
public:
    // Called on the backend's thread with the bytes read, or a failure.
    using ReadDone = std::function<void(QvIOReturn result, std::vector<std::uint8_t> bytes)>;

    [[nodiscard]] virtual QvIOReturn Open(std::uint64_t client) = 0;
    // Completes the client's pending reads with kQvIOReturnAborted.
    virtual void Close(std::uint64_t client) = 0;
    [[nodiscard]] virtual QvIOReturn CreatePlugIn() = 0;
    [[nodiscard]] virtual QvIOReturn ControlRequest(QvIOUSBDeviceRequest& request) = 0;
    [[nodiscard]] virtual QvIOReturn SetAlternateInterface(std::uint8_t setting) = 0;
    // The pipes of the current alternate setting; pipe n is element n - 1.
    virtual std::vector<QvIOUSBPipeProperties> Pipes() = 0;
    // Queues a read of at most size bytes; done runs exactly once.
    [[nodiscard]] virtual QvIOReturn ReadPipeAsync(std::uint64_t client, std::uint8_t pipe, std::uint32_t size,
                                                   ReadDone done) = 0;
    [[nodiscard]] virtual QvIOReturn WritePipe(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t size) = 0;
    // Completes the pipe's pending reads of the client with kQvIOReturnAborted.
    [[nodiscard]] virtual QvIOReturn AbortPipe(std::uint64_t client, std::uint8_t pipe) = 0;
    [[nodiscard]] virtual QvIOReturn ClearPipeStall(std::uint8_t pipe) = 0;
};

class QvIOHIDTarget : public QvIOTarget {
public:
    // Called on the backend's thread for every input report while open.
    using ReportHandler = std::function<void(std::uint32_t reportId, const std::vector<std::uint8_t>& report)>;

    // seize: no other client may open it while this one holds it.
    [[nodiscard]] virtual QvIOReturn Open(std::uint64_t client, bool seize, ReportHandler handler) = 0;
    // When it returns, the client's handler is neither running nor called again.
    virtual void Close(std::uint64_t client) = 0;
    [[nodiscard]] virtual QvIOReturn SetReport(std::uint64_t client, QvIOHIDReportType type, std::uint32_t reportId,
                                               std::vector<std::uint8_t> report) = 0;
};

// One method call as the backend sees it. The output spans are the room the
// caller offered; the backend sets how much of it the call produced.
struct QvIOMethodArgs {
    std::span<const std::uint64_t> scalarsIn;
    std::span<const std::uint8_t> structIn;
    std::span<std::uint64_t> scalarsOut;
    std::span<std::uint8_t> structOut;
    std::uint32_t scalarsOutCount = 0;
    std::size_t structOutSize = 0;
};

// Where the notifications of one asynchronous call go: its wake port and
// reference. A backend keeps it as long as it may notify; copies are cheap.
// Any thread.
class QvIOAsyncWake {
public:
    QvIOAsyncWake(std::weak_ptr<QvIONotificationPort> port, const QvIOAsyncReference& reference);

    // Posts one notification: on the port's loop the reference's callback
    // gets its context, result and the arguments. A non-empty payload is
    // moved into the notification and its address replaces args[0] (args
    // must then hold at least one entry). False when the port has gone.
    bool Notify(QvIOReturn result, std::span<const std::uint64_t> args, std::vector<std::uint8_t> payload = {}) const;

    const QvIOAsyncReference& Reference() const { return reference; }

private:
    std::weak_ptr<QvIONotificationPort> port;
    QvIOAsyncReference reference;
};

// One connection as the backend sees it, made by its entry's
// QvIOUserClientProvider and held by the connection's handle (so memory it
// maps lives as long as the handle). Called on the caller's thread, and
// calls may come from several threads at once, even on one connection: the
// layer holds no lock around them, so a backend orders its own calls.
class QvIOUserClient {
public:
    virtual ~QvIOUserClient() = default;
    // The caller released the connection; no call follows.
    virtual void ClientClose() = 0;
    // wake is null for a synchronous call.
    [[nodiscard]] virtual QvIOReturn ExternalMethod(std::uint32_t selector, QvIOMethodArgs& args,
                                                    const QvIOAsyncWake* wake) = 0;
    // args holds the trap's 0 to 2 arguments.
    [[nodiscard]] virtual QvIOReturn Trap(std::uint32_t index, std::span<const std::uintptr_t> args) = 0;
    [[nodiscard]] virtual QvIOReturn MapMemory(std::uint32_t memoryType, void*& address, std::size_t& size) = 0;
    [[nodiscard]] virtual QvIOReturn UnmapMemory(std::uint32_t memoryType, void* address) = 0;
    [[nodiscard]] virtual QvIOReturn SetNotificationPort(std::uint32_t type, std::weak_ptr<QvIONotificationPort> port,
                                                         std::uint64_t reference) = 0;
};

// Attached to an entry whose clients open user-client connections.
class QvIOUserClientProvider : public QvIOTarget {
public:
    [[nodiscard]] virtual QvIOReturn NewUserClient(std::uint32_t type, std::shared_ptr<QvIOUserClient>& client) = 0;
};
