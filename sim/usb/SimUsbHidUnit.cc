/*
 * Carries reports between host clients and a simulated HID model. SetReport keeps a copy, sleeps
 * for the link time on the caller's thread, then posts the report to the world's server, where the
 * model gets it with a Link for its answers. Those answers and SendInput's posts meet in Input,
 * which paces them and calls the open clients' handlers. mutex guards clients and kept reports,
 * handlerMutex the handler calls, paceMutex the carried time.
 */
#include "SimUsbHidUnit.h"

#include "QvClock.h"
#include "SimUsbDeviceModel.h"

class SimUsbHidUnit::Link : public SimHidLink {
public:
    explicit Link(SimUsbHidUnit& unitIn) : unit(unitIn) {}
    void Input(u8 reportId, std::vector<u8> report) override { unit.Input(reportId, report); }
    void Unplug(u32 backAfterMs) override
    {
        // The world changes the bus on its server thread, after this call.
        if (const std::shared_ptr<SimWorld> world = unit.plug->Live()) {
            if (backAfterMs == 0)
                static_cast<void>(world->Unplug(unit.plug->entry.id));
            else
                static_cast<void>(world->Reboot(unit.plug->entry.id, backAfterMs));
        }
    }

private:
    SimUsbHidUnit& unit;
};

SimUsbHidUnit::SimUsbHidUnit(std::shared_ptr<SimUsbPlug> plugIn, std::unique_ptr<SimHidModel> modelIn,
                             u32 linkBytesPerSecondIn)
    : plug(std::move(plugIn)), model(std::move(modelIn)), linkBytesPerSecond(linkBytesPerSecondIn)
{
}

// carried counts bytes × 1000, so dividing by the rate gives whole milliseconds. At 3125 bytes/s a
// 3-byte report adds 3000: no sleep, 3000 carried. The next makes 6000: 1 ms of sleep, 2875
// carried. Without the carry, short reports would cost no time at all.
void SimUsbHidUnit::Pace(u64& carried, size_t bytes)
{
    if (linkBytesPerSecond == 0)
        return;
    u64 ms = 0;
    {
        std::lock_guard<std::mutex> lock(paceMutex);
        carried += u64(bytes) * 1000;
        ms = carried / linkBytesPerSecond;
        carried -= ms * linkBytesPerSecond;
    }
    // Sleeps after paceMutex is released, so one direction does not hold up the other.
    if (ms > 0)
        QvClock::SleepMs(u32(ms));
}

QvIOReturn SimUsbHidUnit::Open(std::uint64_t client, bool seize, ReportHandler handler)
{
    std::lock_guard<std::recursive_mutex> handlers(handlerMutex);
    std::lock_guard<std::mutex> lock(mutex);
    // A seized unit refuses every further open, the seizing client's own included. Client 0 cannot
    // seize, because 0 in seizedBy means nobody has.
    if (seizedBy != 0 || (seize && !clients.empty()))
        return kQvIOReturnExclusiveAccess;
    const QvIOReturn fault = SimUsbDeviceModel::OpenFault(*plug);
    if (fault != kQvIOReturnSuccess)
        return fault;
    clients[client] = std::move(handler);
    if (seize)
        seizedBy = client;
    return kQvIOReturnSuccess;
}

void SimUsbHidUnit::Close(std::uint64_t client)
{
    std::lock_guard<std::recursive_mutex> handlers(handlerMutex);
    std::lock_guard<std::mutex> lock(mutex);
    clients.erase(client);
    if (seizedBy == client)
        seizedBy = 0;
}

QvIOReturn SimUsbHidUnit::SetReport(std::uint64_t client, QvIOHIDReportType type, std::uint32_t reportId,
                                    std::vector<std::uint8_t> report)
{
    const std::shared_ptr<SimWorld> world = plug->Live();
    if (!world)
        return kQvIOReturnNoDevice;
    if (type != QvIOHIDReportType::kOutput || reportId > 0xFF)
        return kQvIOReturnBadArgument;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (clients.count(client) == 0)
            return kQvIOReturnNotOpen;
        if (outputs.size() == kKeptReports)
            outputs.pop_front();
        outputs.push_back({u8(reportId), report});
        ++outputCount;
    }
    Pace(carriedOut, report.size());
    if (!model)
        return kQvIOReturnSuccess;
    // A queued report does not keep the unit alive, and the Live() check drops reports still
    // queued when the device is unplugged.
    std::weak_ptr<SimUsbHidUnit> weak = weak_from_this();
    const bool posted = world->Server().Post([weak, id = u8(reportId), report = std::move(report)] {
        if (const std::shared_ptr<SimUsbHidUnit> unit = weak.lock(); unit && unit->plug->Live()) {
            // The link ends with this call, so a model must not keep a reference to it.
            Link link(*unit);
            unit->model->Output(id, report, link);
        }
    });
    return posted ? kQvIOReturnSuccess : kQvIOReturnNoDevice;
}

bool SimUsbHidUnit::SendInput(u8 reportId, std::vector<u8> report)
{
    const std::shared_ptr<SimWorld> world = plug->Live();
    if (!world)
        return false;
    std::weak_ptr<SimUsbHidUnit> weak = weak_from_this();
    return world->Server().Post([weak, reportId, report = std::move(report)] {
        if (const std::shared_ptr<SimUsbHidUnit> unit = weak.lock())
            unit->Input(reportId, report);
    });
}

std::vector<SimHidReport> SimUsbHidUnit::OutputReports() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return {outputs.begin(), outputs.end()};
}

u64 SimUsbHidUnit::OutputCount() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return outputCount;
}

void SimUsbHidUnit::Input(u8 reportId, const std::vector<u8>& report)
{
    if (!plug->Live())
        return;
    // Paces before taking handlerMutex, so Open and Close do not wait out the sleep.
    Pace(carriedIn, report.size());
    // Clients change only under handlerMutex too, so the map holds still here.
    std::lock_guard<std::recursive_mutex> handlers(handlerMutex);
    // mutex is not held here, so a handler may call SetReport, which takes it.
    for (const auto& [client, handler] : clients)
        handler(reportId, report);
}
