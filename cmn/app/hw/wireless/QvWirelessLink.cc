/*
 * Sends a command report to the unit and fetches its answer through one HID interface, held in hid
 * from a successful Open until Close. Exchange runs Write, the pause and Read in that order, and
 * Write empties the input queue first, so that an answer left by an earlier exchange is not taken
 * for this one's. Cancel sets a flag that Read and Pause look at between slices; it stays set
 * until ClearCancel, so a later Pause fails at once.
 */
#include "QvWirelessLink.h"

#include "QvClock.h"
#include "QvDeviceCodes.h"
#include "QvPreciseWakeups.h"
#include "hid/QvHIDItf.h"
#include "usb/QvUSBDevice.h"

#include <algorithm>

QvWirelessLink::QvWirelessLink(QvUSBDevice* deviceIn, u32 pauseMsIn) : device(deviceIn), pauseMs(pauseMsIn) {}

QvWirelessLink::~QvWirelessLink()
{
    Close();
}

QvResult QvWirelessLink::Open()
{
    Close();
    if (device == nullptr)
        return kQvDevErrNoDevice;
    QvDeviceItf* itf = nullptr;
    if (QvFailed(device->QueryInterface(QvUSBDevice::kItfHID, &itf)) || itf == nullptr)
        return kQvDevErrNoDevice;
    auto* opened = static_cast<QvHIDItf*>(itf);
    const QvResult result = opened->Open();
    if (QvFailed(result)) {
        // hid is not set yet, so Close would not give this reference back.
        opened->Release();
        return result;
    }
    hid = opened;
    timeoutMs = qvwl::kReadWriteTimeoutMs;
    return result;
}

void QvWirelessLink::Close()
{
    if (hid == nullptr)
        return;
    // Closing a gone unit's interface can fail; it is released all the same.
    static_cast<void>(hid->Close());
    hid->Release();
    hid = nullptr;
}

qvwl::Report QvWirelessLink::MakeReport(std::initializer_list<u8> bytes, u8 filler)
{
    qvwl::Report report;
    report.fill(filler);
    std::copy_n(bytes.begin(), std::min<size_t>(bytes.size(), report.size()), report.begin());
    return report;
}

// Needs an open interface, which Write checks first. The first failed read, whatever its error,
// ends the loop, and the bound of 1024 ends it even when reports keep arriving.
void QvWirelessLink::DiscardQueued()
{
    hid->SetReadWriteTimeout(0);
    u8 id = 0;
    u8 buffer[qvwl::kReportSize];
    for (u32 i = 0; i < 1024; ++i) {
        u32 length = sizeof buffer;
        if (QvFailed(hid->GetReport(id, buffer, length)))
            break;
    }
}

QvResult QvWirelessLink::Write(const qvwl::Report& report)
{
    if (hid == nullptr)
        return kQvDevErrNoDevice;
    DiscardQueued();
    return hid->SendReport(qvwl::kReportId, report.data(), u32(report.size()));
}

QvResult QvWirelessLink::Read(qvwl::Report& answer)
{
    answer.fill(0xFF);
    if (hid == nullptr)
        return kQvDevErrNoDevice;
    u32 remaining = timeoutMs;
    for (;;) {
        // A time-out of 600 becomes slices of 250, 250 and 100. With a time-out of 0 the loop
        // still makes one read before it gives up.
        const u32 slice = std::min(remaining, qvwl::kCancelSliceMs);
        hid->SetReadWriteTimeout(slice);
        u8 id = 0;
        u8 buffer[qvwl::kReportSize];
        u32 length = sizeof buffer;
        const QvResult result = hid->GetReport(id, buffer, length);
        if (QvSucceeded(result)) {
            std::copy_n(buffer, std::min<u32>(length, qvwl::kReportSize), answer.begin());
            return id == qvwl::kReportId ? kQvOK : kQvDevErrReadRefused;
        }
        if (result != kQvErrWaitTimeout)
            return result;
        // Checked only after a slice without an answer, so a report that has arrived is delivered
        // even after Cancel.
        if (cancelled)
            return kQvErrCancelled;
        remaining -= slice;
        if (remaining == 0)
            return kQvErrWaitTimeout;
    }
}

QvResult QvWirelessLink::Pause(u32 ms)
{
    while (ms > 0) {
        if (cancelled)
            return kQvErrCancelled;
        const u32 slice = std::min(ms, qvwl::kCancelSliceMs);
        QvClock::SleepMs(slice);
        ms -= slice;
    }
    return cancelled ? kQvErrCancelled : kQvOK;
}

QvResult QvWirelessLink::Exchange(const qvwl::Report& report, qvwl::Report* answer, bool letterCheck)
{
    // The write's time on the link and the pause are short timed waits on
    // this thread, paid at every exchange.
    const QvPreciseWakeups precise;
    QvResult result = Write(report);
    if (QvFailed(result))
        return result;
    QvClock::SleepMs(pauseMs);
    qvwl::Report read;
    result = Read(read);
    // Copied before the result is checked, so after a time-out the caller gets the 0xFF preset,
    // not its old bytes.
    if (answer != nullptr)
        *answer = read;
    if (QvFailed(result))
        return result;
    if (letterCheck && read[0] != report[0])
        return kQvDevErrReadRefused;
    return kQvOK;
}
