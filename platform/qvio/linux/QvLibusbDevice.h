// The USB calls of the Linux backend, through libusb: the targets of a USB
// device entry and of its interface entries, sharing one device handle that
// is opened through the device node on first use and closed when its last
// user lets go. Kernel drivers stay attached: claiming an interface one holds
// answers kQvIOReturnExclusiveAccess, unless detaching was allowed for the
// device's vendor (then the driver is attached again at close). Owned by
// their registry entries; calls from any thread; read completions run on the
// process's libusb event thread.
#pragma once

#include "QvIOBackend.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>

struct libusb_context;
struct libusb_device_handle;
struct libusb_transfer;

// Lets the backend detach kernel drivers from devices of this vendor when the
// environment's QUORVEL_USB_DETACH is "1" (read now); otherwise none.
void QvLibusbAllowDetaching(std::uint16_t vendor);
bool QvLibusbMayDetach(std::uint16_t vendor);

class QvLibusbHandle {
public:
    QvLibusbHandle(libusb_context* context, std::string node, std::uint16_t vendor);
    ~QvLibusbHandle();
    QvLibusbHandle(const QvLibusbHandle&) = delete;
    QvLibusbHandle& operator=(const QvLibusbHandle&) = delete;

    // Opens the device on the first use; each success is paired with a Release.
    [[nodiscard]] QvIOReturn Acquire();
    void Release();
    // Valid between Acquire and Release.
    libusb_device_handle* Get() const { return handle; }
    bool MayDetachDrivers() const { return QvLibusbMayDetach(vendor); }

private:
    libusb_context* const context;
    const std::string node;
    const std::uint16_t vendor;
    std::mutex mutex;
    std::uint32_t users = 0;
    int fd = -1;
    libusb_device_handle* handle = nullptr;
};

// Holds the handle for one call.
class QvLibusbUse {
public:
    explicit QvLibusbUse(QvLibusbHandle& handle) : handle(handle), result(handle.Acquire()) {}
    ~QvLibusbUse()
    {
        if (result == kQvIOReturnSuccess)
            handle.Release();
    }
    QvLibusbUse(const QvLibusbUse&) = delete;
    QvLibusbUse& operator=(const QvLibusbUse&) = delete;

    QvIOReturn Result() const { return result; }
    libusb_device_handle* Get() const { return handle.Get(); }

private:
    QvLibusbHandle& handle;
    const QvIOReturn result;
};

class QvLibusbDeviceTarget : public QvIOUSBDeviceTarget {
public:
    explicit QvLibusbDeviceTarget(std::shared_ptr<QvLibusbHandle> handle);
    ~QvLibusbDeviceTarget() override;

    QvIOReturn Open(std::uint64_t client) override;
    void Close(std::uint64_t client) override;
    QvIOReturn CreatePlugIn() override;
    QvIOReturn DeviceRequest(QvIOUSBDeviceRequest& request) override;
    std::uint8_t SerialNumberStringIndex() override;
    std::uint8_t NumberOfConfigurations() override;
    QvIOReturn ConfigurationValue(std::uint8_t index, std::uint8_t& value) override;
    QvIOReturn SetConfiguration(std::uint8_t value) override;

private:
    const std::shared_ptr<QvLibusbHandle> handle;
    std::mutex mutex;
    std::uint64_t owner = 0;
};

class QvLibusbInterfaceTarget : public QvIOUSBInterfaceTarget,
                                public std::enable_shared_from_this<QvLibusbInterfaceTarget> {
public:
    QvLibusbInterfaceTarget(std::shared_ptr<QvLibusbHandle> handle, std::uint8_t number);
    ~QvLibusbInterfaceTarget() override;

    QvIOReturn Open(std::uint64_t client) override;
    void Close(std::uint64_t client) override;
    QvIOReturn CreatePlugIn() override;
    QvIOReturn ControlRequest(QvIOUSBDeviceRequest& request) override;
    QvIOReturn SetAlternateInterface(std::uint8_t setting) override;
    std::vector<QvIOUSBPipeProperties> Pipes() override;
    QvIOReturn ReadPipeAsync(std::uint64_t client, std::uint8_t pipe, std::uint32_t size, ReadDone done) override;
    QvIOReturn WritePipe(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t size) override;
    QvIOReturn AbortPipe(std::uint64_t client, std::uint8_t pipe) override;
    QvIOReturn ClearPipeStall(std::uint8_t pipe) override;

private:
    struct Read;

    static void ReadFinished(libusb_transfer* transfer);
    // The endpoint address of a pipe of the current setting, or 0.
    std::uint8_t Endpoint(std::uint8_t pipe, std::uint8_t& transferType);
    // Cancels the matching reads and waits until their completions ran.
    void CancelReads(std::uint64_t client, std::uint8_t pipe, bool everyPipe);
    bool IsOpen();
    // Gives the interface back; under mutex.
    void Release();

    // Synchronous transfers run without mutex: their completion needs the
    // event thread, whose read completions take it.
    const std::shared_ptr<QvLibusbHandle> handle;
    const std::uint8_t number;
    std::mutex mutex;
    std::condition_variable readsFinished;
    std::uint64_t owner = 0;
    std::uint8_t setting = 0;
    bool detached = false;
    std::set<Read*> reads;
};
