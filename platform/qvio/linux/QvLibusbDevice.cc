/*
 * Serves USB device and interface calls through libusb on a device node that is opened on demand
 * and shared by counted users. A target's Open takes one use of the handle for its single owning
 * client and keeps it until Close; calls that need no owner take a QvLibusbUse instead. Control
 * requests and pipe writes block the caller, while a pipe read is submitted and later completed by
 * ReadFinished on the thread that handles libusb's events. Each target guards its state with its
 * own mutex, which is taken before the handle's, never after it.
 */
#include "QvLibusbDevice.h"

#include "QvLinuxResults.h"

#include <libusb.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace {

// Synchronous transfers give up after this; IOKit's own default.
constexpr unsigned kTransferTimeoutMs = 5000;
// Cancelled reads complete at once unless the event thread is stuck.
constexpr auto kCancelWait = std::chrono::seconds(5);

// A short transfer is a success: a request for 255 bytes answered with 18 sets lengthDone to 18.
// On failure lengthDone keeps the caller's value.
QvIOReturn Control(libusb_device_handle* handle, QvIOUSBDeviceRequest& request)
{
    const int moved =
        libusb_control_transfer(handle, request.requestType, request.request, request.value, request.index,
                                static_cast<unsigned char*>(request.data), request.length, kTransferTimeoutMs);
    if (moved < 0)
        return QvIOReturnFromLibusb(moved);
    request.lengthDone = static_cast<std::uint32_t>(moved);
    return kQvIOReturnSuccess;
}

// Above 0xFFFF: no vendor's drivers are detached.
std::atomic<std::uint32_t> detachableVendor{0x10000};

// The device's descriptor; all zero when it cannot be read.
libusb_device_descriptor DeviceDescriptor(QvLibusbHandle& handle)
{
    // The result is tested before Get is used, so a node that cannot be opened leads to the zeroed
    // descriptor.
    const QvLibusbUse use(handle);
    libusb_device_descriptor descriptor{};
    if (use.Result() != kQvIOReturnSuccess ||
        libusb_get_device_descriptor(libusb_get_device(use.Get()), &descriptor) != LIBUSB_SUCCESS)
        return {};
    return descriptor;
}

// Whether pipe reads and writes serve the pipe: bulk and interrupt pipes only.
bool Streams(std::uint8_t transferType)
{
    return transferType == LIBUSB_TRANSFER_TYPE_BULK || transferType == LIBUSB_TRANSFER_TYPE_INTERRUPT;
}

}  // namespace

// The permission holds for the whole process and for one vendor at a time. Each call replaces the
// last one, and unless the variable is exactly "1" it stores 0x10000, which no 16-bit vendor id
// can equal.
void QvLibusbAllowDetaching(std::uint16_t vendor)
{
    const char* detach = std::getenv("QUORVEL_USB_DETACH");
    detachableVendor.store(detach != nullptr && std::string_view(detach) == "1" ? vendor : 0x10000u);
}

bool QvLibusbMayDetach(std::uint16_t vendor)
{
    return detachableVendor.load() == vendor;
}

// ---- the shared handle

QvLibusbHandle::QvLibusbHandle(libusb_context* contextIn, std::string nodeIn, std::uint16_t vendorIn)
    : context(contextIn), node(std::move(nodeIn)), vendor(vendorIn)
{
}

// handle is non-null only while uses are outstanding, so this closes a node whose users did not
// all release it.
QvLibusbHandle::~QvLibusbHandle()
{
    if (handle != nullptr) {
        libusb_close(handle);
        ::close(fd);
    }
}

// The first use opens the node and later ones only count. With two open targets on one handle
// users is 2; the first Release leaves the node open and the second closes it. A failed open
// leaves users at 0, so the next call tries again.
QvIOReturn QvLibusbHandle::Acquire()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (users == 0) {
        const int opened = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
        if (opened < 0)
            return QvIOReturnFromErrno(errno);
        libusb_device_handle* wrapped = nullptr;
        // libusb does not take ownership of a wrapped descriptor: it has to be closed here on
        // failure, and after libusb_close otherwise.
        const int result = libusb_wrap_sys_device(context, static_cast<intptr_t>(opened), &wrapped);
        if (result != LIBUSB_SUCCESS) {
            ::close(opened);
            return QvIOReturnFromLibusb(result);
        }
        fd = opened;
        handle = wrapped;
    }
    ++users;
    return kQvIOReturnSuccess;
}

