// The USB calls of the IOKit-shaped layer: a device and an interface of the
// registry, opened by one client at a time, with control requests,
// configurations, alternate settings, pipes, asynchronous interrupt reads and
// synchronous writes. Made from a registry entry of the class
// kQvIOUSBDeviceClass or kQvIOUSBInterfaceClass; owned by their caller
// through their handle. Calls may come from any thread, one at a time per
// object; read completions run on the loop given to AddToRunLoop, never on
// the caller's thread, and copy into the caller's buffer there, bounded by
// its size.
#pragma once

#include "QvIORegistry.h"

#include <cstdint>
#include <functional>
#include <memory>

class QvRunLoop;
class QvRunLoopSource;
class QvIOUSBDeviceTarget;
class QvIOUSBInterfaceTarget;

inline constexpr char kQvIOUSBDeviceClass[] = "IOUSBDevice";
inline constexpr char kQvIOUSBInterfaceClass[] = "IOUSBInterface";

// Registry properties of USB entries (numbers unless said).
inline constexpr char kQvUSBVendorID[] = "idVendor";
inline constexpr char kQvUSBProductID[] = "idProduct";
inline constexpr char kQvUSBLocationID[] = "locationID";
inline constexpr char kQvUSBDeviceClassProperty[] = "bDeviceClass";
inline constexpr char kQvUSBProductName[] = "USB Product Name";    // text
inline constexpr char kQvUSBSerialNumber[] = "USB Serial Number";  // text
inline constexpr char kQvUSBConfigurationValue[] = "bConfigurationValue";
inline constexpr char kQvUSBInterfaceNumber[] = "bInterfaceNumber";

// bmRequestType values and standard requests the Parts use.
inline constexpr std::uint8_t kQvUSBRequestStandardDeviceIn = 0x80;
inline constexpr std::uint8_t kQvUSBRequestStandardEndpointOut = 0x02;
inline constexpr std::uint8_t kQvUSBRequestVendorDeviceOut = 0x40;
inline constexpr std::uint8_t kQvUSBRequestVendorDeviceIn = 0xC0;
inline constexpr std::uint8_t kQvUSBRequestClearFeature = 1;
inline constexpr std::uint8_t kQvUSBRequestGetDescriptor = 6;

inline constexpr std::uint8_t kQvUSBDirectionOut = 0;
inline constexpr std::uint8_t kQvUSBDirectionIn = 1;
inline constexpr std::uint8_t kQvUSBTransferInterrupt = 3;

// One control request. On success lengthDone holds the bytes moved, never
// more than length; data must hold length bytes.
struct QvIOUSBDeviceRequest {
    std::uint8_t requestType = 0;
    std::uint8_t request = 0;
    std::uint16_t value = 0;
    std::uint16_t index = 0;
    std::uint16_t length = 0;
    void* data = nullptr;
    std::uint32_t lengthDone = 0;
};

struct QvIOUSBPipeProperties {
    std::uint8_t direction = 0;
    std::uint8_t number = 0;
    std::uint8_t transferType = 0;
    std::uint16_t maxPacketSize = 0;
    std::uint8_t interval = 0;
};

class QvIOUSBDevice {
    struct Key {};

public:
    // kQvIOReturnBadArgument for an entry of another class or an entry gone
    // (kQvIOReturnNoDevice); the backend may refuse with its own result.
    [[nodiscard]] static QvIOReturn Create(const std::shared_ptr<QvIORegistryEntry>& service,
                                           std::shared_ptr<QvIOUSBDevice>& device);
    QvIOUSBDevice(Key, std::shared_ptr<QvIORegistryEntry> service, std::shared_ptr<QvIOUSBDeviceTarget> target);
    ~QvIOUSBDevice();  // closes
    QvIOUSBDevice(const QvIOUSBDevice&) = delete;
    QvIOUSBDevice& operator=(const QvIOUSBDevice&) = delete;

    const std::shared_ptr<QvIORegistryEntry>& Service() const { return service; }

    // kQvIOReturnExclusiveAccess while another client (or a driver) holds it.
    [[nodiscard]] QvIOReturn Open();
    [[nodiscard]] QvIOReturn Close();

    [[nodiscard]] QvIOReturn GetDeviceVendor(std::uint16_t& vendor) const;
    [[nodiscard]] QvIOReturn GetDeviceProduct(std::uint16_t& product) const;
    [[nodiscard]] QvIOReturn GetLocationID(std::uint32_t& location) const;
    [[nodiscard]] QvIOReturn USBGetSerialNumberStringIndex(std::uint8_t& index) const;

