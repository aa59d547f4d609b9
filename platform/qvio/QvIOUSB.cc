/*
 * Turns registry entries into device and interface handles and forwards their USB calls to the
 * backend target behind each entry. Create resolves the entry through FindTarget, and the new
 * handle takes a client id that tells the target which handle opens, closes, reads or aborts. Ids
 * such as vendor and location come from registry properties, while transfers and settings go to
 * the target. An asynchronous read needs Open and AddToRunLoop first, in either order; its bytes
 * then pass from the target through the run loop source and are copied into the caller's buffer on
 * the loop.
 */
#include "QvIOUSB.h"

#include "QvIOBackend.h"
#include "QvRunLoop.h"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The first id is 1, not 0. Atomic because handles may be created on several threads at once.
std::atomic<std::uint64_t> nextClient{1};

// Resolves an entry to a backend target of the wanted type. The class name is checked before
// termination, so a wrong entry reports kQvIOReturnBadArgument even when it is also gone. target
// is already set when CreatePlugIn refuses, so callers must go by the result and not by the
// pointer.
template <class Target>
QvIOReturn FindTarget(const std::shared_ptr<QvIORegistryEntry>& service, const char* className,
                      std::shared_ptr<Target>& target)
{
    if (!service || service->ClassName() != className)
        return kQvIOReturnBadArgument;
    if (service->IsTerminated())
        return kQvIOReturnNoDevice;
    // A matching class name does not prove the target's type, so an entry with no target, or one
    // of another type, ends as kQvIOReturnNoDevice.
    target = std::dynamic_pointer_cast<Target>(service->Target());
    if (!target)
        return kQvIOReturnNoDevice;
    return target->CreatePlugIn();
}

// Keeps the low 16 bits of the property: a stored 0x12345 comes out as 0x2345. A null entry and a
// missing property both give kQvIOReturnNoDevice, and value then stays as the caller had it.
QvIOReturn Number16(const std::shared_ptr<QvIORegistryEntry>& entry, const char* key, std::uint16_t& value)
{
    const std::optional<std::uint64_t> number = entry ? entry->NumberProperty(key) : std::nullopt;
    if (!number)
        return kQvIOReturnNoDevice;
    value = static_cast<std::uint16_t>(*number);
    return kQvIOReturnSuccess;
}

QvIOReturn Number32(const std::shared_ptr<QvIORegistryEntry>& entry, const char* key, std::uint32_t& value)
{
    const std::optional<std::uint64_t> number = entry ? entry->NumberProperty(key) : std::nullopt;
    if (!number)
        return kQvIOReturnNoDevice;
    value = static_cast<std::uint32_t>(*number);
    return kQvIOReturnSuccess;
}

}  // namespace

// The post-increment reads and advances the counter in one atomic step, so callers get 1, 2, 3 and
// so on, and two threads cannot draw the same id.
std::uint64_t QvIONewClient()
{
    return nextClient++;
}

// ---- devices

QvIOReturn QvIOUSBDevice::Create(const std::shared_ptr<QvIORegistryEntry>& service,
                                 std::shared_ptr<QvIOUSBDevice>& device)
{
    std::shared_ptr<QvIOUSBDeviceTarget> target;
    const QvIOReturn result = FindTarget(service, kQvIOUSBDeviceClass, target);
    if (result != kQvIOReturnSuccess)
        return result;
    // Assigned only on success, so a failed Create leaves the caller's pointer alone. make_shared
    // needs a public constructor; the private Key type marks it as meant for Create.
    device = std::make_shared<QvIOUSBDevice>(Key{}, service, std::move(target));
    return kQvIOReturnSuccess;
}

QvIOUSBDevice::QvIOUSBDevice(Key, std::shared_ptr<QvIORegistryEntry> serviceIn,
                             std::shared_ptr<QvIOUSBDeviceTarget> targetIn)
    : service(std::move(serviceIn)), target(std::move(targetIn)), client(QvIONewClient())
{
}

// A handle that is not open gets kQvIOReturnNotOpen from Close and the target is not called, so
// dropping it cannot release a hold it does not have.
QvIOUSBDevice::~QvIOUSBDevice()
{
    static_cast<void>(Close());
}  // closing cannot fail