void QvLibusbHandle::Release()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (users == 0 || --users > 0)
        return;
    // The libusb handle goes first because it still works on fd. Clearing both members lets a
    // later Acquire start afresh and keeps the destructor from closing them twice.
    libusb_close(handle);
    ::close(fd);
    handle = nullptr;
    fd = -1;
}

// ---- the device

QvLibusbDeviceTarget::QvLibusbDeviceTarget(std::shared_ptr<QvLibusbHandle> handleIn) : handle(std::move(handleIn)) {}

QvLibusbDeviceTarget::~QvLibusbDeviceTarget()
{
    if (owner != 0)
        handle->Release();
}

// An owner of 0 means nobody, so client ids have to be non-zero. Opening again as the owner
// succeeds without another use of the handle, so one Close is enough however often the client
// opened.
QvIOReturn QvLibusbDeviceTarget::Open(std::uint64_t client)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == client)
        return kQvIOReturnSuccess;
    if (owner != 0)
        return kQvIOReturnExclusiveAccess;
    const QvIOReturn result = handle->Acquire();
    if (result == kQvIOReturnSuccess)
        owner = client;
    return result;
}

void QvLibusbDeviceTarget::Close(std::uint64_t client)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != client)
        return;
    owner = 0;
    handle->Release();
}

QvIOReturn QvLibusbDeviceTarget::CreatePlugIn()
{
    return kQvIOReturnSuccess;
}

// Needs no earlier Open: the use gives access to the handle whether or not a client owns the
// device.
QvIOReturn QvLibusbDeviceTarget::DeviceRequest(QvIOUSBDeviceRequest& request)
{
    const QvLibusbUse use(*handle);
    return use.Result() == kQvIOReturnSuccess ? Control(use.Get(), request) : use.Result();
}

// 0 means that the device has no serial number string, and also that its descriptor could not be
// read.
std::uint8_t QvLibusbDeviceTarget::SerialNumberStringIndex()
{
    return DeviceDescriptor(*handle).iSerialNumber;
}

std::uint8_t QvLibusbDeviceTarget::NumberOfConfigurations()
{
    return DeviceDescriptor(*handle).bNumConfigurations;
}

// index counts configurations from 0, while value is the device's own number for that
// configuration, the one SetConfiguration takes. value is written only on success.
QvIOReturn QvLibusbDeviceTarget::ConfigurationValue(std::uint8_t index, std::uint8_t& value)
{
    const QvLibusbUse use(*handle);
    if (use.Result() != kQvIOReturnSuccess)
        return use.Result();
    libusb_config_descriptor* configuration = nullptr;
    const int result = libusb_get_config_descriptor(libusb_get_device(use.Get()), index, &configuration);
    if (result != LIBUSB_SUCCESS)
        return QvIOReturnFromLibusb(result);
    value = configuration->bConfigurationValue;
    libusb_free_config_descriptor(configuration);
    return kQvIOReturnSuccess;
}

// libusb refuses the change while an interface of the device is claimed, so interfaces have to be
// closed first.
QvIOReturn QvLibusbDeviceTarget::SetConfiguration(std::uint8_t value)
{
    const QvLibusbUse use(*handle);
    if (use.Result() != kQvIOReturnSuccess)
        return use.Result();
    return QvIOReturnFromLibusb(libusb_set_configuration(use.Get(), value));
}

// ---- the interface

// One submitted read; freed by its completion.
struct QvLibusbInterfaceTarget::Read {
    std::shared_ptr<QvLibusbInterfaceTarget> owner;
    std::uint64_t client = 0;
    std::uint8_t pipe = 0;
    ReadDone done;
    std::vector<std::uint8_t> buffer;
    libusb_transfer* transfer = nullptr;  // null once its completion has begun
};

QvLibusbInterfaceTarget::QvLibusbInterfaceTarget(std::shared_ptr<QvLibusbHandle> handleIn, std::uint8_t numberIn)
    : handle(std::move(handleIn)), number(numberIn)
{
}

QvLibusbInterfaceTarget::~QvLibusbInterfaceTarget()
{
    // Reads hold the target, so none is pending here.
    if (owner != 0)
        Release();
}

