// The process's libusb context with its one event thread, which completes
// every asynchronous transfer. Made by the Linux backend at its start; the
// thread ends when the context goes. Any thread may use Get().
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

struct libusb_context;

class QvLibusbContext {
    struct Key {};

public:
    // Null, with the reason in problem, when libusb cannot start or sees no USB bus.
    static std::unique_ptr<QvLibusbContext> Start(std::string& problem);
    QvLibusbContext(Key, libusb_context* context);
    ~QvLibusbContext();
    QvLibusbContext(const QvLibusbContext&) = delete;
    QvLibusbContext& operator=(const QvLibusbContext&) = delete;

    libusb_context* Get() const { return context; }

private:
    void HandleEvents();

    libusb_context* const context;
    std::atomic<bool> stopping{false};
    std::thread events;
};