QvIOReturn QvIOUSBDevice::Open()
{
    // Catches a second Open on this same handle; whether another client holds the device is left
    // to the target.
    if (isOpen)
        return kQvIOReturnExclusiveAccess;
    const QvIOReturn result = target->Open(client);
    isOpen = result == kQvIOReturnSuccess;
    return result;
}

QvIOReturn QvIOUSBDevice::Close()
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    target->Close(client);
    isOpen = false;
    return kQvIOReturnSuccess;
}

QvIOReturn QvIOUSBDevice::GetDeviceVendor(std::uint16_t& vendor) const
{
    return Number16(service, kQvUSBVendorID, vendor);
}

QvIOReturn QvIOUSBDevice::GetDeviceProduct(std::uint16_t& product) const
{
    return Number16(service, kQvUSBProductID, product);
}

QvIOReturn QvIOUSBDevice::GetLocationID(std::uint32_t& location) const
{
    return Number32(service, kQvUSBLocationID, location);
}

QvIOReturn QvIOUSBDevice::USBGetSerialNumberStringIndex(std::uint8_t& index) const
{
    // The target returns a bare index with no way to report failure, so a device that has gone
    // must be caught here.
    if (service->IsTerminated())
        return kQvIOReturnNoDevice;
    index = target->SerialNumberStringIndex();
    return kQvIOReturnSuccess;
}

QvIOReturn QvIOUSBDevice::DeviceRequest(QvIOUSBDeviceRequest& request)
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    // Null data is accepted when length is 0, as for a request without a data stage.
    if (request.length > 0 && request.data == nullptr)
        return kQvIOReturnBadArgument;
    const QvIOReturn result = target->DeviceRequest(request);
    // Keeps lengthDone within length whatever the target reported: with length 18 and a reported
    // 64 the caller sees 18. This runs on failure too. The template argument is spelled out
    // because the two fields differ in width.
    request.lengthDone = std::min<std::uint32_t>(request.lengthDone, request.length);
    return result;
}

QvIOReturn QvIOUSBDevice::GetNumberOfConfigurations(std::uint8_t& count) const
{
    if (service->IsTerminated())
        return kQvIOReturnNoDevice;
    count = target->NumberOfConfigurations();
    return kQvIOReturnSuccess;
}

// Needs neither an open device nor a live entry here; the index goes to the target as given, and
// the target's own result comes back.
QvIOReturn QvIOUSBDevice::GetConfigurationValue(std::uint8_t index, std::uint8_t& value) const
{
    return target->ConfigurationValue(index, value);
}

QvIOReturn QvIOUSBDevice::SetConfiguration(std::uint8_t value)
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    return target->SetConfiguration(value);
}

QvIOReturn QvIOUSBDevice::CreateInterfaceIterator(std::shared_ptr<QvIOIterator>& iterator) const
{
    if (service->IsTerminated())
        return kQvIOReturnNoDevice;
    std::vector<std::shared_ptr<QvIORegistryEntry>> interfaces;
    // Looks at direct children only and keeps their order. A device without interface entries, for
    // instance before a configuration is set, still succeeds and gives an iterator over an empty
    // list.
    for (const std::shared_ptr<QvIORegistryEntry>& child : service->Children()) {
        if (child->ClassName() == kQvIOUSBInterfaceClass)
            interfaces.push_back(child);
    }
    iterator = std::make_shared<QvIOIterator>(std::move(interfaces));
    return kQvIOReturnSuccess;
}

// ---- interfaces

QvIOReturn QvIOUSBInterface::Create(const std::shared_ptr<QvIORegistryEntry>& service,
                                    std::shared_ptr<QvIOUSBInterface>& interface)
{
    std::shared_ptr<QvIOUSBInterfaceTarget> target;
    const QvIOReturn result = FindTarget(service, kQvIOUSBInterfaceClass, target);
    if (result != kQvIOReturnSuccess)
        return result;
    interface = std::make_shared<QvIOUSBInterface>(Key{}, service, std::move(target));
    return kQvIOReturnSuccess;
}