// Takes a use of the handle, detaches a kernel driver if that is permitted, then claims the
// interface; a failure undoes the earlier steps in reverse. owner is set last, so a failed Open
// leaves the interface free for the next client.
QvIOReturn QvLibusbInterfaceTarget::Open(std::uint64_t client)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (owner == client)
        return kQvIOReturnSuccess;
    if (owner != 0)
        return kQvIOReturnExclusiveAccess;
    if (const QvIOReturn result = handle->Acquire(); result != kQvIOReturnSuccess)
        return result;
    // Get needs no QvLibusbUse here, as the use just acquired keeps the handle open until Release.
    libusb_device_handle* device = handle->Get();
    bool detachedNow = false;
    // Only 1 means that a driver is bound. An error from this query is not final: the claim below
    // decides.
    if (libusb_kernel_driver_active(device, number) == 1) {
        // Somebody's audio, MIDI or HID runs through that driver.
        if (!handle->MayDetachDrivers() || libusb_detach_kernel_driver(device, number) != LIBUSB_SUCCESS) {
            handle->Release();
            return kQvIOReturnExclusiveAccess;
        }
        detachedNow = true;
    }
    if (const int claimed = libusb_claim_interface(device, number); claimed != LIBUSB_SUCCESS) {
        if (detachedNow)
            static_cast<void>(libusb_attach_kernel_driver(device, number));  // best effort: the claim already failed
        handle->Release();
        return QvIOReturnFromLibusb(claimed);
    }
    owner = client;
    setting = 0;
    detached = detachedNow;
    return kQvIOReturnSuccess;
}

void QvLibusbInterfaceTarget::Close(std::uint64_t client)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (owner != client)
            return;
    }
    // Runs without the mutex, which CancelReads takes itself and ReadFinished needs to complete
    // the reads. owner stays set meanwhile, so another client's Open is refused until the
    // interface is released.
    CancelReads(client, 0, true);
    std::lock_guard<std::mutex> lock(mutex);
    Release();
}

// The caller holds the mutex, except in the destructor, and the interface must be owned. The order
// matters: the kernel driver can bind again only once the claim is gone, and both calls need the
// handle that the last step gives up.
void QvLibusbInterfaceTarget::Release()
{
    libusb_device_handle* device = handle->Get();
    static_cast<void>(libusb_release_interface(device, number));  // fails only for a device gone
    if (detached)
        static_cast<void>(libusb_attach_kernel_driver(device, number));  // nothing left to do when it fails
    owner = 0;
    detached = false;
    handle->Release();
}

bool QvLibusbInterfaceTarget::IsOpen()
{
    std::lock_guard<std::mutex> lock(mutex);
    return owner != 0;
}

QvIOReturn QvLibusbInterfaceTarget::CreatePlugIn()
{
    return kQvIOReturnSuccess;
}

// Like the device's request, this works without an owner of the interface.
QvIOReturn QvLibusbInterfaceTarget::ControlRequest(QvIOUSBDeviceRequest& request)
{
    const QvLibusbUse use(*handle);
    return use.Result() == kQvIOReturnSuccess ? Control(use.Get(), request) : use.Result();
}

QvIOReturn QvLibusbInterfaceTarget::SetAlternateInterface(std::uint8_t settingIn)
{
    if (!IsOpen())
        return kQvIOReturnNotOpen;
    const QvLibusbUse use(*handle);
    if (use.Result() != kQvIOReturnSuccess)
        return use.Result();
    const int result = libusb_set_interface_alt_setting(use.Get(), number, settingIn);
    // The new setting is noted only when the device took it, so Pipes goes on listing the
    // endpoints of the old one after a failure.
    if (result == LIBUSB_SUCCESS) {
        std::lock_guard<std::mutex> lock(mutex);
        setting = settingIn;
    }
    return QvIOReturnFromLibusb(result);
}

