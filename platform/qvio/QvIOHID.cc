#include "QvIOHID.h"

#include "QvIOBackend.h"
#include "QvRunLoop.h"

#include <cstring>

// What the backend's report handler reaches: the registered buffer and
// callback and the loop they run on. The handler, on the backend's thread,
// only reads them under `state`; the callback runs under `running`, and every
// change takes `running` then `state`, so a change waits for a running
// callback and no report posted before it is delivered after it. A callback
// may itself change the registration or close the device.
struct QvIOHIDDevice::Delivery : std::enable_shared_from_this<Delivery> {
    std::recursive_mutex running;
    std::mutex state;
    std::uint8_t* buffer = nullptr;
    std::size_t size = 0;
    std::shared_ptr<const InputReportCallback> callback;  // held by a running call too
    std::shared_ptr<QvRunLoopSource> source;
    std::weak_ptr<QvRunLoop> loop;
    std::uint64_t generation = 1;

    void Report(std::uint32_t reportId, const std::vector<std::uint8_t>& report)
    {
        std::shared_ptr<QvRunLoopSource> to;
        std::uint64_t madeFor = 0;
        {
            std::lock_guard<std::mutex> lock(state);
            if (!source || report.size() > size)
                return;
            to = source;
            madeFor = generation;
        }
        static_cast<void>(to->Deliver([self = shared_from_this(), madeFor, reportId, report] {
            std::lock_guard<std::recursive_mutex> run(self->running);
            std::shared_ptr<const InputReportCallback> callback;
            std::uint8_t* buffer = nullptr;
            {
                std::lock_guard<std::mutex> lock(self->state);
                if (self->generation != madeFor || !self->callback || report.size() > self->size)
                    return;
                callback = self->callback;
                buffer = self->buffer;
            }
            if (!report.empty())
                std::memcpy(buffer, report.data(), report.size());
            (*callback)(kQvIOReturnSuccess, QvIOHIDReportType::kInput, reportId, buffer, report.size());
        }));
    }
};

std::shared_ptr<QvIOHIDDevice> QvIOHIDDevice::Create(const std::shared_ptr<QvIORegistryEntry>& service)
{
    if (!service || service->ClassName() != kQvIOHIDDeviceClass || service->IsTerminated())
        return nullptr;
    std::shared_ptr<QvIOHIDTarget> target = std::dynamic_pointer_cast<QvIOHIDTarget>(service->Target());
    if (!target)
        return nullptr;
    return std::make_shared<QvIOHIDDevice>(Key{}, service, std::move(target));
}

QvIOHIDDevice::QvIOHIDDevice(Key, std::shared_ptr<QvIORegistryEntry> serviceIn, std::shared_ptr<QvIOHIDTarget> targetIn)
    : service(std::move(serviceIn)),
      target(std::move(targetIn)),
      client(QvIONewClient()),
      delivery(std::make_shared<Delivery>())
{
}

QvIOHIDDevice::~QvIOHIDDevice()
{
    static_cast<void>(Close());  // closing cannot fail
    UnscheduleFromRunLoop();
    Stop();
}

QvIOReturn QvIOHIDDevice::Open(std::uint32_t options)
{
    if (isOpen)
        return kQvIOReturnExclusiveAccess;
    std::weak_ptr<Delivery> to = delivery;
    const QvIOReturn result = target->Open(client, (options & kQvIOHIDOptionsSeizeDevice) != 0,
                                           [to](std::uint32_t reportId, const std::vector<std::uint8_t>& report) {
                                               if (const std::shared_ptr<Delivery> held = to.lock())
                                                   held->Report(reportId, report);
                                           });
    isOpen = result == kQvIOReturnSuccess;
    return result;
}

QvIOReturn QvIOHIDDevice::Close()
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    target->Close(client);
    isOpen = false;
    return kQvIOReturnSuccess;
}

std::optional<std::uint64_t> QvIOHIDDevice::NumberProperty(std::string_view key) const
{
    return service->NumberProperty(key);
}

QvIOReturn QvIOHIDDevice::SetReport(QvIOHIDReportType type, std::uint32_t reportId, const std::uint8_t* report,
                                    std::size_t length)
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    if (report == nullptr && length > 0)
        return kQvIOReturnBadArgument;
    return target->SetReport(client, type, reportId, std::vector<std::uint8_t>(report, report + length));
}

void QvIOHIDDevice::RegisterInputReportCallback(std::uint8_t* buffer, std::size_t size, InputReportCallback callback)
{
    std::lock_guard<std::recursive_mutex> run(delivery->running);
    std::lock_guard<std::mutex> lock(delivery->state);
    ++delivery->generation;
    delivery->buffer = buffer;
    delivery->size = buffer != nullptr ? size : 0;
    delivery->callback = callback ? std::make_shared<const InputReportCallback>(std::move(callback)) : nullptr;
}

void QvIOHIDDevice::ScheduleWithRunLoop(const std::shared_ptr<QvRunLoop>& loop)
{
    UnscheduleFromRunLoop();
    if (!loop)
        return;
    std::shared_ptr<QvRunLoopSource> made = QvRunLoopSource::Create();
    if (!loop->AddSource(made))
        return;
    std::lock_guard<std::recursive_mutex> run(delivery->running);
    std::lock_guard<std::mutex> lock(delivery->state);
    delivery->source = std::move(made);
    delivery->loop = loop;
}

void QvIOHIDDevice::UnscheduleFromRunLoop()
{
    std::shared_ptr<QvRunLoopSource> source;
    std::shared_ptr<QvRunLoop> loop;
    {
        std::lock_guard<std::recursive_mutex> run(delivery->running);
        std::lock_guard<std::mutex> lock(delivery->state);
        ++delivery->generation;
        source = std::move(delivery->source);
        loop = delivery->loop.lock();
        delivery->source.reset();
        delivery->loop.reset();
    }
    if (loop && source)
        loop->RemoveSource(source);
}

void QvIOHIDDevice::Stop()
{
    std::lock_guard<std::recursive_mutex> run(delivery->running);
    std::lock_guard<std::mutex> lock(delivery->state);
    ++delivery->generation;
    delivery->buffer = nullptr;
    delivery->size = 0;
    delivery->callback = nullptr;
}
