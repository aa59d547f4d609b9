/*
 * Brings up a libusb context, checks that it can list devices, and runs one thread that handles
 * its events until the destructor stops it.
 */
#include "QvLibusbContext.h"

#include <libusb.h>

std::unique_ptr<QvLibusbContext> QvLibusbContext::Start(std::string& problem)
{
    libusb_context* context = nullptr;
    const int started = libusb_init(&context);
    if (started != LIBUSB_SUCCESS) {
        problem = std::string("libusb cannot start (") + libusb_error_name(started) + ")";
        return nullptr;
    }
    libusb_device** devices = nullptr;
    const ssize_t count = libusb_get_device_list(context, &devices);
    if (count >= 0)
        libusb_free_device_list(devices, 1);
    if (count <= 0) {
        libusb_exit(context);
        problem = "libusb sees no USB bus (/dev/bus/usb is missing or unreadable)";
        return nullptr;
    }
    return std::make_unique<QvLibusbContext>(Key{}, context);
}

// The thread starts here; events is the last member, so context and stopping are ready before
// HandleEvents reads them.
QvLibusbContext::QvLibusbContext(Key, libusb_context* contextIn)
    : context(contextIn), events([this] { HandleEvents(); })
{
}

QvLibusbContext::~QvLibusbContext()
{
    // Set before the interrupt, or the woken loop could still read false and wait again. The
    // context must outlive the thread, so libusb_exit follows the join.
    stopping.store(true);
    libusb_interrupt_event_handler(context);
    events.join();
    libusb_exit(context);
}

void QvLibusbContext::HandleEvents()
{
    // The destructor's interrupt ends a wait in progress.
    while (!stopping.load())
        static_cast<void>(libusb_handle_events(context));  // a failed round is retried
}
