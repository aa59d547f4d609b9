// What a backend (the simulated bus, later the Linux one) attaches to the
// registry entries it publishes to serve the device calls of QvIOUSB.h and
// QvIOHID.h. The layer's client objects call these from any thread; a
// backend calls completions and report handlers from a thread of its own,
// and the layer posts them on to their owner's loop. Clients are told apart
// by a number unique in the process (QvIONewClient).
#pragma once

#include "QvIOHID.h"
#include "QvIORegistry.h"
#include "QvIOUSB.h"

#include <cstdint>
#include <functional>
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