// Lists the endpoints of the current alternate setting in descriptor order. That order gives the
// pipe numbers, so a change of setting can make the same number mean another endpoint.
std::vector<QvIOUSBPipeProperties> QvLibusbInterfaceTarget::Pipes()
{
    std::uint8_t current = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        current = setting;
    }
    const QvLibusbUse use(*handle);
    libusb_config_descriptor* configuration = nullptr;
    if (use.Result() != kQvIOReturnSuccess ||
        libusb_get_active_config_descriptor(libusb_get_device(use.Get()), &configuration) != LIBUSB_SUCCESS)
        return {};
    std::vector<QvIOUSBPipeProperties> pipes;
    for (int i = 0; i < configuration->bNumInterfaces; ++i) {
        const libusb_interface& interface = configuration->interface[i];
        for (int s = 0; s < interface.num_altsetting; ++s) {
            const libusb_interface_descriptor& alternate = interface.altsetting[s];
            // Interfaces are matched by bInterfaceNumber, not by their place in the array, because
            // interface numbers may have gaps.
            if (alternate.bInterfaceNumber != number || alternate.bAlternateSetting != current)
                continue;
            for (int e = 0; e < alternate.bNumEndpoints; ++e) {
                const libusb_endpoint_descriptor& endpoint = alternate.endpoint[e];
                pipes.push_back(QvIOUSBPipeProperties{
                    static_cast<std::uint8_t>(
                        (endpoint.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0 ? kQvUSBDirectionIn : kQvUSBDirectionOut),
                    static_cast<std::uint8_t>(endpoint.bEndpointAddress & 0x0F),
                    static_cast<std::uint8_t>(endpoint.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK),
                    endpoint.wMaxPacketSize, endpoint.bInterval});
            }
        }
    }
    libusb_free_config_descriptor(configuration);
    return pipes;
}

// Pipe numbers start at 1, so pipe 1 is the first entry of Pipes. Number 2 with direction in gives
// the address 0x82. 0 stands for an unknown pipe, since endpoint 0 is the control endpoint and has
// no descriptor; transferType is then left as it was.
std::uint8_t QvLibusbInterfaceTarget::Endpoint(std::uint8_t pipe, std::uint8_t& transferType)
{
    const std::vector<QvIOUSBPipeProperties> pipes = Pipes();
    if (pipe == 0 || pipe > pipes.size())
        return 0;
    const QvIOUSBPipeProperties& found = pipes[pipe - 1];
    transferType = found.transferType;
    return static_cast<std::uint8_t>(found.number | (found.direction == kQvUSBDirectionIn ? LIBUSB_ENDPOINT_IN : 0));
}

// On success done is called once, when the transfer ends; on an error return it is not called. The
// size limit is there because libusb takes lengths as int.
QvIOReturn QvLibusbInterfaceTarget::ReadPipeAsync(std::uint64_t client, std::uint8_t pipe, std::uint32_t size,
                                                  ReadDone done)
{
    std::uint8_t transferType = 0;
    const std::uint8_t endpoint = Endpoint(pipe, transferType);
    if (endpoint == 0 || (endpoint & LIBUSB_ENDPOINT_IN) == 0 || !Streams(transferType) || size > 0x7FFFFFFF)
        return kQvIOReturnBadArgument;
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr)
        return kQvIOReturnNoMemory;
    // The transfer will point into buffer, so the vector must not be resized while the read is
    // pending. The shared owner keeps the target alive until then.
    auto read = new Read{shared_from_this(), client, pipe, std::move(done), std::vector<std::uint8_t>(size), transfer};
    // Held from the owner check to the insert. A read that finishes at once waits for the mutex in
    // ReadFinished; without it the erase could come before the insert and leave a freed read in
    // the list. The owner check also proves that the handle is open.
    std::lock_guard<std::mutex> lock(mutex);
    if (owner != client) {
        libusb_free_transfer(transfer);
        delete read;
        return kQvIOReturnNotOpen;
    }
    // The last argument, 0, means no timeout: the read stays pending until data, an error or a
    // cancel ends it.
    if (transferType == LIBUSB_TRANSFER_TYPE_INTERRUPT)
        libusb_fill_interrupt_transfer(transfer, handle->Get(), endpoint, read->buffer.data(), static_cast<int>(size),
                                       ReadFinished, read, 0);
    else
        libusb_fill_bulk_transfer(transfer, handle->Get(), endpoint, read->buffer.data(), static_cast<int>(size),
                                  ReadFinished, read, 0);
    if (const int submitted = libusb_submit_transfer(transfer); submitted != LIBUSB_SUCCESS) {
        libusb_free_transfer(transfer);
        delete read;
        return QvIOReturnFromLibusb(submitted);
    }
    reads.insert(read);
    return kQvIOReturnSuccess;
}

