// The HID calls of the IOKit-shaped layer: an HID device of the registry,
// opened (seized) by one client at a time, with its properties, output
// reports and input reports. Made from an entry of the class
// kQvIOHIDDeviceClass and owned by its caller through its handle. Calls may
// come from any thread, one at a time per object; input reports run the
// registered callback on the loop given to ScheduleWithRunLoop, never on the
// caller's thread, with the report copied into the registered buffer.
#pragma once

#include "QvIORegistry.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class QvRunLoop;
class QvRunLoopSource;
class QvIOHIDTarget;

inline constexpr char kQvIOHIDDeviceClass[] = "IOHIDDevice";

// Registry properties of HID entries (numbers).
inline constexpr char kQvHIDVendorID[] = "VendorID";
inline constexpr char kQvHIDProductID[] = "ProductID";
inline constexpr char kQvHIDLocationID[] = "LocationID";
inline constexpr char kQvHIDMaxInputReportSize[] = "MaxInputReportSize";
inline constexpr char kQvHIDMaxOutputReportSize[] = "MaxOutputReportSize";

inline constexpr std::uint32_t kQvIOHIDOptionsNone = 0;
inline constexpr std::uint32_t kQvIOHIDOptionsSeizeDevice = 1;

enum class QvIOHIDReportType { kInput = 0, kOutput = 1, kFeature = 2 };

class QvIOHIDDevice {
    struct Key {};

public:
    // Runs on the scheduled loop. report points into the registered buffer
    // and length never exceeds its size; a report longer than the buffer is
    // dropped before it gets here.
    using InputReportCallback = std::function<void(QvIOReturn result, QvIOHIDReportType type, std::uint32_t reportId,
                                                   const std::uint8_t* report, std::size_t length)>;

    // Null for an entry of another class or without a backend.
    static std::shared_ptr<QvIOHIDDevice> Create(const std::shared_ptr<QvIORegistryEntry>& service);
    QvIOHIDDevice(Key, std::shared_ptr<QvIORegistryEntry> service, std::shared_ptr<QvIOHIDTarget> target);
    ~QvIOHIDDevice();  // closes; no callback runs afterwards
    QvIOHIDDevice(const QvIOHIDDevice&) = delete;
    QvIOHIDDevice& operator=(const QvIOHIDDevice&) = delete;

    const std::shared_ptr<QvIORegistryEntry>& Service() const { return service; }

    // With kQvIOHIDOptionsSeizeDevice no other client may open it:
    // kQvIOReturnExclusiveAccess while another holds it.
    [[nodiscard]] QvIOReturn Open(std::uint32_t options);
    [[nodiscard]] QvIOReturn Close();

    // A number property of the device (a text counts as absent).
    std::optional<std::uint64_t> NumberProperty(std::string_view key) const;

    // Needs the device open (kQvIOReturnNotOpen).
    [[nodiscard]] QvIOReturn SetReport(QvIOHIDReportType type, std::uint32_t reportId, const std::uint8_t* report,
                                       std::size_t length);

    // buffer must live until the device is closed or destroyed.
    void RegisterInputReportCallback(std::uint8_t* buffer, std::size_t size, InputReportCallback callback);
    void ScheduleWithRunLoop(const std::shared_ptr<QvRunLoop>& loop);
    void UnscheduleFromRunLoop();

private:
    struct Delivery;

    void Stop();

    const std::shared_ptr<QvIORegistryEntry> service;
    const std::shared_ptr<QvIOHIDTarget> target;
    const std::uint64_t client;
    // Shared with the backend's report handler, which may outlive this object.
    const std::shared_ptr<Delivery> delivery;
    bool isOpen = false;
};
