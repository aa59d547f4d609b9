// The device side of a simulated HID unit: opened by several clients, or
// seized by one; output reports go to the unit's model on the world's server
// thread and its input reports go to every open client's handler there. The
// latest output reports are kept for tests. With a link rate, an output report
// holds its sender for its bytes' time on the link (as a synchronous write
// does) and an input report holds the server thread before it is delivered.
// Faults: open-fails. Owned by its registry entry; calls from any thread.
#pragma once

#include "QvIOBackend.h"
#include "SimHidModel.h"
#include "SimUsbPlug.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>

struct SimHidReport {
    u8 id = 0;
    std::vector<u8> bytes;
};

class SimUsbHidUnit : public QvIOHIDTarget, public std::enable_shared_from_this<SimUsbHidUnit> {
public:
    // model: null for a unit whose model is only named; linkBytesPerSecond:
    // the pace of reports both ways, 0 unlimited.
    SimUsbHidUnit(std::shared_ptr<SimUsbPlug> plug, std::unique_ptr<SimHidModel> model, u32 linkBytesPerSecond = 0);

    QvIOReturn Open(std::uint64_t client, bool seize, ReportHandler handler) override;
    void Close(std::uint64_t client) override;
    QvIOReturn SetReport(std::uint64_t client, QvIOHIDReportType type, std::uint32_t reportId,
                         std::vector<std::uint8_t> report) override;

    // Sends an input report from the unit, as its model would (on the server thread).
    bool SendInput(u8 reportId, std::vector<u8> report);
    std::vector<SimHidReport> OutputReports() const;
    // Every output report the unit took since it was plugged.
    u64 OutputCount() const;

private:
    static constexpr size_t kKeptReports = 256;

    class Link;
    void Input(u8 reportId, const std::vector<u8>& report);
    // Sleeps the bytes' time on the link; the part of a millisecond left over
    // carries into the next report of that direction.
    void Pace(u64& carried, size_t bytes);

    const std::shared_ptr<SimUsbPlug> plug;
    const std::unique_ptr<SimHidModel> model;  // used on the server thread only
    // Lock order: handlerMutex, then mutex. clients changes under both.
    mutable std::mutex mutex;
    std::map<std::uint64_t, ReportHandler> clients;
    std::uint64_t seizedBy = 0;
    std::deque<SimHidReport> outputs;
    u64 outputCount = 0;
    const u32 linkBytesPerSecond;
    std::mutex paceMutex;
    u64 carriedOut = 0;
    u64 carriedIn = 0;
    // Held while handlers run, so that Close can wait for a running one.
    std::recursive_mutex handlerMutex;
};