// Runs on the thread that handles libusb's events and takes over the read, which is freed on
// return. done is called without the mutex, so it can use methods that lock it, such as
// ReadPipeAsync.
void QvLibusbInterfaceTarget::ReadFinished(libusb_transfer* transfer)
{
    std::unique_ptr<Read> read(static_cast<Read*>(transfer->user_data));
    QvLibusbInterfaceTarget& target = *read->owner;
    {
        // Until done has run the read stays listed, so CancelReads waits for it,
        // but no longer with a transfer it could cancel.
        std::lock_guard<std::mutex> lock(target.mutex);
        read->transfer = nullptr;
    }
    const QvIOReturn result = QvIOReturnFromTransferStatus(transfer->status);
    std::vector<std::uint8_t> bytes;
    // Only the bytes received are passed on: a read of 512 that got 64 gives 64. Any other result
    // gives an empty vector.
    if (result == kQvIOReturnSuccess)
        bytes.assign(read->buffer.begin(), read->buffer.begin() + transfer->actual_length);
    libusb_free_transfer(transfer);
    read->done(result, std::move(bytes));
    {
        std::lock_guard<std::mutex> lock(target.mutex);
        target.reads.erase(read.get());
    }
    // read is still alive here and holds the target, so the condition variable exists even if
    // everybody else has let go of it.
    target.readsFinished.notify_all();
}

// Blocks until the transfer ends or times out. There is no client to compare, so it is enough that
// some client has the interface open.
QvIOReturn QvLibusbInterfaceTarget::WritePipe(std::uint8_t pipe, const std::uint8_t* data, std::uint32_t size)
{
    std::uint8_t transferType = 0;
    const std::uint8_t endpoint = Endpoint(pipe, transferType);
    if (endpoint == 0 || (endpoint & LIBUSB_ENDPOINT_IN) != 0 || !Streams(transferType) || size > 0x7FFFFFFF)
        return kQvIOReturnBadArgument;
    if (!IsOpen())
        return kQvIOReturnNotOpen;
    const QvLibusbUse use(*handle);
    if (use.Result() != kQvIOReturnSuccess)
        return use.Result();
    std::vector<std::uint8_t> bytes(data, data + size);  // libusb takes a writable buffer
    int moved = 0;
    const int result = transferType == LIBUSB_TRANSFER_TYPE_INTERRUPT
                           ? libusb_interrupt_transfer(use.Get(), endpoint, bytes.data(), static_cast<int>(size),
                                                       &moved, kTransferTimeoutMs)
                           : libusb_bulk_transfer(use.Get(), endpoint, bytes.data(), static_cast<int>(size), &moved,
                                                  kTransferTimeoutMs);
    return QvIOReturnFromLibusb(result);
}

// Returns after the cancelled reads have run their done or the wait has run out. With nothing
// pending it succeeds at once.
QvIOReturn QvLibusbInterfaceTarget::AbortPipe(std::uint64_t client, std::uint8_t pipe)
{
    CancelReads(client, pipe, false);
    return kQvIOReturnSuccess;
}

// Cancelling only asks: each read still completes through ReadFinished, which takes it off the
// list, so the loop can walk reads undisturbed. Call it from outside a done callback, whose own
// read stays listed until it returns.
void QvLibusbInterfaceTarget::CancelReads(std::uint64_t client, std::uint8_t pipe, bool everyPipe)
{
    const auto matches = [&](const Read* read) { return read->client == client && (everyPipe || read->pipe == pipe); };
    std::unique_lock<std::mutex> lock(mutex);
    for (Read* read : reads) {
        if (matches(read) && read->transfer != nullptr)
            static_cast<void>(libusb_cancel_transfer(read->transfer));  // one that just finished completes anyway
    }
    // A stuck event thread must not hang the caller: its reads then stay owned by libusb.
    static_cast<void>(readsFinished.wait_for(lock, kCancelWait, [&] {
        for (const Read* read : reads) {
            if (matches(read))
                return false;
        }
        return true;
    }));
}

// Unlike reads and writes this takes a pipe of either direction and any transfer type.
QvIOReturn QvLibusbInterfaceTarget::ClearPipeStall(std::uint8_t pipe)
{
    std::uint8_t transferType = 0;
    const std::uint8_t endpoint = Endpoint(pipe, transferType);
    if (endpoint == 0)
        return kQvIOReturnBadArgument;
    if (!IsOpen())
        return kQvIOReturnNotOpen;
    const QvLibusbUse use(*handle);
    if (use.Result() != kQvIOReturnSuccess)
        return use.Result();
    return QvIOReturnFromLibusb(libusb_clear_halt(use.Get(), endpoint));
}