QvIOUSBInterface::QvIOUSBInterface(Key, std::shared_ptr<QvIORegistryEntry> serviceIn,
                                   std::shared_ptr<QvIOUSBInterfaceTarget> targetIn)
    : service(std::move(serviceIn)), target(std::move(targetIn)), client(QvIONewClient())
{
}

QvIOUSBInterface::~QvIOUSBInterface()
{
    // Completions still on their way are dropped with the source, so none
    // writes into a buffer its owner has freed.
    RemoveFromRunLoop();
    // Runs after the source is released, so reads that the target ends during Close have no source
    // left to deliver through.
    static_cast<void>(Close());  // closing cannot fail
}

QvIOReturn QvIOUSBInterface::Open()
{
    if (isOpen)
        return kQvIOReturnExclusiveAccess;
    const QvIOReturn result = target->Open(client);
    isOpen = result == kQvIOReturnSuccess;
    return result;
}

// Leaves the run loop source in place, so after a later Open reads can start again without another
// AddToRunLoop.
QvIOReturn QvIOUSBInterface::Close()
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    target->Close(client);
    isOpen = false;
    return kQvIOReturnSuccess;
}

std::shared_ptr<QvIORegistryEntry> QvIOUSBInterface::Device() const
{
    return service->Parent();
}

// Read from the interface's own entry, not from Device(), so the vendor property has to be present
// on the interface entry as well. The product and location getters work the same way.
QvIOReturn QvIOUSBInterface::GetDeviceVendor(std::uint16_t& vendor) const
{
    return Number16(service, kQvUSBVendorID, vendor);
}

QvIOReturn QvIOUSBInterface::GetDeviceProduct(std::uint16_t& product) const
{
    return Number16(service, kQvUSBProductID, product);
}

QvIOReturn QvIOUSBInterface::GetLocationID(std::uint32_t& location) const
{
    return Number32(service, kQvUSBLocationID, location);
}

QvIOReturn QvIOUSBInterface::GetInterfaceNumber(std::uint8_t& number) const
{
    // Read into a wider local first, so number changes only on success; the cast then keeps the
    // low 8 bits.
    std::uint16_t wide = 0;
    const QvIOReturn result = Number16(service, kQvUSBInterfaceNumber, wide);
    if (result == kQvIOReturnSuccess)
        number = static_cast<std::uint8_t>(wide);
    return result;
}

// Unlike DeviceRequest there is no isOpen check, but the data check and the limit on lengthDone
// are the same.
QvIOReturn QvIOUSBInterface::ControlRequest(QvIOUSBDeviceRequest& request)
{
    if (request.length > 0 && request.data == nullptr)
        return kQvIOReturnBadArgument;
    const QvIOReturn result = target->ControlRequest(request);
    request.lengthDone = std::min<std::uint32_t>(request.lengthDone, request.length);
    return result;
}

QvIOReturn QvIOUSBInterface::SetAlternateInterface(std::uint8_t setting)
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    return target->SetAlternateInterface(setting);
}

QvIOReturn QvIOUSBInterface::GetNumEndpoints(std::uint8_t& count) const
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    if (service->IsTerminated())
        return kQvIOReturnNoDevice;
    count = static_cast<std::uint8_t>(target->Pipes().size());
    return kQvIOReturnSuccess;
}

QvIOReturn QvIOUSBInterface::GetPipeProperties(std::uint8_t pipe, QvIOUSBPipeProperties& properties) const
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    if (service->IsTerminated())
        return kQvIOReturnNoDevice;
    // One local copy serves both the range check and the lookup, so both see the same list of
    // pipes.
    const std::vector<QvIOUSBPipeProperties> pipes = target->Pipes();
    if (pipe == 0 || pipe > pipes.size())
        return kQvIOReturnBadArgument;
    // Pipe references start at 1 and the vector at 0: with three pipes, references 1 to 3 select
    // elements 0 to 2, while 0 and 4 were refused above.
    properties = pipes[pipe - 1];
    return kQvIOReturnSuccess;
}