    // The device must be open (kQvIOReturnNotOpen).
    [[nodiscard]] QvIOReturn DeviceRequest(QvIOUSBDeviceRequest& request);
    [[nodiscard]] QvIOReturn GetNumberOfConfigurations(std::uint8_t& count) const;
    // The bConfigurationValue of the configuration descriptor at index.
    [[nodiscard]] QvIOReturn GetConfigurationValue(std::uint8_t index, std::uint8_t& value) const;
    [[nodiscard]] QvIOReturn SetConfiguration(std::uint8_t value);
    // Every interface entry of the device, in order.
    [[nodiscard]] QvIOReturn CreateInterfaceIterator(std::shared_ptr<QvIOIterator>& iterator) const;

private:
    const std::shared_ptr<QvIORegistryEntry> service;
    const std::shared_ptr<QvIOUSBDeviceTarget> target;
    const std::uint64_t client;
    bool isOpen = false;
};

class QvIOUSBInterface {
    struct Key {};

public:
    // Called on the loop of AddToRunLoop with the bytes read (already in the
    // caller's buffer) or a failure: kQvIOReturnAborted after AbortPipe,
    // kQvIOReturnNoDevice when the device went, kQvIOUSBPipeStalled.
    using ReadCompletion = std::function<void(QvIOReturn result, std::uint32_t count)>;

    [[nodiscard]] static QvIOReturn Create(const std::shared_ptr<QvIORegistryEntry>& service,
                                           std::shared_ptr<QvIOUSBInterface>& interface);
    QvIOUSBInterface(Key, std::shared_ptr<QvIORegistryEntry> service, std::shared_ptr<QvIOUSBInterfaceTarget> target);
    ~QvIOUSBInterface();  // aborts its reads (their completions are dropped) and closes
    QvIOUSBInterface(const QvIOUSBInterface&) = delete;
    QvIOUSBInterface& operator=(const QvIOUSBInterface&) = delete;

    const std::shared_ptr<QvIORegistryEntry>& Service() const { return service; }

    [[nodiscard]] QvIOReturn Open();
    [[nodiscard]] QvIOReturn Close();

    // The interface's device entry, and its ids.
    std::shared_ptr<QvIORegistryEntry> Device() const;
    [[nodiscard]] QvIOReturn GetDeviceVendor(std::uint16_t& vendor) const;
    [[nodiscard]] QvIOReturn GetDeviceProduct(std::uint16_t& product) const;
    [[nodiscard]] QvIOReturn GetLocationID(std::uint32_t& location) const;
    [[nodiscard]] QvIOReturn GetInterfaceNumber(std::uint8_t& number) const;

    // A request on the device's control pipe; needs no open interface.
    [[nodiscard]] QvIOReturn ControlRequest(QvIOUSBDeviceRequest& request);

    // The calls below need the interface open (kQvIOReturnNotOpen).
    [[nodiscard]] QvIOReturn SetAlternateInterface(std::uint8_t setting);
    [[nodiscard]] QvIOReturn GetNumEndpoints(std::uint8_t& count) const;
    // Pipe references count from 1.
    [[nodiscard]] QvIOReturn GetPipeProperties(std::uint8_t pipe, QvIOUSBPipeProperties& properties) const;

    // Where read completions run (the interface's asynchronous event source).
    // Completions of reads made before RemoveFromRunLoop are dropped; the
    // owner destroys the interface on that loop's thread or after it ended.
    [[nodiscard]] QvIOReturn AddToRunLoop(const std::shared_ptr<QvRunLoop>& loop);
    void RemoveFromRunLoop();
    // Needs AddToRunLoop first (kQvIOReturnNotOpen without). buffer must live
    // until the completion ran or the interface is gone.
    [[nodiscard]] QvIOReturn ReadPipeAsync(std::uint8_t pipe, void* buffer, std::uint32_t size,
                                           ReadCompletion completion);
    [[nodiscard]] QvIOReturn WritePipe(std::uint8_t pipe, const void* data, std::uint32_t size);
    [[nodiscard]] QvIOReturn AbortPipe(std::uint8_t pipe);
    [[nodiscard]] QvIOReturn ClearPipeStall(std::uint8_t pipe);

private:
    const std::shared_ptr<QvIORegistryEntry> service;
    const std::shared_ptr<QvIOUSBInterfaceTarget> target;
    const std::uint64_t client;
    std::shared_ptr<QvRunLoopSource> source;
    std::weak_ptr<QvRunLoop> sourceLoop;
    bool isOpen = false;
};
