/*
 * Answers the vendor requests that reach a simulated secure element. A start-read or write request
 * sets the status and busy count, polls count the busy time down, and a fetch returns the bytes of
 * the last accepted start-read. The mutex covers a whole request, so these steps cannot mix
 * between threads.
 */
#include "SimUsbSecureElementPort.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u16 kVersionAndStatus = 0x11;
constexpr u16 kPoll = 0x12;
constexpr u16 kFetch = 0x13;
constexpr u16 kStartRead = 0x21;  // + 256 × count
constexpr u16 kWrite = 0x22;
constexpr u32 kMostBytes = 8;

}  // namespace

SimUsbSecureElementPort::SimUsbSecureElementPort(const SimSecureElementEntry& settingsIn) : settings(settingsIn) {}

// A busy-polls fault replaces the configured count. With a count of 2, two polls answer kBusy and
// the third gives the status; a stuck element stays busy until the next accepted start-read or
// write.
void SimUsbSecureElementPort::StartBusy(SimFaultSwitches& faults)
{
    const std::optional<u32> fault = faults.Value(kSimFaultBusyPolls);
    stuck = fault == kSimBusyPollsStuck;
    busyLeft = fault ? *fault : settings.busyPolls;
}

QvIOReturn SimUsbSecureElementPort::Request(QvIOUSBDeviceRequest& request, SimSecureElementModel& element,
                                            SimFaultSwitches& faults)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto* data = static_cast<u8*>(request.data);
    const bool toHost = (request.requestType & 0x80) != 0;
    request.lengthDone = 0;
    // The high byte carries the count: 0x0821 asks for 8 bytes. A refused count leaves the
    // previous read in place.
    if (!toHost && (request.value & 0xFF) == kStartRead) {
        const u32 count = request.value >> 8;
        if (count == 0 || count > kMostBytes)
            return kQvIOUSBPipeStalled;
        readAddress = request.index;
        readCount = u8(count);
        StartBusy(faults);
        status = readCount;
        return kQvIOReturnSuccess;
    }
    if (!toHost && request.value == kWrite) {
        if (request.length > kMostBytes)
            return kQvIOUSBPipeStalled;
        u32 moved = request.length;
        // The fault serves one write: of 8 bytes 7 are stored, and the finishing poll reports 7.
        if (moved > 0 && faults.Value(kSimFaultShortTransfer)) {
            faults.Clear(kSimFaultShortTransfer);
            --moved;
        }
        if (!element.Write(request.index, data, moved))
            return kQvIOUSBPipeStalled;
        request.lengthDone = moved;
        StartBusy(faults);
        status = u8(moved);
        return kQvIOReturnSuccess;
    }
    if (toHost && request.value == kPoll && request.length >= 1) {
        const bool busy = stuck || busyLeft > 0;
        if (busyLeft > 0 && !stuck)
            --busyLeft;
        data[0] = busy ? kBusy : status;
        request.lengthDone = 1;
        if (!busy)
            element.Settled();
        return kQvIOReturnSuccess;
    }
    if (toHost && request.value == kFetch) {
        // The element is read now, not at the start request, and nothing is used up, so a fetch
        // can be repeated.
        const u32 count = std::min<u32>(request.length, readCount);
        if (count > 0 && !element.Read(readAddress, data, count))
            return kQvIOUSBPipeStalled;
        request.lengthDone = count;
        return kQvIOReturnSuccess;
    }
    if (toHost && request.value == kVersionAndStatus) {
        const u16 version = element.VersionWord();
        // The version goes low byte first, then the status; a shorter request gets only the
        // leading bytes.
        const u8 reply[3] = {u8(version), u8(version >> 8), element.Status()};
        const u32 count = std::min<u32>(request.length, sizeof reply);
        std::memcpy(data, reply, count);
        request.lengthDone = count;
        return kQvIOReturnSuccess;
    }
    return kQvIOUSBPipeStalled;
}