// Adding the same loop again changes nothing. Moving to another loop detaches from the old one
// first, which drops the completions of reads already under way. If the new loop refuses the
// source, the interface ends up with none, and ReadPipeAsync returns kQvIOReturnNotOpen until a
// later call succeeds.
QvIOReturn QvIOUSBInterface::AddToRunLoop(const std::shared_ptr<QvRunLoop>& loop)
{
    if (!loop)
        return kQvIOReturnBadArgument;
    if (source && sourceLoop.lock() == loop)
        return kQvIOReturnSuccess;
    RemoveFromRunLoop();
    // Held in a local until the loop accepts it, so a non-null source means that a loop took it.
    std::shared_ptr<QvRunLoopSource> made = QvRunLoopSource::Create();
    if (!loop->AddSource(made))
        return kQvIOReturnError;
    source = std::move(made);
    sourceLoop = loop;
    return kQvIOReturnSuccess;
}

// May be called when nothing is attached. The loop is held weakly, so if it has already been
// destroyed only the local references are cleared. RemoveSource needs the source, hence the resets
// come last.
void QvIOUSBInterface::RemoveFromRunLoop()
{
    if (const std::shared_ptr<QvRunLoop> loop = sourceLoop.lock(); loop && source)
        loop->RemoveSource(source);
    source.reset();
    sourceLoop.reset();
}

QvIOReturn QvIOUSBInterface::ReadPipeAsync(std::uint8_t pipe, void* buffer, std::uint32_t size,
                                           ReadCompletion completion)
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    // A read of size 0 is refused, whereas WritePipe accepts size 0, even with null data.
    if (buffer == nullptr || size == 0 || !completion)
        return kQvIOReturnBadArgument;
    if (!source)
        return kQvIOReturnNotOpen;  // no asynchronous event source on a loop yet
    // Held weakly so that a pending read does not keep the source alive once the interface has let
    // go of it. The lambda captures no pointer to the interface itself, only the caller's buffer
    // and completion.
    std::weak_ptr<QvRunLoopSource> weakSource = source;
    auto* bytesOut = static_cast<std::uint8_t*>(buffer);
    return target->ReadPipeAsync(client, pipe, size,
                                 [weakSource, bytesOut, size, completion = std::move(completion)](
                                     QvIOReturn result, std::vector<std::uint8_t> bytes) {
                                     // A failed lock means the source was released; the bytes are
                                     // discarded and the completion is not called.
                                     const std::shared_ptr<QvRunLoopSource> to = weakSource.lock();
                                     if (!to)
                                         return;
                                     // The bytes move into the delivered closure and are copied
                                     // out only when the loop runs it, so the caller's buffer is
                                     // not written on the target's thread.
                                     static_cast<void>(to->Deliver([bytesOut, size, completion, result,
                                                                    bytes = std::move(bytes)] {
                                         // Limits the copy to the buffer: with size 64, 8 bytes
                                         // give a count of 8, while 100 bytes give 64 and the rest
                                         // is lost. result is passed on unchanged either way.
                                         const auto count =
                                             static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), size));
                                         // An empty vector may have a null data pointer, which
                                         // memcpy must not be given even for zero bytes.
                                         if (count > 0)
                                             std::memcpy(bytesOut, bytes.data(), count);
                                         completion(result, count);
                                     }));
                                 });
}

QvIOReturn QvIOUSBInterface::WritePipe(std::uint8_t pipe, const void* data, std::uint32_t size)
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    if (data == nullptr && size > 0)
        return kQvIOReturnBadArgument;
    return target->WritePipe(pipe, static_cast<const std::uint8_t*>(data), size);
}

// Passes the same client id as ReadPipeAsync, so the target can match the abort to this handle's
// reads. The aborted reads still report through their completions on the loop.
QvIOReturn QvIOUSBInterface::AbortPipe(std::uint8_t pipe)
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    return target->AbortPipe(client, pipe);
}

QvIOReturn QvIOUSBInterface::ClearPipeStall(std::uint8_t pipe)
{
    if (!isOpen)
        return kQvIOReturnNotOpen;
    return target->ClearPipeStall(pipe);
}
