// The HID calls of the Linux backend on one hidraw node. Each client opens
// the node itself; seizing is an advisory flock(LOCK_EX | LOCK_NB) that only
// other users of this layer respect (plain opens take LOCK_SH). Input
// reports are read by a descriptor watch on the backend's input loop, which
// calls the client's handler. When Close returns, the handler is not called
// again and the lock is released; the node itself is closed on the input
// thread, which may still be polling it. Owned by its registry entry; calls
// from any thread.
#pragma once

#include "QvIOBackend.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

class QvRunLoop;

class QvHidrawTarget : public QvIOHIDTarget {
public:
    // numbered: the device's reports start with their id byte.
    QvHidrawTarget(std::string node, bool numbered, std::weak_ptr<QvRunLoop> inputLoop);
    ~QvHidrawTarget() override;

    QvIOReturn Open(std::uint64_t client, bool seize, ReportHandler handler) override;
    void Close(std::uint64_t client) override;
    // Output and feature reports go with their report id in front.
    QvIOReturn SetReport(std::uint64_t client, QvIOHIDReportType type, std::uint32_t reportId,
                         std::vector<std::uint8_t> report) override;

private:
    struct Reader;

    // Ends the reader's input; its node closes on the input thread, out of
    // that thread's poll.
    void Stop(std::shared_ptr<Reader> reader);

    const std::string node;
    const bool numbered;
    const std::weak_ptr<QvRunLoop> inputLoop;
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Reader>> readers;
};
